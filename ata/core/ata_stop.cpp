// The controller's orderly stop.
#include "core/ata_stop.h"

#include "channel/audio.h"
#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "device/led.h"
#include "gsm/gsm.h"

void ata_stop()
{
    ATA_LOG(4, "SIGTERM: stopping");
    gsm_stop();
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        fxo_channel *ch = get_fxo_channel(i);
        if (!ch)
            continue;
        dsp_stop_music(&ch->audio);
        if (ch->audio.ctl_fd >= 0)
            gen_tone(&ch->audio, TONE_LINE_STOP);
        if (ch->lamp)
            LIGHT(ch->lamp->output, 0);
    }
}
