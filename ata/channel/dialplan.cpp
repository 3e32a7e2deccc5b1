// Dial plans: rule matching, the VoIP and PSTN plans and the digit map file.
#include "channel/dialplan.h"

#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "zeq_root.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sv = std::string_view;

constexpr const char *DIGIT_MAP_PATH = "/tmp/digit_map";
constexpr const char *VOIP_PLAN_HEAD = "*xx:star_cmd|";
constexpr size_t CHANNEL_TEXT_MAX = 127; // the channel's dial-plan texts

std::string digit_map;
bool digit_map_loaded = false;

// A pattern is literal when nothing in it stands for more than itself.
bool is_literal(sv pattern) { return pattern.find_first_of("xX[.T") == sv::npos; }

bool has_wildcard(sv pattern) { return pattern.find_first_of("xX") != sv::npos; }

bool is_wild(char c) { return c == 'x' || c == 'X'; }

// The set "[...]" starting at pattern[i]: its body and the index after "]".
// False when the set is not closed.
bool set_at(sv pattern, size_t i, sv *body, size_t *next)
{
    size_t close = pattern.find(']', i + 1);
    if (close == sv::npos)
        return false;
    *body = pattern.substr(i + 1, close - i - 1);
    *next = close + 1;
    return true;
}

// Characters and ranges "a-b" (either order), compared as characters.
bool set_contains(sv body, char c)
{
    for (size_t i = 0; i < body.size(); ++i) {
        if (i + 2 < body.size() && body[i + 1] == '-') {
            char lo = body[i], hi = body[i + 2];
            if (lo > hi)
                std::swap(lo, hi);
            if (c >= lo && c <= hi)
                return true;
            i += 2;
        } else if (body[i] == c) {
            return true;
        }
    }
    return false;
}

long decimal(sv text)
{
    std::string s(text);
    return std::strtol(s.c_str(), nullptr, 10);
}

int prefix_test(sv digits, sv pattern)
{
    size_t d = 0, p = 0;
    bool last_wild = false;
    while (d < digits.size() && p < pattern.size()) {
        char c = digits[d];
        if (pattern[p] == '[') {
            sv body;
            size_t next;
            size_t dash = 0;
            if (!set_at(pattern, p, &body, &next) || (dash = body.find('-')) == sv::npos)
                return 0;
            long lo = decimal(body.substr(0, dash)), hi = decimal(body.substr(dash + 1));
            if (lo > hi)
                std::swap(lo, hi);
            long v = c - '0';
            if (!std::isdigit(static_cast<unsigned char>(c)) || v < lo || v > hi)
                return 0;
            last_wild = false;
            p = next;
        } else if (is_wild(pattern[p])) {
            last_wild = true;
            ++p;
        } else {
            if (pattern[p] != c)
                return 0;
            last_wild = false;
            ++p;
        }
        ++d;
    }
    if (last_wild)
        return 0;
    return p >= pattern.size() || is_wild(pattern[p]) ? 1 : 0;
}

// The full-match test; with prefix_ok a pattern that ends before the digits
// also matches (rewrite of set patterns without wildcards).
int full_match(sv digits, sv pattern, bool prefix_ok = false)
{
    size_t d = 0, p = 0;
    while (d < digits.size() && p < pattern.size() && pattern[p] != '.') {
        char c = digits[d];
        if (pattern[p] == '[') {
            sv body;
            size_t next;
            if (!set_at(pattern, p, &body, &next) || !set_contains(body, c))
                return 0;
            p = next;
        } else if (is_wild(pattern[p])) {
            ++p;
        } else {
            if (pattern[p] != c)
                return 0;
            ++p;
        }
        ++d;
    }
    sv rest = pattern.substr(p);
    if (d >= digits.size() && rest.empty())
        return 1;
    if (rest == "." || rest == ".T" || rest == "T")
        return 2;
    if (prefix_ok && rest.empty())
        return 1;
    return 0;
}

sv pattern_of(sv rule)
{
    size_t colon = rule.find(':');
    return colon == sv::npos ? rule : rule.substr(0, colon);
}

void set_text(char *field, sv text)
{
    size_t n = std::min(text.size(), CHANNEL_TEXT_MAX);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool text_equals(const char *field, sv text)
{
    return sv(field) == text.substr(0, std::min(text.size(), CHANNEL_TEXT_MAX));
}

// Step 2b of the completeness check for one rule.
void check_wild_rule(fxo_channel *ch, sv rule, sv digits, int *result)
{
    sv pattern = pattern_of(rule);
    if (pattern.empty())
        return;
    if (prefix_test(digits, pattern))
        set_text(ch->best_prefix, pattern);
    int full = full_match(digits, pattern);
    if (full == 1 || full == 2) {
        *result = full;
        ATA_LOG(4, "Matched success!");
        if (text_equals(ch->best_prefix, pattern)) {
            set_text(ch->matched_rule, pattern);
            set_text(ch->replacement, rule);
        }
    }
}

// The action of one rule applied to the number: 0 rewritten, 2 star
// command, -1 the rule does not apply.
int apply_action(std::string *number, sv action)
{
    bool has_k = !action.empty() && action[0] != '-' && action[0] != '+';
    sv k, s, a;
    bool has_s = false;
    size_t i = 0;
    if (has_k) {
        size_t cut = action.find_first_of("-+");
        k = action.substr(0, cut);
        i = cut == sv::npos ? action.size() : cut;
    }
    if (i < action.size() && action[i] == '-') {
        has_s = true;
        sv after = action.substr(i + 1);
        if (has_k) {
            s = after; // a "+" after K and "-" is part of S
            i = action.size();
        } else {
            size_t plus = after.find('+');
            s = after.substr(0, plus);
            i = plus == sv::npos ? action.size() : i + 1 + plus;
        }
    }
    if (i < action.size() && action[i] == '+')
        a = action.substr(i + 1);
    sv digits = *number;
    bool k_ok = !has_k || digits.substr(0, k.size()) == k;
    bool s_ok = !has_s || digits.substr(0, s.size()) == s;
    if (k_ok && s_ok) {
        std::string out(a);
        out += has_s && !has_k ? digits.substr(s.size()) : digits;
        *number = out;
        return 0;
    }
    ATA_LOG(3, "CHECK POINT");
    if (!action.empty() && is_wild(action[0])) {
        number->clear();
        return 0;
    }
    if (action.size() >= 8 && strncasecmp(action.data(), "star_cmd", 8) == 0) {
        ATA_LOG(4, "star cmd");
        return 2;
    }
    return -1;
}

int apply_rule(std::string *number, sv rule)
{
    size_t colon = rule.find(':');
    sv action = rule;
    if (colon != sv::npos) {
        sv pattern = rule.substr(0, colon);
        if (is_literal(pattern)) {
            if (sv(*number).substr(0, pattern.size()) != pattern)
                return -1;
        } else {
            int r = full_match(*number, pattern, !has_wildcard(pattern));
            if (r != 1 && r != 2)
                return -1;
        }
        action = rule.substr(colon + 1);
    }
    return apply_action(number, action);
}

// a, then b after one "|" unless a is empty or already ends with one; cut
// at limit characters.
std::string join_plans(sv a, sv b, size_t limit)
{
    std::string out(a);
    if (!out.empty() && !b.empty() && out.back() != '|')
        out += '|';
    out += b;
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

void put(char *buffer, const std::string &text)
{
    if (!buffer)
        return;
    size_t n = std::min(text.size(), DIAL_PLAN_MAX - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string cfg_text(const char *value, size_t limit = DIAL_PLAN_TEXT_MAX)
{
    std::string s = value ? value : "";
    if (s.size() > limit)
        s.resize(limit);
    return s;
}

void add_strip_rule(std::string *out, const char *number)
{
    if (!number || !*number)
        return;
    *out += number;
    *out += ":-";
    *out += number;
    *out += '|';
}

// The digit map file: a regular file of our own user, opened without
// following a link (anyone may write to /tmp).
int open_digit_map(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            ATA_LOG(4, "%s: %m", path.c_str());
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ATA_LOG(2, "FAILED: %s is not a file of ours, not loaded", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int dial_prefix_test(const char *digits, const char *pattern)
{
    return prefix_test(digits ? digits : "", pattern ? pattern : "");
}

int dial_full_match(const char *digits, const char *pattern)
{
    return full_match(digits ? digits : "", pattern ? pattern : "");
}

std::string parse_dial_plan(const char *text, size_t length)
{
    std::string out;
    sv all(text ? text : "", text ? length : 0);
    size_t start = 0;
    while (start < all.size() && out.size() < DIAL_PLAN_MAX - 1) {
        size_t nl = all.find('\n', start);
        sv line = all.substr(start, nl == sv::npos ? sv::npos : nl - start);
        start = nl == sv::npos ? all.size() : nl + 1;
        size_t comma = line.find(',');
        if (comma == sv::npos) {
            out += line;
            continue;
        }
        size_t b = 0;
        while (b < comma && std::isspace(static_cast<unsigned char>(line[b])))
            ++b;
        sv prefix = line.substr(b, comma - b);
        prefix = prefix.substr(0, prefix.find(' '));
        if (prefix.empty() || prefix[0] != '0')
            out += '0';
        out += prefix;
        std::string count_text(line.substr(comma + 1));
        long count = std::strtol(count_text.c_str(), nullptr, 0);
        if (count > 0)
            out.append(static_cast<size_t>(std::min<long>(count, DIAL_PLAN_MAX)), 'x');
        out += ":|";
    }
    if (out.size() > DIAL_PLAN_MAX - 1)
        out.resize(DIAL_PLAN_MAX - 1);
    return out;
}

void clear_digit_map()
{
    digit_map.clear();
    digit_map_loaded = false;
}

void load_digit_map()
{
    clear_digit_map();
    int fd = open_digit_map(zeq_path(DIGIT_MAP_PATH));
    if (fd < 0)
        return;
    char buf[DIAL_MAP_FILE_MAX];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got == 0) {
        ATA_LOG(4, "No digit map loaded!");
        return;
    }
    digit_map = parse_dial_plan(buf, got);
    digit_map_loaded = true;
}

const char *loaded_digit_map() { return digit_map.c_str(); }

int use_load_digit_map()
{
    const char *v = get_syscfg("USE_LOADED_DIGIT_MAP");
    return digit_map_loaded && v && std::strcmp(v, "1") == 0;
}

void get_voip_dial_plan(int line_index, char *buffer)
{
    std::string plan = VOIP_PLAN_HEAD + cfg_text(get_syscfg("L%d_V_DIGIT_MAP", line_index + 1));
    if (plan.size() > DIAL_PLAN_TEXT_MAX)
        plan.resize(DIAL_PLAN_TEXT_MAX);
    put(buffer, plan);
}

void get_default_dial_plan(int line_index, char *buffer)
{
    std::string out;
    const char *type = get_syscfg("ENDPOINT_TYPE");
    if (type && std::strcmp(type, "H323") == 0) {
        const char *mode = get_syscfg("H323_CONFIG_MODE");
        int line = line_index + 1;
        if (mode && std::strcmp(mode, "SINGLE_MODE") == 0) {
            add_strip_rule(&out, get_syscfg("H323_PHONE_NUM"));
            add_strip_rule(&out, get_syscfg("H323_GW_PREFIX"));
        } else if (mode && std::strcmp(mode, "LINE_MODE") == 0) {
            add_strip_rule(&out, get_syscfg("H323_LINE%d_NUMBER", line));
            add_strip_rule(&out, get_syscfg("H323_LINE%d_GW_PREFIX", line));
        } else {
            for (int g = 1; g <= 8; ++g) {
                const char *in = get_syscfg("H323_L%d_IN_G%d", line, g);
                if (!in || std::strcmp(in, "1") != 0)
                    continue;
                add_strip_rule(&out, get_syscfg("H323_GROUP%d_NUMBER", g));
                add_strip_rule(&out, get_syscfg("H323_GROUP%d_GW_PREFIX", g));
            }
        }
    }
    if (out.size() > DIAL_PLAN_TEXT_MAX)
        out.resize(DIAL_PLAN_TEXT_MAX);
    ATA_LOG(4, "prefix=%s", out.c_str());
    put(buffer, out);
}

void get_pstn_dial_plan(int line_index, char *buffer)
{
    std::string own = cfg_text(get_syscfg("L%d_P_DIGIT_MAP", line_index + 1));
    std::string defaults(DIAL_PLAN_MAX, '\0');
    get_default_dial_plan(line_index, defaults.data());
    defaults.resize(std::strlen(defaults.c_str()));
    // An empty plan of the line leaves the default rules alone: an empty
    // first rule would accept every number before they are seen.
    std::string plan = join_plans(own, defaults, DIAL_PLAN_TEXT_MAX);
    ATA_LOG(4, "dial_plan=%s", plan.c_str());
    put(buffer, plan);
}

std::string dial_plan_with_map(const char *plan)
{
    sv p = plan ? plan : "";
    if (!use_load_digit_map())
        return std::string(p.substr(0, DIAL_PLAN_MAX - 1));
    return join_plans(p, digit_map, DIAL_PLAN_MAX - 1);
}

int match_dial_rule(fxo_channel *ch, const char *digits_text, int voip)
{
    if (!ch || !digits_text)
        return 0;
    std::string own(DIAL_PLAN_MAX, '\0');
    if (voip)
        get_voip_dial_plan(ch->number, own.data());
    else
        get_pstn_dial_plan(ch->number, own.data());
    std::string plan = dial_plan_with_map(own.c_str());
    sv digits = digits_text;
    int result = 0;
    if (!plan.empty()) {
        sv rest = plan;
        bool stopped = false;
        size_t bar;
        while ((bar = rest.find('|')) != sv::npos) {
            sv rule = rest.substr(0, bar);
            rest = rest.substr(bar + 1);
            sv pattern = pattern_of(rule);
            if (is_literal(pattern)) {
                if (pattern == digits) {
                    ch->exact_match = 1;
                    ch->best_prefix[0] = '\0';
                    stopped = true;
                    break;
                }
                continue;
            }
            check_wild_rule(ch, rule, digits, &result);
        }
        if (!stopped && !is_literal(pattern_of(rest)) && !ch->exact_match)
            check_wild_rule(ch, rest, digits, &result);
    }
    if (std::strcmp(ch->matched_rule, ch->best_prefix) == 0) {
        ch->matched_rule[0] = '\0';
        ch->best_prefix[0] = '\0';
        return result;
    }
    return 0;
}

int dial_plan_matching(char *digits, const char *plan, const char *replacement)
{
    if (!digits)
        return -1;
    sv rules = replacement && *replacement ? replacement : (plan ? plan : "");
    if (rules.empty())
        return -1;
    ATA_LOG(4, "dial plan: %.*s input: %s", static_cast<int>(rules.size()), rules.data(), digits);
    std::string number = digits;
    while (true) {
        size_t bar = rules.find('|');
        sv rule = rules.substr(0, bar);
        std::string candidate = number;
        int r = apply_rule(&candidate, rule);
        if (r == 0 || r == 2) {
            if (r == 0) {
                size_t n = std::min(candidate.size(), CHANNEL_TEXT_MAX);
                std::memcpy(digits, candidate.data(), n);
                digits[n] = '\0';
            }
            return r;
        }
        if (bar == sv::npos)
            return -1;
        rules = rules.substr(bar + 1);
    }
}
