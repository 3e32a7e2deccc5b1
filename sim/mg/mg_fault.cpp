// Fault switches of the daemon: parsing and the checks the protocol and media
// code make of them.
#include "mg_fault.h"

#include <cstdlib>
#include <cstring>

#include "mg_log.h"
#include "mg_wire.h"

namespace {

struct fault_kind_info {
    const char *word;
    mg_fault_kind kind;
    bool has_value;
    long lo, hi;
};

constexpr fault_kind_info kinds[] = {
    {"code", MGF_CODE, true, 0, 255},
    {"delay", MGF_DELAY, true, 0, 3600000},
    {"stall", MGF_STALL, false, 0, 0},
    {"close", MGF_CLOSE, false, 0, 0},
    {"truncate", MGF_TRUNCATE, true, 0, 65535},
};

const char *kind_word(mg_fault_kind k)
{
    for (const auto &i : kinds)
        if (i.kind == k)
            return i.word;
    return "?";
}

bool parse_long(const std::string &s, long lo, long hi, long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

std::vector<std::string> split_words(const std::string &spec)
{
    std::vector<std::string> w;
    std::string cur;
    for (char c : spec) {
        if (c == ' ' || c == '\t' || c == ':' || c == '\n' || c == '\r') {
            if (!cur.empty())
                w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        w.push_back(cur);
    return w;
}

} // namespace

int mg_fault_add(mg_faults *f, const std::string &spec, std::string *err)
{
    auto w = split_words(spec);
    if (w.empty()) {
        *err = "empty fault";
        return -1;
    }
    long v = 0;
    if (w[0] == "devices" || w[0] == "pad") {
        bool dev = w[0] == "devices";
        if (w.size() != 2 || !parse_long(w[1], 0, dev ? 255 : 65535, &v)) {
            *err = dev ? "usage: devices N (0..255)" : "usage: pad BYTES (0..65535)";
            return -1;
        }
        (dev ? f->greet_devices : f->greet_pad) = static_cast<int>(v);
        return 0;
    }
    for (const auto &k : kinds) {
        if (w[0] != k.word)
            continue;
        size_t need = k.has_value ? 3 : 2;
        if (w.size() < need || w.size() > need + 1) {
            *err = std::string("usage: ") + k.word + " REQ" + (k.has_value ? " VALUE" : "") + " [COUNT]";
            return -1;
        }
        mg_fault flt;
        flt.kind = k.kind;
        flt.req = mg_code_parse(w[1].c_str());
        if (flt.req < 0) {
            *err = "unknown request: " + w[1];
            return -1;
        }
        if (k.has_value) {
            if (!parse_long(w[2], k.lo, k.hi, &v)) {
                *err = "bad value: " + w[2];
                return -1;
            }
            flt.value = static_cast<int>(v);
        }
        if (w.size() == need + 1) {
            if (!parse_long(w[need], 0, 1000000, &v)) {
                *err = "bad count: " + w[need];
                return -1;
            }
            flt.left = static_cast<int>(v);
        }
        f->list.push_back(flt);
        return 0;
    }
    *err = "unknown fault: " + w[0];
    return -1;
}

bool mg_fault_take(mg_faults *f, mg_fault_kind kind, int req, int *value)
{
    for (auto it = f->list.begin(); it != f->list.end(); ++it) {
        if (it->kind != kind || (it->req != 0 && it->req != req))
            continue;
        if (value)
            *value = it->value;
        if (it->left > 0 && --it->left == 0)
            f->list.erase(it);
        return true;
    }
    return false;
}

void mg_faults_clear(mg_faults *f)
{
    *f = mg_faults{};
}

std::string mg_faults_json(const mg_faults &f)
{
    std::string s = "[";
    for (size_t i = 0; i < f.list.size(); ++i) {
        const auto &x = f.list[i];
        mg_json j;
        j.str("kind", kind_word(x.kind)).num("req", x.req).num("value", x.value).num("left", x.left);
        if (i)
            s += ',';
        s += j.done();
    }
    if (f.greet_devices) {
        mg_json j;
        j.str("kind", "devices").num("value", f.greet_devices);
        mg_json_element(&s, j.done());
    }
    if (f.greet_pad) {
        mg_json j;
        j.str("kind", "pad").num("value", f.greet_pad);
        mg_json_element(&s, j.done());
    }
    return s + "]";
}
