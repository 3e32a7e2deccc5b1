// The ciphers in the SIP transport: each switch both ways on the wire, the
// fast cipher's padding, STUN to the STUN server plain, the VOS datagram
// and its refusals, the media key of a VOS call.
#include "cipher/avs.h"
#include "cipher/cipher.h"
#include "cipher/cipher_keys.h"
#include "cipher/et263.h"
#include "cipher/n2c.h"
#include "cipher/rc4.h"
#include "cipher/vos.h"
#include "cipher/xtea.h"
#include "net/stun.h"
#include "runtime/cmdline.h"
#include "transport/agent.h"

#include <osipparser2/osip_message.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using transport_test::status_of;

class CipherWire : public transport_test::Agent {
protected:
    void SetUp() override
    {
        Agent::SetUp();
        et263_reset();
        cipher_keys_reload();
        cipher_install(&a.phone);
        line *l = add_line("100");
        (void)l;
        contact_of("100")->password = "vos-pass";
    }
    void TearDown() override
    {
        cipher_install(nullptr);
        g_transport_hooks.stun = {};
        stun_reset();
        et263_reset();
        Agent::TearDown();
    }
    contact *contact_of(const std::string &digits)
    {
        auto *g = static_cast<group *>(a.phone.groups.head->item);
        auto *al = static_cast<alias *>(g->aliases.head->item);
        for (auto *n = al->contacts.head; n; n = n->next)
            if (static_cast<contact *>(n->item)->dial_digits == digits)
                return static_cast<contact *>(n->item);
        return nullptr;
    }
    // What the far end of this cipher sends and how it reads the answer.
    struct far_end {
        const char *name;
        int32_t *flag;
        std::function<std::string(const std::string &)> wrap, unwrap;
    };
    // A request of the far end, from user 100 so that VOS finds its key.
    std::string options(const std::string &branch)
    {
        std::string r = request("OPTIONS", "100", branch, 1);
        size_t f = r.find("From: <sip:far@");
        r.replace(f, strlen("From: <sip:far@"), "From: <sip:100@");
        return r;
    }
};

std::string bytes_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::string fast_wrap(const std::string &s)
{
    std::vector<uint8_t> out(s.size() + 16);
    int n = transport_fast_frame(reinterpret_cast<const unsigned char *>(s.data()),
                                 static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
    fast_encrypt(out.data(), n, out.data());
    out.resize(static_cast<size_t>(n));
    return bytes_of(out);
}

std::string fast_unwrap(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    if (fast_decrypt(b.data(), static_cast<int>(s.size()), b.data()) < 0)
        return "";
    int n = transport_fast_unframe(b.data(), static_cast<int>(s.size()));
    return std::string(b.begin(), b.begin() + n);
}

std::string rc4_both(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    rc4_text_crypt("wire-key", b.data(), b.size());
    return bytes_of(b);
}

std::string et263_both(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    et263_crypt(b.data(), static_cast<int>(b.size()));
    return bytes_of(b);
}

template <int (*enc)(unsigned char *, int, int)> std::string grow(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    b.resize(s.size() + 300);
    int n = enc(b.data(), static_cast<int>(s.size()), static_cast<int>(b.size()));
    b.resize(static_cast<size_t>(n));
    return bytes_of(b);
}

std::string avs_unwrap(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    return avs_decrypt(b.data(), static_cast<int>(b.size())) ? std::string(b.begin(), b.end() - 4) : "";
}

std::string n2c_unwrap(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    int n = n2c_decrypt(b.data(), static_cast<int>(b.size()));
    return n < 0 ? "" : std::string(b.begin(), b.begin() + n);
}

TEST_F(CipherWire, EachSwitchIsAppliedAndRemovedOnTheWire)
{
    cmd_set_rc4_key("wire-key");
    phone *ph = &a.phone;
    auto vos_wrap = [ph](const std::string &s) {
        std::vector<uint8_t> b(s.begin(), s.end());
        b.resize(s.size() + 300);
        int n = vos_encrypt(ph, b.data(), static_cast<int>(s.size()), static_cast<int>(b.size()));
        b.resize(static_cast<size_t>(n > 0 ? n : 0));
        return bytes_of(b);
    };
    auto vos_unwrap = [ph](const std::string &s) {
        std::vector<uint8_t> b(s.begin(), s.end());
        int n = vos_decrypt(ph, b.data(), static_cast<int>(b.size()));
        return n < 0 ? std::string() : std::string(b.begin(), b.begin() + n);
    };
    const far_end ends[] = {
        {"fast", &gi_fast_crypt, fast_wrap, fast_unwrap},
        {"rc4", &gi_rc4_crypt, rc4_both, rc4_both},
        {"et263", &gi_et263_crypt, et263_both, et263_both},
        {"vos", &gi_vos_crypt, vos_wrap, vos_unwrap},
        {"avs", &gi_avs_crypt, grow<avs_encrypt>, avs_unwrap},
        {"n2c", &gi_n2c_crypt, grow<n2c_encrypt>, n2c_unwrap},
    };
    int k = 0;
    for (const auto &e : ends) {
        *e.flag = 1;
        const std::string req = options("w" + std::to_string(k++));
        const std::string wire = e.wrap(req);
        ASSERT_FALSE(wire.empty()) << e.name;
        EXPECT_EQ(wire.find("OPTIONS sip:"), std::string::npos) << e.name << " sent plain";
        peer_send(wire);
        auto got = peer_recv_all();
        ASSERT_EQ(got.size(), 1u) << e.name;
        EXPECT_EQ(got[0].find("SIP/2.0 200"), std::string::npos) << e.name << " answered plain";
        EXPECT_EQ(status_of(e.unwrap(got[0])), 200) << e.name;
        *e.flag = 0;
    }
}

TEST_F(CipherWire, SeveralSwitchesUseTheFirstOfOneOrderBothWays)
{
    // fast comes before rc4 both ways: the far end speaking fast is understood.
    gi_fast_crypt = 1;
    gi_rc4_crypt = 1;
    peer_send(fast_wrap(options("o1")));
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(status_of(fast_unwrap(got[0])), 200);
}

TEST_F(CipherWire, FastCipherPadsThreeToEightAndSevenToSixteen)
{
    gi_fast_crypt = 1;
    const struct {
        std::string data;
        std::string framed;
    } cases[] = {{"abc", std::string("    abc") + '\0'},
                 {"abcdefg", std::string("        abcdefg") + '\0'}};
    for (const auto &c : cases) {
        ASSERT_EQ(msg_send(&a.hdr, c.data.data(), static_cast<int>(c.data.size()), "127.0.0.1",
                           ntohs(peer_addr.sin_port)),
                  0);
        pump();
        auto got = peer_recv_all();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), c.framed.size());
        std::vector<uint8_t> b(got[0].begin(), got[0].end());
        ASSERT_EQ(fast_decrypt(b.data(), static_cast<int>(b.size()), b.data()), 0);
        EXPECT_EQ(bytes_of(b), c.framed);
    }
}

TEST_F(CipherWire, WrongFastKeyIsDroppedWithoutAnswer)
{
    gi_fast_crypt = 1;
    const uint32_t other[4] = {9, 9, 9, 9};
    const std::string req = options("x1");
    std::vector<uint8_t> out(req.size() + 16);
    int n = transport_fast_frame(reinterpret_cast<const unsigned char *>(req.data()),
                                 static_cast<int>(req.size()), out.data(), static_cast<int>(out.size()));
    fast_encrypt_key(out.data(), n, out.data(), other);
    out.resize(static_cast<size_t>(n));
    peer_send(bytes_of(out));
    EXPECT_TRUE(peer_recv_all().empty());
    EXPECT_EQ(ist_count(), 0);
}

TEST_F(CipherWire, StunToTheStunServerGoesPlain)
{
    gi_rc4_crypt = 1;
    cmd_set_rc4_key("wire-key");
    a.phone.stun_server = "127.0.0.1:" + peer_port();
    phone_stun(&a.phone);
    pump();
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_GE(got[0].size(), 20u);
    EXPECT_EQ(got[0][0], 0); // a Binding Request, 0x0001, as it stands
    EXPECT_EQ(got[0][1], 1);
    // SIP to the same host on another port is still ciphered.
    sockaddr_in other{};
    int fd = transport_test::udp_socket(&other);
    msg_send(&a.hdr, "OPTIONS", 7, "127.0.0.1", ntohs(other.sin_port));
    pump();
    char buf[64];
    pollfd p{fd, POLLIN, 1000};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    ASSERT_EQ(n, 7);
    EXPECT_NE(std::string(buf, 7), "OPTIONS");
}

// ---- VOS ---------------------------------------------------------------------

TEST_F(CipherWire, VosLayoutAndRoundTrip)
{
    const std::string req = options("v1");
    std::vector<uint8_t> b(req.begin(), req.end());
    b.resize(req.size() + 200);
    const int n = vos_encrypt(&a.phone, b.data(), static_cast<int>(req.size()), static_cast<int>(b.size()));
    ASSERT_EQ(n, static_cast<int>(req.size()) + 10 + 3);
    EXPECT_EQ(b[0] << 8 | b[1], 0x4B53);
    EXPECT_EQ(b[2] << 8 | b[3], 0);
    EXPECT_EQ(b[4] << 8 | b[5], 1);
    EXPECT_EQ(b[6] << 8 | b[7], n - 8);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 3);
    EXPECT_EQ(std::string(b.begin() + 10, b.begin() + 13), "100");
    std::vector<uint8_t> payload(req.begin(), req.end());
    rc4_text_crypt("vos-pass", payload.data(), payload.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 13, b.begin() + n), payload);

    ASSERT_EQ(vos_decrypt(&a.phone, b.data(), n), static_cast<int>(req.size()));
    EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(req.size())), req);
    for (int i = static_cast<int>(req.size()); i < n; ++i)
        ASSERT_EQ(b[static_cast<size_t>(i)], 0) << i;
}

TEST_F(CipherWire, VosWithoutLocalAccountSendsPlainButAResponseUsesItsOwnIdentity)
{
    std::string req = request("OPTIONS", "100", "v2", 1); // From far: no local account
    std::vector<uint8_t> b(req.begin(), req.end());
    b.resize(req.size() + 200);
    EXPECT_EQ(vos_encrypt(&a.phone, b.data(), static_cast<int>(req.size()), static_cast<int>(b.size())), -1);
    EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(req.size())), req);

    // The agent's 200 to it: From far, To 100 (ours) -> identifier 100.
    gi_vos_crypt = 1;
    peer_send(req);
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_GE(got[0].size(), 13u);
    EXPECT_EQ(static_cast<uint8_t>(got[0][0]) << 8 | static_cast<uint8_t>(got[0][1]), 0x4B53);
    EXPECT_EQ(got[0].substr(9, 4), std::string("\x03") + "100");
}

TEST_F(CipherWire, VosDecryptRefusesBadLengthsAndIdentifiers)
{
    auto frame = [](int n, const std::string &id_bytes, const std::string &payload, int len_field) {
        std::string s;
        s += "\x4B\x53";
        s += std::string("\0\0\0\x01", 4);
        s += static_cast<char>(len_field >> 8);
        s += static_cast<char>(len_field & 0xFF);
        s += '\0';
        s += static_cast<char>(n);
        return s + id_bytes + payload;
    };
    const std::string ok_payload = "xyz";
    const struct {
        const char *what;
        std::string d;
    } cases[] = {
        {"shorter than the header", std::string("\x4B\x53\0\0\0\x01\0\x01\0", 9)},
        {"length field off by one", frame(3, "100", ok_payload, 2 + 3 + 3 + 1)},
        {"identifier longer than the datagram", frame(200, "100", ok_payload, 2 + 3 + 3)},
        {"255-byte identifier", frame(255, std::string(255, '1'), ok_payload, 2 + 255 + 3)},
        {"unknown identifier", frame(3, "999", ok_payload, 2 + 3 + 3)},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> b(c.d.begin(), c.d.end());
        EXPECT_EQ(vos_decrypt(&a.phone, b.data(), static_cast<int>(b.size())), -1) << c.what;
        EXPECT_EQ(bytes_of(b), c.d) << c.what << ": changed";
    }
    // The well-formed one passes.
    std::string good = frame(3, "100", ok_payload, 2 + 3 + 3);
    std::vector<uint8_t> b(good.begin(), good.end());
    EXPECT_EQ(vos_decrypt(&a.phone, b.data(), static_cast<int>(b.size())), 3);
}

TEST_F(CipherWire, VosKeyOfACallIsTheFirstCallIdCharacter)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    osip_message_set_call_id(m, "abc@host");
    call c{};
    get_vos_key(m, &c);
    EXPECT_EQ(c.cipher_key, 0); // VOS off: untouched
    gi_vos_crypt = 1;
    get_vos_key(m, &c);
    EXPECT_EQ(c.cipher_key, 97);
    osip_message_free(m);
}

} // namespace
