#include "gsm/sms.h"

#include "core/atalog.h"
#include "gsm/gsm.h"
#include "syscfg.h"

#include <cstdlib>
#include <cstring>

int sms_mode()
{
    const char *m = getsyscfg("SMS_MODE");
    if (!m)
        return 0;
    if (std::strcmp(m, "RELAY") == 0)
        return 2;
    if (std::strcmp(m, "DIAL") == 0)
        return 1;
    return 0;
}

int send_sms(const char *number, const char *text, int quote)
{
    if (!number || !text)
        return -1;
    return gsm_push_sms(number, text, quote);
}

// Placeholder until the SMS commands land: the SMS is logged and dropped.
void handle_sms(char *)
{
    ATA_LOG(4, "SMS from %s dropped", p_num ? p_num : "(none)");
    std::free(p_num);
    p_num = nullptr;
}
