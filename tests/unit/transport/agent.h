// Test bench of the SIP transport: an app object with a real SIP socket on
// loopback, a far end socket, a manual timer clock and a pump that runs one
// main-loop pass without sleeping.
#pragma once

#include "common/loopback.h"
#include "line/call.h"
#include "line/line.h"
#include "net/transport.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/ksock.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace transport_test {

// Gives a test a complete agent on a real UDP socket and a second socket on which the test plays
// the far end. SetUp builds the agent from its globals up to its sockets, and TearDown undoes that
// for the next test. A test adds a line if it needs one, sends text through peer_send, which pumps
// the main loop itself, and then collects the replies with peer_recv_all. The ktimer timers follow
// the manual clock and fire when a test advances it and pumps; the timers inside oSIP do not
// follow it.
struct manual_clock {
    static inline int64_t sec = 1000;
    static inline int32_t usec = 0;
    static void now(int64_t *s, int32_t *u)
    {
        *s = sec;
        *u = usec;
    }
    static void advance_ms(int ms)
    {
        // Widened before multiplying, since 3,000,000 ms is already 3,000,000,000 us, too much for
        // a 32-bit int. The carry keeps usec below a second: 999000 us plus 2 ms gives 1001000, so
        // sec grows by 1 and usec becomes 1000.
        int64_t total = static_cast<int64_t>(usec) + static_cast<int64_t>(ms) * 1000;
        sec += total / 1000000;
        usec = static_cast<int32_t>(total % 1000000);
    }
};

inline int udp_socket(sockaddr_in *bound) { return zeq_test::loopback_udp(bound); }

class Agent : public ::testing::Test {
protected:
    app a;
    int peer = -1;
    sockaddr_in peer_addr{};
    sockaddr_in agent_addr{};
    // ktimer_set_clock gets a pointer to this member, so TearDown has to take the clock out again
    // before the fixture goes away.
    ktimer_clock clock{manual_clock::now};

    void SetUp() override
    {
        globals_reset();
        ASSERT_EQ(gs_buffer_alloc(), 0);
        ktimer_set_clock(&clock);
        obj_init(&a.hdr, "app", nullptr, 0, nullptr);
        ASSERT_EQ(phone_init(&a.phone, &a.hdr), 0);
        osip_ext_attach(a.phone.osip_ctx);
        ASSERT_EQ(ktimer_init(&a.timers, &a.hdr), 0);
        ASSERT_EQ(ksock_list_init(&a.sockets), 0);
        a.phone.sock = udp_socket(&agent_addr);
        ASSERT_EQ(ksock_register(&a.sockets, a.phone.sock, transport_send, transport_recv,
                                 transport_error, &a.hdr),
                  0);
        peer = udp_socket(&peer_addr);
        a.phone.sip_addr = "127.0.0.1:" + std::to_string(ntohs(agent_addr.sin_port));
    }
    void TearDown() override
    {
        // The descriptors are closed after the phone, the timers and the socket list are gone, and
        // the clock stays installed until the timers are destroyed.
        phone_destroy(&a.phone);
        ktimer_destroy(&a.timers);
        klist_destroy(&a.sockets);
        close(a.phone.sock);
        close(peer);
        ktimer_set_clock(nullptr);
        globals_reset();
    }

    // One group with one line and an account whose contact has digits.
    line *add_line(const char *digits)
    {
        // Each object is created under its parent's header and then linked in by hand; the group
        // joins the phone last, once its line and account are complete.
        group *g = group_create(&a.phone.hdr);
        line *l = line_create(&g->hdr);
        l->line_id = 1;
        klist_push_back(&g->lines, l);
        alias *al = alias_create(&g->hdr);
        contact *c = contact_create(&al->hdr);
        c->dial_digits = digits;
        alias_add_contact(al, c);
        al->server = "127.0.0.1";
        klist_push_back(&g->aliases, al);
        klist_push_back(&a.phone.groups, g);
        return l;
    }

    // Several passes let one pass pick up what the last one left: a transaction that ends in the
    // closing loop below meets phone_trans_remove only in the next pass.
    void pump(int passes = 3)
    {
        for (int i = 0; i < passes; ++i) {
            osip_transaction_loop(a.phone.osip_ctx);
            phone_trans_remove(&a.phone);
            ksock_run(&a.sockets, 0);
            osip_timers_ict_execute(a.phone.osip_ctx);
            osip_timers_ist_execute(a.phone.osip_ctx);
            osip_timers_nict_execute(a.phone.osip_ctx);
            osip_timers_nist_execute(a.phone.osip_ctx);
            ktimer_run(&a.timers);
            // Runs the transactions again so that datagrams read and timers fired above take
            // effect within this pass.
            osip_transaction_loop(a.phone.osip_ctx);
            ksock_run(&a.sockets, 0);
        }
    }

    void peer_send(const std::string &text)
    {
        sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&agent_addr),
               sizeof agent_addr);
        pump();
    }

    // Every datagram waiting at the far end.
    std::vector<std::string> peer_recv_all()
    {
        std::vector<std::string> out;
        // Larger than any UDP payload, so no datagram is cut short.
        char buf[70000];
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            // The zero timeout ends the loop once nothing is waiting; recv alone would block
            // there.
            if (poll(&p, 1, 0) <= 0)
                break;
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n < 0)
                break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

    std::string peer_port() const { return std::to_string(ntohs(peer_addr.sin_port)); }
    std::string agent_port() const { return std::to_string(ntohs(agent_addr.sin_port)); }

    // A request from the far end to user@agent.
    std::string request(const std::string &method, const std::string &user,
                        const std::string &branch, int cseq, const std::string &cseq_method = "",
                        const std::string &to_tag = "", const std::string &extra = "",
                        const std::string &body = "")
    {
        std::string s = method + " sip:" + user + "@127.0.0.1:" + agent_port() + " SIP/2.0\r\n";
        // The prefix is added here, so branch "inv1" goes out as z9hG4bKinv1. Calling with the
        // same arguments gives the same bytes, which is how tests make a retransmission.
        s += "Via: SIP/2.0/UDP 127.0.0.1:" + peer_port() + ";branch=z9hG4bK" + branch + "\r\n";
        s += "From: <sip:far@127.0.0.1>;tag=ft1\r\n";
        s += "To: <sip:" + user + "@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
             "\r\n";
        s += "Call-ID: call-1@127.0.0.1\r\n";
        s += "CSeq: " + std::to_string(cseq) + " " +
             (cseq_method.empty() ? method : cseq_method) + "\r\n";
        s += "Max-Forwards: 70\r\n";
        s += "Contact: <sip:far@127.0.0.1:" + peer_port() + ">\r\n";
        // Goes in as it stands, so each header line in it must bring its own CRLF.
        s += extra;
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return s;
    }

    int ist_count() { return osip_ext_count(a.phone.osip_ctx, IST); }
};

// The To tag of a response text.
inline std::string to_tag_of(const std::string &text)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    std::string tag;
    if (osip_message_parse(m, text.data(), text.size()) == 0 && m->to) {
        osip_uri_param_t *t = nullptr;
        // The value belongs to the message, so it is copied before the free below. A text that
        // does not parse or has no tag yields an empty string.
        if (osip_ext_get_tag(m->to, &t) == 0 && t && t->gvalue)
            tag = t->gvalue;
    }
    osip_message_free(m);
    return tag;
}

inline int status_of(const std::string &text)
{
    // Requests and texts shorter than the prefix give 0. For "SIP/2.0 200 OK" atoi starts at the
    // code and stops at the blank, giving 200.
    if (text.compare(0, 8, "SIP/2.0 ") != 0)
        return 0;
    return atoi(text.c_str() + 8);
}

} // namespace transport_test
