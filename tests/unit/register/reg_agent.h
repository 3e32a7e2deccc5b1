// Test bench of the account side: the transport bench (an app with a real
// SIP socket, a far end socket that plays registrar, a manual timer clock)
// with groups of accounts, and a recorder of every line event and every
// text the lines send to their controller.
#pragma once

#include "transport/agent.h"

#include "net/stun.h"
#include "runtime/ksock.h"
#include "sip/nict.h"
#include "sip/register.h"
#include "sip/register_report.h"

#include <osip2/osip.h>

#include <algorithm>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

namespace reg_test {

// The transaction time-out of these tests (real time), and a wait long
// enough for a transaction to have timed out.
constexpr int kLayerTimeoutMs = 1000;
constexpr int kLayerTimedOutMs = kLayerTimeoutMs + 300;

using transport_test::manual_clock;
using transport_test::status_of;

struct recorder {
    static inline std::vector<std::pair<int, int>> events;          // line, event
    static inline std::vector<std::pair<int, std::string>> texts;   // line, text
    static void event(line *l, int ev) { events.emplace_back(l->line_id, ev); }
    static void send(line *l, const char *text) { texts.emplace_back(l->line_id, text); }
    static void clear()
    {
        events.clear();
        texts.clear();
    }
    static int count_event(int ev)
    {
        int n = 0;
        for (auto &e : events)
            n += e.second == ev;
        return n;
    }
    static int count_text(const std::string &t)
    {
        int n = 0;
        for (auto &e : texts)
            n += e.second == t;
        return n;
    }
    // Texts of line 1 in order.
    static std::vector<std::string> line1()
    {
        std::vector<std::string> out;
        for (auto &e : texts)
            if (e.first == 1)
                out.push_back(e.second);
        return out;
    }
};

// A header line of a SIP text ("" when absent), without its name.
inline std::string header(const std::string &text, const std::string &name)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (end == pos)
            break; // end of the headers
        std::string line = text.substr(pos, end - pos);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t v = name.size() + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        pos = end + 2;
    }
    return std::string();
}

inline bool is_request(const std::string &text, const std::string &method)
{
    return text.compare(0, method.size() + 1, method + " ") == 0;
}

class RegAgent : public transport_test::Agent {
protected:
    ktimer *timers() { return &a.timers; }

    void SetUp() override
    {
        Agent::SetUp();
        recorder::clear();
        g_reg_line_ops = reg_line_ops{recorder::event, recorder::send};
        g_reg_403_count = 0;
        stun_reset();
        // Short transaction time-outs: the layer's own clock is the host's.
        // A second, so that a request lives until the test answers it even
        // on a loaded host.
        set_osip_timer_value(50, 100, kLayerTimeoutMs, kLayerTimeoutMs);
    }
    void TearDown() override
    {
        g_reg_line_ops = reg_line_ops_default();
        g_transport_hooks.stun.filter = nullptr;
        stun_reset();
        Agent::TearDown();
        set_osip_timer_value(500, 4000, 32000, 180000);
    }

    // A group with `lines` lines and one account per entry of digits; each
    // entry is the account's contacts, comma separated ("100" or "100,101").
    group *add_group(const std::vector<std::string> &accounts, int lines = 1)
    {
        group *g = group_create(&a.phone.hdr);
        for (int i = 0; i < lines; ++i) {
            line *l = line_create(&g->hdr);
            l->line_id = i + 1;
            klist_push_back(&g->lines, l);
        }
        int id = 0;
        for (const auto &spec : accounts) {
            alias *al = alias_create(&g->hdr);
            al->id = id++;
            al->server = "127.0.0.1:" + peer_port();
            al->proxy = al->server;
            al->home_domain = "127.0.0.1";
            size_t start = 0;
            int index = 0;
            for (;;) {
                size_t comma = spec.find(',', start);
                contact *c = contact_create(&al->hdr);
                c->dial_digits = spec.substr(start, comma - start);
                c->index = index++;
                alias_add_contact(al, c);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            klist_push_back(&g->aliases, al);
        }
        klist_push_back(&a.phone.groups, g);
        return g;
    }
    alias *account(group *g, int n)
    {
        auto *node = g->aliases.head;
        while (node && n--)
            node = node->next;
        return node ? static_cast<alias *>(node->item) : nullptr;
    }

    // Requests that reached the far end since the last look, one loop run
    // later; a retransmission (same Via branch) counts once.
    std::vector<std::string> requests(const std::string &method)
    {
        step();
        // The socket writes one datagram per writable event.
        for (int i = 0; i < 200 && queued() > 0; ++i) {
            collect();
            step();
        }
        collect();
        std::vector<std::string> out;
        for (auto &d : seen_) {
            if (!is_request(d, method))
                continue;
            std::string via = header(d, "Via");
            if (std::find(branches_.begin(), branches_.end(), via) != branches_.end())
                continue;
            branches_.push_back(via);
            out.push_back(d);
        }
        seen_.clear();
        return out;
    }
    int queued()
    {
        ksock *k = ksock_find(&a.sockets, a.phone.sock);
        return k ? k->queue.count : 0;
    }
    void collect()
    {
        for (auto &d : peer_recv_all())
            seen_.push_back(d);
    }
    std::vector<std::string> seen_;
    std::vector<std::string> branches_; // of every request handed out

    // The far end's answer to a request text.
    void answer(const std::string &req, int code, const std::string &extra = "",
                const std::string &to_tag = "srv1")
    {
        std::string s = "SIP/2.0 " + std::to_string(code) + " Whatever\r\n";
        for (const char *h : {"Via", "From", "Call-ID", "CSeq"})
            s += std::string(h) + ": " + header(req, h) + "\r\n";
        std::string to = header(req, "To");
        if (to.find("tag=") == std::string::npos && !to_tag.empty())
            to += ";tag=" + to_tag;
        s += "To: " + to + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
        peer_send(s);
        step();
    }

    // A datagram waiting on the SIP socket: what is sent next queues
    // behind it instead of going out at once, where the test can read it
    // (last_queued).
    void hold_queue()
    {
        ksock *k = ksock_find(&a.sockets, a.phone.sock);
        if (k && k->queue.count == 0)
            ksock_sendto(&a.sockets, a.phone.sock, "x", 1,
                         reinterpret_cast<const sockaddr *>(&agent_addr), sizeof agent_addr);
    }
    send_buf *last_queued()
    {
        ksock *k = ksock_find(&a.sockets, a.phone.sock);
        return k ? static_cast<send_buf *>(klist_last(&k->queue)) : nullptr;
    }

    // One loop run a millisecond later (a timer due now fires once time
    // has passed it).
    void step()
    {
        manual_clock::advance_ms(1);
        pump();
    }

    // Advances the timer clock and runs the loop.
    void advance(int ms)
    {
        manual_clock::advance_ms(ms);
        step();
    }

    // Lets the transaction layer's own (real) time-outs pass.
    void wait_layer(int ms)
    {
        for (int waited = 0; waited < ms; waited += 20) {
            usleep(20000);
            step();
            collect();
        }
    }

    int nict_count() { return osip_ext_count(a.phone.osip_ctx, NICT); }
};

} // namespace reg_test
