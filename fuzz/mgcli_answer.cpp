// Answers of the media gateway as the agent's client decodes them: the
// code check, the gateway description of the greeting, channel records and
// formats.
#include "media/mgcli_wire.h"
#include "media/mgcli_io.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> answer(data, data + size);
    if (size == 0)
        return 0;
    mgcli_check_answer(answer, data[0]);
    const uint8_t *body = data + 1;
    size_t len = size - 1;
    mg_info info;
    if (mgcli_get_info(body, len, &info) >= 0) {
        std::vector<uint8_t> out;
        mgcli_put_info(out, &info);
        for (const auto &d : info.devices)
            mg_dev_type_name(d.type);
    }
    mg_channel ch;
    if (mgcli_get_channel(body, len, &ch) >= 0) {
        std::vector<uint8_t> out;
        mgcli_put_channel(out, &ch);
    }
    mg_media_fmt fmt;
    mgcli_get_fmt(body, len, &fmt);
    sockaddr_in sa{};
    mgcli_get_addr(body, len, &sa);
    return 0;
}
