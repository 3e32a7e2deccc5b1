// Shared rules of setting values.
#include "cfgcheck.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool host_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

// One rule's pattern: digits, *, #, x/X, ".", "T" and closed sets.
bool pattern_valid(std::string_view p)
{
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '[') {
            size_t close = p.find(']', i + 1);
            if (close == std::string_view::npos || close == i + 1)
                return false;
            for (size_t k = i + 1; k < close; ++k)
                if (!is_digit(p[k]) && p[k] != '-' && p[k] != '*' && p[k] != '#')
                    return false;
            i = close;
            continue;
        }
        if (!is_digit(c) && !std::strchr("*#xX.T", c))
            return false;
    }
    return true;
}

bool action_valid(std::string_view a)
{
    for (char c : a) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool cfg_phone_number_valid(const char *t)
{
    if (!t)
        return false;
    if (*t == '+')
        ++t;
    size_t n = 0;
    for (; t[n]; ++n)
        if (!is_digit(t[n]))
            return false;
    return n >= 1 && n <= 20;
}

bool cfg_dial_number_valid(const char *number)
{
    if (!number)
        return false;
    size_t n = std::strlen(number);
    if (n == 0 || n > CFG_DIAL_NUMBER_MAX)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = number[i];
        if (is_digit(c) || c == '*' || c == '#')
            continue;
        if (c == '+' && i == 0 && n > 1)
            continue;
        return false;
    }
    return true;
}

bool cfg_int_valid(const char *text, long min, long max)
{
    if (!text || !*text)
        return false;
    const char *p = text + (*text == '-');
    if (!*p)
        return false;
    for (const char *q = p; *q; ++q)
        if (!is_digit(*q))
            return false;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    return errno == 0 && v >= min && v <= max;
}

int cfg_hex_decode(const char *text, uint8_t *out, size_t n)
{
    if (!text || std::strlen(text) != 2 * n)
        return -1;
    for (size_t i = 0; i < n; ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -2;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

bool cfg_bytes_permutation(const uint8_t *bytes, size_t n)
{
    if (n > 256)
        return false;
    bool seen[256] = {};
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] >= n || seen[bytes[i]])
            return false;
        seen[bytes[i]] = true;
    }
    return true;
}

int cfg_parse_subnets(const char *text, std::vector<cfg_subnet> &out)
{
    out.clear();
    if (!text)
        return 0;
    std::string s(text);
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find_first_of(", \t", i);
        if (j == std::string::npos)
            j = s.size();
        std::string item = s.substr(i, j - i);
        i = j + 1;
        if (item.empty())
            continue;
        int bits = 32;
        size_t slash = item.find('/');
        if (slash != std::string::npos) {
            std::string b = item.substr(slash + 1);
            if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            bits = std::stoi(b);
            if (bits > 32)
                return -1;
            item.resize(slash);
        }
        in_addr a{};
        if (inet_pton(AF_INET, item.c_str(), &a) != 1)
            return -1;
        uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
        out.push_back({ntohl(a.s_addr) & mask, mask});
    }
    return 0;
}

std::vector<std::string> cfg_split_list(const char *text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    std::string w;
    for (const char *p = text;; ++p) {
        if (!*p || std::isspace(static_cast<unsigned char>(*p)) || *p == ',' || *p == ';') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (!*p)
                break;
        } else {
            w += *p;
        }
    }
    return out;
}

bool cfg_host_port_valid(const char *text)
{
    if (!text || !*text)
        return false;
    std::string_view s(text);
    size_t colon = s.find(':');
    std::string_view host = s.substr(0, colon);
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host)
        if (!host_char(c))
            return false;
    if (colon == std::string_view::npos)
        return true;
    std::string port(s.substr(colon + 1));
    return cfg_int_valid(port.c_str(), 1, 65535) && port[0] != '-';
}

bool cfg_dial_plan_valid(const char *text)
{
    if (!text)
        return false;
    std::string_view s(text);
    if (s.empty() || s.size() > 255)
        return false;
    size_t i = 0;
    while (i <= s.size()) {
        size_t bar = s.find('|', i);
        if (bar == std::string_view::npos)
            bar = s.size();
        std::string_view rule = s.substr(i, bar - i);
        i = bar + 1;
        if (rule.empty()) {
            if (bar == s.size())
                break; // a trailing "|"
            return false;
        }
        size_t colon = rule.find(':');
        if (colon != std::string_view::npos) {
            if (!pattern_valid(rule.substr(0, colon)) || !action_valid(rule.substr(colon + 1)))
                return false;
        } else if (!pattern_valid(rule)) {
            return false; // matched as a pattern, applied as an action
        }
    }
    return true;
}
