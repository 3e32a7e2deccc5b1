// Placeholder of the GSM module until its control lands: there is no module,
// the line is never registered to the network, and commands are dropped.
#include "gsm/gsm.h"

#include "core/atalog.h"

gsm_module *gsm = nullptr;
int gsm_login = 0;

gsm_module *gsm_init(fxo_channel *) { return gsm; }

int gsm_push_cmd(const char *text, int pause_ms)
{
    if (!text)
        return -1;
    ATA_LOG(4, "no GSM module, dropped: %s (%d ms)", ata_log_text(text).c_str(), pause_ms);
    return -1;
}

int gsm_remove_cmds(const char *) { return 0; }

int emit_event_to_gsm(const char *name, void *arg) { return gsm ? ata_emit_event(gsm, name, arg) : -1; }
