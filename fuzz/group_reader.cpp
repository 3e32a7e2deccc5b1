// A gateway group datagram as the group reader takes it apart.
#include "group/group_msg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
