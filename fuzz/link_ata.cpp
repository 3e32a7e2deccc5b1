// Messages from the agent as a channel of the line controller interprets
// them: the input is split at NUL bytes into messages, each handed to the
// channel in turn. The channel's state takes every event it raises.
#include "ata_world.h"
#include "core/ipp_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    fxo_channel *ch = fuzz_ata::channel();
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        std::string msg = all.substr(start, end - start);
        process_ipp_info(ch, msg.data());
        start = end + 1;
    }
    free(ch->pdial_number);
    ch->pdial_number = nullptr;
    return 0;
}
