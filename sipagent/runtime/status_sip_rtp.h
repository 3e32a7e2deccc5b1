// mg's packet counters for the agent's status answer (status_sip_rtp.cpp).
#pragma once

#include <ctime>
#include <string>

struct app;

// mg's packet counters of a channel, by its local RTP port.
struct sip_rtp_counters {
    long long tx = 0, rx = 0, rx_bad = 0, late = 0;
    time_t updated = 0;
};
// Asks mg for its counters when the last answer is older than a second
// (the answer comes later on the agent's socket list: a status request
// never waits for it). a: the app whose socket list takes the socket.
void status_sip_rtp_refresh(app *a);
// The counters of the channel on local port (host order) as mg last told
// them; false when mg told none.
bool status_sip_rtp_of(int port, sip_rtp_counters *out);
// Parses mg's "stats" answer into counters by local port (tests).
void status_sip_rtp_parse(const std::string &answer, time_t now);
void status_sip_rtp_close(app *a);
