// Messages from the agent as a channel of the line controller interprets
// them: the input is split at NUL bytes into messages, each handed to the
// channel in turn. The channel's state takes every event it raises.
#include "common/test_root.h"

#include "appfw.h"
#include "channel/fxo.h"
#include "core/coordinator.h"
#include "core/ipp_info.h"
#include "core/state_machine.h"
#include "device/led.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int taken(void *, const char *, void *) { return 0; }

constexpr ata_binding every_event[] = {
    {"IPPINFO_DL_TONE", taken}, {"IPPINFO_WT_TONE", taken}, {"IPPINFO_BZ_TONE", taken},
    {"IPPINFO_RG", taken},      {"IPPINFO_SS", taken},      {"IPPINFO_HD", taken},
    {"IPPINFO_HU", taken},      {"IPPINFO_CI", taken},      {"GateWayFW", taken},
    {"IPPINFO_SCRI", taken},    {"IPPINFO_CSTATE", taken},  {"IPPINFO_IDLE", taken},
    {"IPPINFO_RSIP", taken},    {"IPPINFO_MUSIC", taken},   {"IPPINFO_CNT", taken},
    {"IPPINFO_DIAL", taken},    {"DTMFKeyPress", taken},    {"StarKeyPress", taken},
    {"PoundKeyPress", taken},   {"UNPLUG", taken},          {"PLUG", taken},
    {nullptr, nullptr},
};
const ata_state taking = {"TAKING", every_event};

fxo_channel *channel()
{
    static fxo_channel *ch = [] {
        std::string dir = zeq_test::test_root("zeq-fuzz-ata");
        std::filesystem::create_directories(dir + "/tmp");
        std::filesystem::create_directories(dir + "/etc/zeq");
        app_init(0, nullptr, 0, "ata-fuzz");
        appfw_set_log_level(0);
        coordinator_init();
        auto *c = static_cast<fxo_channel *>(calloc(1, sizeof(fxo_channel)));
        c->audio.ctl_fd = -1;
        ata_state_machine_init(&c->sm);
        _ata_load_state(c, "TAKING", &taking, 0, 1, nullptr);
        register_channel(0, FXO_KIND, c);
        c->lamp = create_led(0);
        return c;
    }();
    return ch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    fxo_channel *ch = channel();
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
