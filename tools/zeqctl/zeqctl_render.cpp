// zeqctl: the answers as tables.
#include "zeqctl.h"

#include <algorithm>

using nlohmann::json;

namespace {

// j[key], or null when j is no object or has no such member.
const json &at(const json &j, const char *key)
{
    // Static because a reference to it is returned. Since a null is no object, lookups can be
    // chained through missing members without a check at each step.
    static const json none;
    if (!j.is_object())
        return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// A missing member shows as "-", just like a null one.
std::string c(const json &j, const char *key) { return zeqctl_cell(at(j, key)); }

// Anything but an array yields the shared empty one, so callers can loop directly even when a
// program gave no answer.
const json &list(const json &j, const char *key)
{
    static const json empty = json::array();
    const json &v = at(j, key);
    return v.is_array() ? v : empty;
}

std::string section(const char *title, const zeqctl_table &t)
{
    return std::string(title) + "\n" + (t.rows.empty() ? std::string("(none)\n") : t.render()) + "\n";
}

// tx 120 and rx 118 give "120/118"; if only rx is missing, the result is "120/-".
std::string rtp_text(const json &call)
{
    const json &r = at(call, "rtp");
    if (!r.is_object())
        return "-";
    return c(r, "tx") + "/" + c(r, "rx");
}

// A signal of 17 with signal_dbm -79 gives "17 (-79 dBm)"; without the second value just "17".
std::string signal_text(const json &gsm)
{
    const json &s = at(gsm, "signal");
    if (s.is_null())
        return "-";
    std::string t = zeqctl_cell(s);
    const json &dbm = at(gsm, "signal_dbm");
    if (!dbm.is_null())
        t += " (" + zeqctl_cell(dbm) + " dBm)";
    return t;
}

// Cells must follow the order of the header, as nothing checks that they match.
zeqctl_table active_calls(const zeqctl_state &st)
{
    zeqctl_table t{{"LINE", "DIR", "FROM", "TO", "NAME", "STATE", "SINCE", "TIME", "CODEC", "RTP TX/RX"}, {}};
    for (const auto &k : list(st.sip, "calls"))
        t.add({c(k, "line"), c(k, "direction"), c(k, "from"), c(k, "to"), c(k, "name"), c(k, "state"),
               zeqctl_clock(at(k, "start")), zeqctl_duration(at(k, "duration")), c(k, "codec"),
               rtp_text(k)});
    return t;
}

// Empty when both answers parsed. An answer that was not JSON also counts here, because its parsed
// form is null, and the line then carries that error.
std::string unreachable(const zeqctl_state &st)
{
    std::string out;
    if (st.sip.is_null())
        out += "sipagent: " + (st.err_sip.empty() ? std::string("no answer") : st.err_sip) + "\n";
    if (st.ata.is_null())
        out += "ata: " + (st.err_ata.empty() ? std::string("no answer") : st.err_ata) + "\n";
    return out.empty() ? out : out + "\n";
}

} // namespace

std::string zeqctl_render_status(const zeqctl_state &st)
{
    std::string out = unreachable(st);
    zeqctl_table lines{{"LINE", "STATE", "ACCOUNT", "SERVER", "REGISTRATION", "EXPIRES IN", "CHANNEL", "HOOK"}, {}};
    const json &chans = list(st.ata, "channels");
    // Pairs a line with its ATA channel by JSON equality, so the number 1 does not match the
    // string "1". With no match it returns null, and the channel and hook cells show "-".
    auto channel_of = [&](const json &line) -> json {
        for (const auto &ch : chans)
            if (at(ch, "channel") == at(line, "line"))
                return ch;
        return json();
    };
    for (const auto &l : list(st.sip, "lines")) {
        json ch = channel_of(l);
        lines.add({c(l, "line"), c(l, "state"), c(l, "account"), c(l, "server"), c(l, "registration"),
                   c(l, "expires_in"), c(ch, "state"), c(ch, "hook")});
    }
    // Without sipagent there are no lines to join to, so the channels are listed alone with the
    // SIP columns dashed.
    if (st.sip.is_null())
        for (const auto &ch : chans)
            lines.add({c(ch, "channel"), "-", "-", "-", "-", "-", c(ch, "state"), c(ch, "hook")});
    out += section("Lines", lines);
    out += section("Calls", active_calls(st));
    const json &gsm = at(st.ata, "gsm");
    // Three cases: a module gets its table, an ata answer without one prints "(none)", and a null
    // ata answer prints no section because unreachable has already reported it.
    if (gsm.is_object()) {
        zeqctl_table g{{"STATE", "REGISTRATION", "SIGNAL", "MODEL", "FORWARDING", "CALL"}, {}};
        const json &call = at(gsm, "call");
        std::string ct = call.is_object() ? c(call, "direction") + " " + c(call, "number") : "-";
        g.add({c(gsm, "state"), c(gsm, "registration"), signal_text(gsm), c(gsm, "model"),
               c(gsm, "forwarding"), ct});
        out += section("GSM module", g);
    } else if (!st.ata.is_null()) {
        out += "GSM module\n(none)\n\n";
    }
    const json &grp = at(st.ata, "group");
    // Mode "none" leaves the whole section out.
    if (grp.is_object() && c(grp, "mode") != "none") {
        zeqctl_table g{{"NUMBER", "ADDRESS", "STATE", "MARK"}, {}};
        for (const auto &k : list(grp, "clients"))
            g.add({c(k, "number"), c(k, "address"), c(k, "state"), c(k, "mark")});
        // The temporary title string lives until the end of this statement, so its c_str() stays
        // valid during the call.
        out += section(("Group (" + c(grp, "mode") + ")").c_str(), g);
    }
    return out;
}

std::string zeqctl_render_calls(const zeqctl_state &st)
{
    std::string out = unreachable(st);
    out += section("Calls in progress", active_calls(st));
    struct rec {
        // Sort key only, never printed; a record without a numeric end gets 0 and so sorts after
        // those with a positive end.
        long long end;
        std::vector<std::string> row;
    };
    std::vector<rec> recs;
    for (const auto &h : list(st.sip, "history"))
        recs.push_back({at(h, "end").is_number() ? at(h, "end").get<long long>() : 0,
                        {"sip", c(h, "line"), c(h, "direction"), c(h, "from"), c(h, "to"),
                         zeqctl_clock(at(h, "start")), zeqctl_duration(at(h, "duration")),
                         c(h, "result"), c(h, "code")}});
    for (const auto &h : list(st.ata, "history")) {
        // A GSM record has a single number: it goes under FROM for an incoming call and under TO
        // otherwise, with "-" in the other column.
        bool in = c(h, "direction") == "in";
        recs.push_back({at(h, "end").is_number() ? at(h, "end").get<long long>() : 0,
                        {"gsm", c(h, "channel"), c(h, "direction"), in ? c(h, "number") : "-",
                         in ? "-" : c(h, "number"), zeqctl_clock(at(h, "start")),
                         zeqctl_duration(at(h, "duration")), c(h, "result"), "-"}});
    }
    // Newest first. Stable sorting keeps records with equal end times in insertion order, so sip
    // comes before gsm.
    std::stable_sort(recs.begin(), recs.end(), [](const rec &a, const rec &b) { return a.end > b.end; });
    zeqctl_table t{{"SIDE", "LINE", "DIR", "FROM", "TO", "START", "TIME", "RESULT", "CODE"}, {}};
    for (auto &r : recs)
        t.add(std::move(r.row));
    out += section("Call records", t);
    return out;
}

std::string zeqctl_render_sms(const zeqctl_state &st, bool texts)
{
    // SMS come from ata alone, so a silent sipagent is not mentioned as long as ata answered.
    std::string out = st.ata.is_null() ? unreachable(st) : std::string();
    zeqctl_table t{{"DIR", "NUMBER", "TIME", "LENGTH"}, {}};
    // The header has to grow together with the rows below, because render drops cells beyond the
    // header's width.
    if (texts)
        t.head.push_back("TEXT");
    for (const auto &m : list(st.ata, "sms")) {
        std::vector<std::string> row{c(m, "direction"), c(m, "number"), zeqctl_clock(at(m, "time")),
                                     c(m, "length")};
        if (texts)
            row.push_back(c(m, "text"));
        t.add(std::move(row));
    }
    out += section("SMS", t);
    return out;
}
