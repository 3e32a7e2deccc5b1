// The controller's orderly stop, once the event loop ended on SIGTERM.
#pragma once

// Releases a GSM call in progress (ATH), stops every channel's tones and
// prompts (and so the audio pump), switches the lamps off and leaves the
// GSM module's lines released, as the next start-up expects them.
void ata_stop();
