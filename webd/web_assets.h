// The page's static files (webd/www), compiled into the program.
#pragma once

#include <cstddef>

struct web_asset {
    const char *path; // "/app.js"
    const char *data;
    size_t size;
};

// The table, ended by a null path.
extern const web_asset web_assets[];

// The file served at path, or null.
const web_asset *web_asset_find(const char *path);
// Content type by the path's extension.
const char *web_asset_type(const char *path);
