// A datagram as the SIP socket hands it to the receive path with one of
// the signalling ciphers on (the first byte chooses which), and the same
// bytes through each cipher's own decoder.
#include "agent_world.h"
#include "cipher/avs.h"
#include "cipher/cipher.h"
#include "cipher/n2c.h"
#include "cipher/vos.h"
#include "cipher/xtea.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    fuzz_agent::world w;
    static_cast<contact *>(static_cast<alias *>(
        static_cast<group *>(w.a.phone.groups.head->item)->aliases.head->item)
                               ->contacts.head->item)
        ->password = "fuzz-pw";
    cipher_install(&w.a.phone);
    int32_t *switches[] = {&gi_fast_crypt, &gi_rc4_crypt, &gi_et263_crypt,
                           &gi_vos_crypt,  &gi_avs_crypt, &gi_n2c_crypt};
    *switches[data[0] % 6] = 1;
    gi_et263_crypt_t = data[0] / 6 % 5;
    const uint8_t *body = data + 1;
    const int len = static_cast<int>(size - 1);

    std::vector<unsigned char> buf(body, body + len);
    buf.resize(static_cast<size_t>(len) + 1);
    vos_decrypt(&w.a.phone, buf.data(), len);
    buf.assign(body, body + len);
    avs_decrypt(buf.data(), len);
    buf.assign(body, body + len);
    n2c_decrypt(buf.data(), len);
    buf.assign(body, body + len);
    fast_decrypt(buf.data(), len, buf.data());

    if (len > 0) {
        memcpy(gs_buffer, body, static_cast<size_t>(len));
        gs_buffer[len] = 0;
        transport_input(&w.a.hdr, gs_buffer, len, &w.from);
        w.pump();
    }
    cipher_install(nullptr);
    return 0;
}
