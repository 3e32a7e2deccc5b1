// Pieces shared by the relay client's files.
#pragma once

#include "relay/relay.h"

#include <ctime>
#include <string>

// A deadline timeout seconds from now on the monotonic clock (none when
// timeout <= 0).
struct relay_deadline {
    explicit relay_deadline(int timeout);
    // Milliseconds left for poll: -1 without a deadline, 0 once passed.
    int left_ms() const;
    bool none;
    timespec end;
};

// Moves exactly len bytes on the control connection within the timeout:
// 0, ETIMEDOUT, EPIPE (peer closed), or the error number.
int relay_timed_io(relay *r, bool out, unsigned char *buf, size_t len);

void relay_put32(unsigned char *p, uint32_t v);
void relay_wipe(std::string *s);
