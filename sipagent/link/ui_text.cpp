// Texts toward the line controller cleaned of anything that could start a
// message of its own.
#include "link/ui_text.h"

#include "line/line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

std::string ui_clean(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = ' ';
    }
    return out;
}

void ui_clean_inplace(char *text)
{
    for (char *p = text; p && *p; ++p) {
        auto u = static_cast<unsigned char>(*p);
        if (u < 0x20 || u == 0x7f)
            *p = ' ';
    }
}

namespace {

// Output with a bound: keeps count of what was asked for, stores what fits.
struct sink {
    char *buf;
    size_t size;
    size_t len = 0;

    void put(const char *s, size_t n)
    {
        if (size > 0 && len < size - 1) {
            size_t room = size - 1 - len;
            std::memcpy(buf + len, s, n < room ? n : room);
        }
        len += n;
    }
};

enum class width_kind { none, hh, h, l, ll, z, j, t };

// One conversion formatted on its own with snprintf into a scratch string.
template <typename V> bool emit(sink &out, const std::string &spec, V value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) < sizeof small) {
        out.put(small, static_cast<size_t>(n));
        return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.put(big.data(), static_cast<size_t>(n));
    return true;
}

// Formats spec with the star arguments (0, 1 or 2 of them) before value.
template <typename V>
bool emit_stars(sink &out, const std::string &spec, const int *stars, int n_stars, V value)
{
    if (n_stars == 0)
        return emit(out, spec, value);
    // Put the star values into the conversion as numbers: simpler than three
    // variadic call shapes, and the same output.
    std::string fixed;
    int k = 0;
    for (char c : spec) {
        if (c == '*' && k < n_stars)
            fixed += std::to_string(stars[k++]);
        else
            fixed += c;
    }
    return emit(out, fixed, value);
}

// An integer conversion: the argument type follows the length modifier.
template <bool Signed>
bool emit_integer(sink &out, const std::string &spec, const int *stars, int n_stars,
                  width_kind wk, va_list *ap)
{
    using I = std::conditional_t<Signed, int, unsigned>;
    using L = std::conditional_t<Signed, long, unsigned long>;
    using LL = std::conditional_t<Signed, long long, unsigned long long>;
    using Z = std::conditional_t<Signed, ptrdiff_t, size_t>;
    using J = std::conditional_t<Signed, intmax_t, uintmax_t>;
    switch (wk) {
    case width_kind::l: return emit_stars(out, spec, stars, n_stars, va_arg(*ap, L));
    case width_kind::ll: return emit_stars(out, spec, stars, n_stars, va_arg(*ap, LL));
    case width_kind::z:
    case width_kind::t: return emit_stars(out, spec, stars, n_stars, va_arg(*ap, Z));
    case width_kind::j: return emit_stars(out, spec, stars, n_stars, va_arg(*ap, J));
    default: return emit_stars(out, spec, stars, n_stars, va_arg(*ap, I));
    }
}

} // namespace

int ui_vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
    if (buf && size > 0)
        buf[0] = '\0';
    if (!fmt)
        return -1;
    sink out{buf, size};
    va_list args;
    va_copy(args, ap);
    bool ok = true;
    for (const char *p = fmt; *p && ok;) {
        if (*p != '%') {
            const char *q = std::strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
            out.put(p, n);
            p += n;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out.put("%", 1);
            ++p;
            continue;
        }
        int stars[2];
        int n_stars = 0;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        if (*p == '*') {
            stars[n_stars++] = va_arg(args, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                stars[n_stars++] = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        width_kind wk = width_kind::none;
        if (p[0] == 'h' && p[1] == 'h') {
            wk = width_kind::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            wk = width_kind::ll;
            p += 2;
        } else if (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't') {
            wk = *p == 'h'   ? width_kind::h
                 : *p == 'l' ? width_kind::l
                 : *p == 'z' ? width_kind::z
                 : *p == 'j' ? width_kind::j
                             : width_kind::t;
            ++p;
        }
        const char conv = *p;
        if (!conv) {
            ok = false;
            break;
        }
        ++p;
        std::string spec(start, static_cast<size_t>(p - start));
        switch (conv) {
        case 'd':
        case 'i': ok = emit_integer<true>(out, spec, stars, n_stars, wk, &args); break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': ok = emit_integer<false>(out, spec, stars, n_stars, wk, &args); break;
        case 'c': {
            int c = va_arg(args, int);
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f)
                c = ' ';
            ok = emit_stars(out, spec, stars, n_stars, c);
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            std::string clean = ui_clean(s ? s : "");
            ok = emit_stars(out, spec, stars, n_stars, clean.c_str());
            break;
        }
        case 'p': ok = emit_stars(out, spec, stars, n_stars, va_arg(args, void *)); break;
        default: ok = false; break;
        }
    }
    va_end(args);
    if (!ok) {
        if (buf && size > 0)
            buf[0] = '\0';
        return -1;
    }
    if (buf && size > 0)
        buf[out.len < size ? out.len : size - 1] = '\0';
    return static_cast<int>(out.len < size ? out.len : (size > 0 ? size - 1 : 0));
}

int ui_format(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = ui_vformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int line_state_text_printf(line *l, const char *fmt, ...)
{
    if (!l)
        return -1;
    char *text = l->state_text;
    text[LINE_STATE_TEXT_LEN - 1] = '\0';
    size_t used = std::strlen(text);
    va_list ap;
    va_start(ap, fmt);
    ui_vformat(text + used, LINE_STATE_TEXT_LEN - used, fmt, ap);
    va_end(ap);
    return static_cast<int>(std::strlen(text));
}

void line_state_text_clear(line *l)
{
    if (l)
        std::memset(l->state_text, 0, sizeof l->state_text);
}
