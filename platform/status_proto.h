// The status sockets of sipagent and ata: where they are and what a request
// looks like. A client connects (AF_UNIX stream), writes one request line
// ending in "\n" and reads one JSON object on one line ending in "\n"; it may
// send the next request on the same connection or close it.
#pragma once

#include <cstddef>

// Box paths, mapped under the runtime root with zeq_path.
constexpr const char *STATUS_SOCK_SIP = "/tmp/.zeq_status_sip";
constexpr const char *STATUS_SOCK_ATA = "/tmp/.zeq_status_ata";

// The whole state without SMS texts, and the same with them (the owner's
// page only; the answer is never logged).
constexpr const char *STATUS_REQ_STATUS = "status";
constexpr const char *STATUS_REQ_TEXTS = "status texts";

constexpr size_t STATUS_REQ_MAX = 64;     // a longer request line closes the connection
constexpr int STATUS_MAX_CLIENTS = 8;     // a further one pushes out the one idle longest
constexpr int STATUS_BACKLOG = 32;        // connections waiting to be accepted
constexpr int STATUS_IDLE_MS = 10000;     // no complete request for so long: closed
constexpr int STATUS_STALL_MS = 2000;     // an answer not taken for so long: closed
constexpr int STATUS_HISTORY_MAX = 100;   // call records and SMS kept
