// A datagram on the SIP socket: the whole receive path (cipher, spam and
// STUN filters, parser, checks, caches) to its transaction and handlers.
#include "agent_world.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > TRANSPORT_MAX_DATAGRAM)
        return 0;
    fuzz_agent::world w;
    // The receive buffer has room for the terminator the path writes.
    std::vector<char> buf(size + 1);
    std::memcpy(buf.data(), data, size);
    transport_input(&w.a.hdr, buf.data(), static_cast<int>(size), &w.from);
    w.pump();
    return 0;
}
