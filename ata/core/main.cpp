// ata, the line controller: owns the telephone channels, their lamps, the
// GSM module and the link to sipagent, all driven by the event framework.
#include "channel/audio.h"
#include "channel/dialplan.h"
#include "channel/fxo.h"
#include "channel/fxo_ready.h"
#include "core/ata_stop.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "core/ctl_pipe.h"
#include "core/status_ata.h"
#include "device/gpio.h"
#include "device/reboot.h"
#include "group/group.h"
#include "syscfg.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    app_init(argc, argv, 0, "ata");
    coordinator_init();
    audio_dev_init();
    ata_auto_reboot_init();
    if (gpio_init() < 0) {
        ATA_LOG(4, "gpio init failed!");
        return -1;
    }
    int ports = ata_telport(4);
    for (int i = 0; i < ports; ++i)
        fxo_create(i);
    fxo_report_gsm_start();
    if (ipin_callback_init() < 0)
        ATA_LOG(4, "create ipin callback fail!");
    gpio_monitor_start();
    load_digit_map();
    const char *group = getsyscfg("GROUP_MODE");
    if (group && std::strcmp(group, "SVR") == 0)
        svr_create();
    status_ata_open(); // ata serves its lines without it too
    // The loop ends on SIGTERM or SIGINT.
    app_run();
    ata_stop();
    return 0;
}
