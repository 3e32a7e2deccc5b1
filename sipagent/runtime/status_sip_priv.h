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

// mg's packet counters of a channel, by its local RTP port.
struct sip_rtp_counters {
    long long tx = 0, rx = 0, rx_bad = 0, late = 0;
    time_t updated = 0;
};
// Asks mg for its counters when the last answer is older than a second
// (the answer comes later on the agent's socket list: a status request
// never waits for it). a: the app whose socket list takes the socket.
void status_sip_rtp_refresh(struct app *a);
// The counters of the channel on local port (host order) as mg last told
// them; false when mg told none.
bool status_sip_rtp_of(int port, sip_rtp_counters *out);
// Parses mg's "stats" answer into counters by local port (tests).
void status_sip_rtp_parse(const std::string &answer, time_t now);
void status_sip_rtp_close(struct app *a);
