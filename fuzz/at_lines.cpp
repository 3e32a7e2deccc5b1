// What the GSM module writes on its port, as the controller cuts it into
// lines and interprets each (call reports, registration, signal, SMS
// headers and the SMS text that follows one).
#include "ata_world.h"
#include "gsm/gsm.h"
#include "gsm/gsm_tty.h"

#include <cstddef>
#include <cstdint>

namespace {

void on_line(void *ctx, char *line) { parse_tty_info(static_cast<fxo_channel *>(ctx), line); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    fxo_channel *ch = fuzz_ata::channel();
    gsm_lines lines;
    gsm_lines_init(&lines);
    gsm_lines_feed(&lines, reinterpret_cast<const char *>(data), size, on_line, ch);
    // An SMS header at the end leaves the text of the next input to it.
    static const char end[] = "\r\nOK\r\n";
    gsm_lines_feed(&lines, end, sizeof end - 1, on_line, ch);
    gsm_lines_feed(&lines, end, sizeof end - 1, on_line, ch);
    free(ch->caller_number);
    ch->caller_number = nullptr;
    return 0;
}
