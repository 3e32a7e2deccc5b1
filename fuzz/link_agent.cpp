// Words from the line controller as the agent's line takes them: the input
// is split at NUL bytes into messages, each given to the line in turn.
#include "agent_world.h"
#include "link/ui.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    fuzz_agent::world w;
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        std::string msg = all.substr(start, end - start);
        line_ui_input(w.l, msg.data(), msg.size());
        w.pump();
        start = end + 1;
    }
    return 0;
}
