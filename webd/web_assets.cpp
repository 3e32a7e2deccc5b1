// Lookup of the compiled-in page files.
#include "web_assets.h"

#include <cstring>

const web_asset *web_asset_find(const char *path)
{
    if (!path)
        return nullptr;
    for (const web_asset *a = web_assets; a->path; ++a) {
        if (std::strcmp(a->path, path) == 0)
            return a;
    }
    return nullptr;
}

const char *web_asset_type(const char *path)
{
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    if (dot && std::strcmp(dot, ".js") == 0)
        return "text/javascript; charset=utf-8";
    if (dot && std::strcmp(dot, ".css") == 0)
        return "text/css; charset=utf-8";
    if (dot && std::strcmp(dot, ".png") == 0)
        return "image/png";
    if (dot && std::strcmp(dot, ".svg") == 0)
        return "image/svg+xml";
    return "application/octet-stream";
}
