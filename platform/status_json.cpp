// JSON writer of the status answers.
#include "status_json.h"

namespace {

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes
// there do not form one.
size_t utf8_len(std::string_view s, size_t i)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(k) & 0x3f);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

} // namespace

void status_json_quote(std::string *out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out->push_back('"');
    for (size_t i = 0; i < text.size();) {
        // A run of plain printable ASCII goes in one piece.
        size_t run = i;
        while (run < text.size()) {
            auto r = static_cast<unsigned char>(text[run]);
            if (r < 0x20 || r >= 0x7f || r == '"' || r == '\\')
                break;
            ++run;
        }
        if (run > i) {
            out->append(text.substr(i, run - i));
            i = run;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t n = utf8_len(text, i);
            if (n == 0) {
                out->append("\\ufffd");
                ++i;
            } else {
                out->append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out->append("\\u00");
                out->push_back(hex[c >> 4]);
                out->push_back(hex[c & 15]);
            } else {
                out->push_back(static_cast<char>(c));
            }
        }
    }
    out->push_back('"');
}

void status_json::item(const char *key)
{
    if (!first_.empty()) {
        if (!first_.back())
            out.push_back(',');
        first_.back() = 0;
    }
    if (key) {
        status_json_quote(&out, key);
        out.push_back(':');
    }
}

status_json &status_json::begin_obj(const char *key)
{
    item(key);
    out.push_back('{');
    first_.push_back(1);
    return *this;
}

status_json &status_json::end_obj()
{
    out.push_back('}');
    if (!first_.empty())
        first_.pop_back();
    return *this;
}

status_json &status_json::begin_arr(const char *key)
{
    item(key);
    out.push_back('[');
    first_.push_back(1);
    return *this;
}

status_json &status_json::end_arr()
{
    out.push_back(']');
    if (!first_.empty())
        first_.pop_back();
    return *this;
}

status_json &status_json::str(const char *key, std::string_view value)
{
    item(key);
    status_json_quote(&out, value);
    return *this;
}

status_json &status_json::str(const char *key, const char *value)
{
    return str(key, std::string_view(value ? value : ""));
}

status_json &status_json::num(const char *key, long long value)
{
    item(key);
    out.append(std::to_string(value));
    return *this;
}

status_json &status_json::boolean(const char *key, bool value)
{
    item(key);
    out.append(value ? "true" : "false");
    return *this;
}

status_json &status_json::null(const char *key)
{
    item(key);
    out.append("null");
    return *this;
}

status_json &status_json::num_or_null(const char *key, long long value)
{
    return value < 0 ? null(key) : num(key, value);
}
