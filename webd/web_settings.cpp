// Checking and writing the settings of the owner's page.
#include "web_settings.h"

#include "cfgcheck.h"
#include "syscfg.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool printable(const std::string &v, bool blanks)
{
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || (!blanks && u == ' '))
            return false;
    }
    return true;
}

bool one_of(const char *choices, const std::string &v)
{
    std::string c = choices ? choices : "";
    size_t i = 0;
    while (i <= c.size()) {
        size_t bar = c.find('|', i);
        if (bar == std::string::npos)
            bar = c.size();
        if (c.compare(i, bar - i, v) == 0 && bar - i == v.size())
            return true;
        i = bar + 1;
    }
    return false;
}

// A SIP number or user@host[:port]: no blank, quote, angle bracket or
// control character.
bool target_valid(const std::string &v)
{
    if (!printable(v, false) || v.find_first_of("\"<>\\") != std::string::npos)
        return false;
    size_t at = v.find('@');
    if (at == std::string::npos)
        return true;
    return at > 0 && cfg_host_port_valid(v.substr(at + 1).c_str());
}

bool box_path_valid(const std::string &v)
{
    return v.size() > 1 && v[0] == '/' && printable(v, false) && v.find("/../") == std::string::npos &&
           (v.size() < 3 || v.compare(v.size() - 3, 3, "/..") != 0);
}

} // namespace

bool web_setting_secret(const web_setting &s) { return s.kind == WK_SECRET; }

std::string web_setting_key(const web_setting &s, int index)
{
    if (s.scope == WS_BOX)
        return s.key;
    char buf[128];
    std::snprintf(buf, sizeof buf, s.key, index);
    return buf;
}

const web_setting *web_setting_find(const std::string &key, int *index)
{
    *index = 0;
    for (size_t i = 0; i < web_settings_count; ++i) {
        const web_setting &s = web_settings[i];
        if (s.scope == WS_BOX) {
            if (key == s.key)
                return &s;
            continue;
        }
        const int first = s.scope == WS_LINE ? 1 : 0;
        for (int n = first; n < first + 8; ++n) {
            if (key == web_setting_key(s, n)) {
                *index = n;
                return &s;
            }
        }
    }
    return nullptr;
}

std::string web_setting_check(const web_setting &s, const std::string &v)
{
    if (v.empty())
        return "";
    if (s.max > 0 && s.kind != WK_INT && long(v.size()) > s.max && s.kind != WK_DIGITS &&
        s.kind != WK_HEX && s.kind != WK_PERM)
        return "at most " + std::to_string(s.max) + " characters";
    switch (s.kind) {
    case WK_TEXT:
        if (!printable(v, true) || v.find_first_of("\"\\") != std::string::npos)
            return "no control characters, quotes or backslashes";
        return "";
    case WK_SECRET:
        return printable(v, true) ? "" : "no control characters";
    case WK_INT:
        return cfg_int_valid(v.c_str(), s.min, s.max)
                   ? ""
                   : "a whole number from " + std::to_string(s.min) + " to " + std::to_string(s.max);
    case WK_CHOICE: {
        if (one_of(s.choices, v))
            return "";
        std::string c = s.choices;
        std::replace(c.begin(), c.end(), '|', ' ');
        return "one of: " + c;
    }
    case WK_PHONE:
        return cfg_phone_number_valid(v.c_str()) ? "" : "a phone number: an optional + and 1 to 20 digits";
    case WK_DIALNUM:
        return cfg_dial_number_valid(v.c_str())
                   ? ""
                   : "a number to dial: an optional + and 1 to " + std::to_string(CFG_DIAL_NUMBER_MAX) +
                         " digits, * or #";
    case WK_PHONES:
        for (auto &w : cfg_split_list(v.c_str()))
            if (!cfg_phone_number_valid(w.c_str()))
                return "phone numbers (an optional + and 1 to 20 digits) separated by blanks or commas";
        return "";
    case WK_DIGITS:
        if (long(v.size()) > s.max || v.find_first_not_of("0123456789") != std::string::npos)
            return "1 to " + std::to_string(s.max) + " digits";
        return "";
    case WK_TARGET:
        return target_valid(v) ? "" : "a number or user@host[:port], without blanks or quotes";
    case WK_HOST:
        return cfg_host_port_valid(v.c_str()) ? "" : "a host name or address with an optional :port";
    case WK_HOSTS:
        for (auto &w : cfg_split_list(v.c_str()))
            if (!cfg_host_port_valid(w.c_str()) || w.find(':') != std::string::npos)
                return "host names or addresses separated by blanks or commas";
        return "";
    case WK_SUBNETS: {
        std::vector<cfg_subnet> rules;
        return cfg_parse_subnets(v.c_str(), rules) == 0
                   ? ""
                   : "addresses or a.b.c.d/n subnets separated by blanks or commas";
    }
    case WK_DIALPLAN:
        return cfg_dial_plan_valid(v.c_str())
                   ? ""
                   : "rules pattern:action separated by | (patterns: digits * # x [..] . T)";
    case WK_HEX:
    case WK_PERM: {
        std::vector<uint8_t> bytes(size_t(s.max) / 2);
        if (cfg_hex_decode(v.c_str(), bytes.data(), bytes.size()) != 0)
            return "exactly " + std::to_string(s.max) + " hex digits";
        if (s.kind == WK_PERM && !cfg_bytes_permutation(bytes.data(), bytes.size()))
            return "the bytes must be a permutation of 0..255";
        return "";
    }
    case WK_PROGRAM:
        return v == "none" || box_path_valid(v) ? "" : "an absolute path, or none";
    case WK_PATH:
        return box_path_valid(v) ? "" : "an absolute path";
    case WK_ADDR: {
        unsigned char buf[16];
        return inet_pton(AF_INET, v.c_str(), buf) == 1 || inet_pton(AF_INET6, v.c_str(), buf) == 1
                   ? ""
                   : "an IPv4 or IPv6 address";
    }
    }
    return "not a known kind of setting";
}

int web_setting_lines()
{
    const char *v = getsyscfg("TELPORT");
    if (v && cfg_int_valid(v, 1, 8))
        return std::atoi(v);
    return 1;
}

int web_settings_write(const std::map<std::string, std::string> &changes,
                       std::map<std::string, std::string> *errors, std::vector<std::string> *restart)
{
    errors->clear();
    restart->clear();
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    for (auto &[key, value] : changes) {
        int index = 0;
        const web_setting *s = web_setting_find(key, &index);
        if (!s) {
            (*errors)[key] = "not a setting of this page";
            continue;
        }
        std::string why = web_setting_check(*s, value);
        if (!why.empty()) {
            (*errors)[key] = why;
            continue;
        }
        if (value.empty())
            unset.push_back(key);
        else
            set[key] = value;
        if (*s->restart && std::find(restart->begin(), restart->end(), s->restart) == restart->end())
            restart->push_back(s->restart);
    }
    if (!errors->empty()) {
        restart->clear();
        return -1;
    }
    if (syscfg_update(set, unset) != 0) {
        (*errors)[""] = "the store could not be written";
        restart->clear();
        return -1;
    }
    return 0;
}
