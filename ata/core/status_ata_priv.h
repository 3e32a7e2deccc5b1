// The GSM module as ata's status answer tells it (core/status_ata*.cpp).
#pragma once

#include <ctime>
#include <deque>
#include <string>

struct gsm_call_record {
    bool incoming = false;
    std::string number;
    time_t start = 0, answered = 0, end = 0;
    const char *result = "";
};

struct sms_record {
    bool incoming = false;
    std::string number;
    time_t time = 0;
    size_t length = 0; // characters
    std::string text;
};

struct gsm_memory {
    int creg = -1; // last +CREG stat
    int rssi = -1; // last +CSQ
    int ber = -1;
    std::string model;
    bool model_next = false;      // AT+CGMM was written: its answer comes
    bool forwarding_known = false;
    std::string forwarding;       // unconditional forwarding ordered ("" erased)
    std::string cmgs_number;      // the number of the SMS whose text comes next
    std::string dialled;          // the number of the last ATD
    bool dialled_unused = false;  // written outside a call: for the call that begins
    std::string clip;             // the caller of the call that rings
    bool busy = false;            // the module said BUSY in this call
    bool in_call = false;
    gsm_call_record call;         // the call in progress while in_call
    std::deque<gsm_call_record> history; // newest first
    std::deque<sms_record> sms;          // newest first
};

const gsm_memory &status_ata_gsm();
// Follows the GSM module's state loads (installed by status_ata_open).
void status_ata_observe(void *object, const struct ata_state *from, const struct ata_state *to);
