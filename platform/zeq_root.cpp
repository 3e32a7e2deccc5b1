// Runtime root: box paths mapped under $ZEQ_ROOT and socket path patterns
// filled in.
#include "zeq_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const std::string &zeq_root()
{
    static const std::string root = [] {
        const char *r = std::getenv("ZEQ_ROOT");
        std::string s = r ? r : "";
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        if (s == "/")
            s.clear();
        return s;
    }();
    return root;
}

std::string zeq_path(const char *path)
{
    if (!path)
        return std::string();
    if (path[0] != '/')
        return path;
    return zeq_root() + path;
}

std::string zeq_path(const std::string &path) { return zeq_path(path.c_str()); }

bool zeq_pattern_is_int(const char *pattern)
{
    if (!pattern)
        return false;
    int conversions = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (!*p || !std::strchr("diuxX", *p))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

std::string zeq_format_int(const char *pattern, int index)
{
    if (!pattern)
        return std::string();
    if (!zeq_pattern_is_int(pattern)) {
        // A literal: "%%" is not special here, the text is used as it stands.
        return pattern;
    }
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, pattern, index);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        return pattern;
    return buf;
}

std::string zeq_path_fmt(const char *pattern, int index, std::string *raw)
{
    std::string s = zeq_format_int(pattern, index);
    if (raw)
        *raw = s;
    return zeq_path(s);
}
