// zeqctl: fetching both answers, tables and cell formats.
#include "zeqctl.h"

#include "status_proto.h"
#include "status_query.h"
#include "zeq_root.h"

#include <cstdio>
#include <ctime>

namespace {

// Fetches the status answers of both programs and supplies the text formatting that the
// subcommands share. zeqctl_fetch runs fetch_one once per socket, and a failure on one side leaves
// the other usable. Cell values become strings first, and the table's render then escapes and
// aligns them.
constexpr int QUERY_TIMEOUT_MS = 2000;

void fetch_one(const char *box_path, bool texts, std::string *raw, std::string *err,
               nlohmann::json *json)
{
    std::string answer;
    // On failure raw and json stay untouched, so in a fresh zeqctl_state they remain "" and null.
    if (status_query(zeq_path(box_path), texts ? STATUS_REQ_TEXTS : STATUS_REQ_STATUS, &answer,
                     QUERY_TIMEOUT_MS, err) < 0)
        return;
    *raw = answer;
    *json = nlohmann::json::parse(answer, nullptr, false);
    // With exceptions off, a bad parse gives a discarded value. It is turned into null, which the
    // renderers test for, while raw is kept and still counts as an answer.
    if (json->is_discarded()) {
        *json = nullptr;
        *err = "answer is not JSON";
    }
}

// Display width of a UTF-8 text (code points).
size_t width(const std::string &s)
{
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so the two bytes c3 a9 count as 1.
    for (unsigned char c : s)
        n += (c & 0xc0) != 0x80;
    return n;
}

std::string safe(const std::string &s)
{
    std::string out;
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

bool zeqctl_fetch(bool texts, zeqctl_state *st)
{
    fetch_one(STATUS_SOCK_SIP, texts, &st->raw_sip, &st->err_sip, &st->sip);
    fetch_one(STATUS_SOCK_ATA, texts, &st->raw_ata, &st->err_ata, &st->ata);
    return !st->raw_sip.empty() || !st->raw_ata.empty();
}

std::string zeqctl_table::render() const
{
    std::vector<size_t> w(head.size());
    std::vector<std::vector<std::string>> cells;
    cells.push_back({});
    for (const auto &h : head)
        cells.back().push_back(safe(h));
    for (const auto &r : rows) {
        cells.push_back({});
        // Fits every row to the header: missing cells become empty and extra ones are dropped,
        // which keeps the index into w in range.
        for (size_t i = 0; i < head.size(); ++i)
            cells.back().push_back(safe(i < r.size() ? r[i] : ""));
    }
    for (const auto &r : cells)
        for (size_t i = 0; i < r.size(); ++i)
            w[i] = std::max(w[i], width(r[i]));
    std::string out;
    for (const auto &r : cells) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            // The last column gets no trailing blanks. Elsewhere "in" in a column of width 4 is
            // followed by 4 - 2 + 2 = 4 spaces.
            if (i + 1 < r.size())
                line += std::string(w[i] - width(r[i]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string zeqctl_cell(const nlohmann::json &v)
{
    if (v.is_null())
        return "-";
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

std::string zeqctl_clock(const nlohmann::json &v)
{
    if (!v.is_number_integer() || v.get<long long>() <= 0)
        return "-";
    time_t t = static_cast<time_t>(v.get<long long>());
    tm lt{};
    localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &lt);
    return buf;
}

std::string zeqctl_duration(const nlohmann::json &v)
{
    if (!v.is_number_integer())
        return "-";
    long long s = v.get<long long>();
    if (s < 0)
        s = 0;
    char buf[32];
    // 3725 gives 1:02:05 and 75 gives 1:15; minutes are only reduced modulo 60 when hours are
    // shown.
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}
