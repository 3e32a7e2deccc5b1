// A gateway group datagram as the group reader takes it apart.
#include "appfw.h"
#include "group/group_msg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader traces every line it reads: not here.
    static const bool quiet = (appfw_set_log_level(0), true);
    (void)quiet;
    conn_reader reader{};
    reader.fd = -1;
    conn_reader_load(&reader, reinterpret_cast<const char *>(data), size);
    for (int i = 0; i < 4; ++i) {
        uimsg msg{};
        int rc = receive_and_parse_uimsg(&reader, &msg);
        if (rc == 1) {
            uimsg_header(&msg, "Content");
            uimsg_free(&msg);
        } else if (rc < 0) {
            break;
        }
    }
    return 0;
}
