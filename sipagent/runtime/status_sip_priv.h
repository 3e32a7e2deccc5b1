// Parts of the agent's status answer shared by its files.
#pragma once

#include <ctime>
#include <deque>
#include <string>

struct call;
struct alias;

struct sip_call_record {
    int line = -1;
    bool incoming = false;
    std::string from, to, name;
    time_t made = 0, answered = 0, end = 0;
    int code = 0;
    const char *result = "";
};

// What a call shows now (end and result left empty).
sip_call_record sip_call_record_of(const call *c);
// The user part our side of the call speaks as ("" when none).
const char *sip_call_local_user(const call *c);
// Ended calls, newest first, at most STATUS_HISTORY_MAX.
const std::deque<sip_call_record> &sip_call_history();
