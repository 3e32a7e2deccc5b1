// The line controller in process for the fuzz targets: a private root, the
// framework and one channel whose state takes every event raised on it.
#pragma once

#include "common/test_root.h"

#include "appfw.h"
#include "channel/fxo.h"
#include "core/coordinator.h"
#include "core/state_machine.h"
#include "device/led.h"
#include "syscfg.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_ata {

inline int taken(void *, const char *, void *) { return 0; }

inline constexpr ata_binding every_event[] = {
    {"IPPINFO_DL_TONE", taken}, {"IPPINFO_WT_TONE", taken}, {"IPPINFO_BZ_TONE", taken},
    {"IPPINFO_RG", taken},      {"IPPINFO_SS", taken},      {"IPPINFO_HD", taken},
    {"IPPINFO_HU", taken},      {"IPPINFO_CI", taken},      {"GateWayFW", taken},
    {"IPPINFO_SCRI", taken},    {"IPPINFO_CSTATE", taken},  {"IPPINFO_IDLE", taken},
    {"IPPINFO_RSIP", taken},    {"IPPINFO_MUSIC", taken},   {"IPPINFO_CNT", taken},
    {"IPPINFO_DIAL", taken},    {"DTMFKeyPress", taken},    {"StarKeyPress", taken},
    {"PoundKeyPress", taken},   {"UNPLUG", taken},          {"PLUG", taken},
    {"GSMIncoming", taken},     {"GSMDropCall", taken},     {"GSMIdle", taken},
    {"GSMInCalling", taken},    {"GSMInUsed", taken},       {nullptr, nullptr},
};
inline const ata_state taking = {"TAKING", every_event};

inline fxo_channel *channel()
{
    static fxo_channel *ch = [] {
        std::string dir = zeq_test::test_root("zeq-fuzz-ata");
        std::filesystem::create_directories(dir + "/tmp");
        std::filesystem::create_directories(dir + "/etc/zeq");
        // Whatever an input asks for, nothing reaches the host.
        for (const char *key : {"REBOOT_CMD", "MG_RESTART", "FACTORY_RESET"})
            setsyscfg(key, "none");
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

} // namespace fuzz_ata
