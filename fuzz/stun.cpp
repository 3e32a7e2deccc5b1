// STUN answers as the SIP socket hands them to the decoder.
#include "net/stun.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    stun_message m;
    if (stunParseMessage(reinterpret_cast<const char *>(data), static_cast<unsigned int>(size), &m,
                         false)) {
        // What decodes must encode again within the buffer.
        char buf[STUN_MAX_MESSAGE];
        stunEncodeMessage(m, buf, sizeof buf, nullptr, false);
    }
    return 0;
}
