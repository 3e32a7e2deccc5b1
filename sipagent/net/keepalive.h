// The NAT keep-alive datagram of the SIP socket.
#pragma once

// Carriage return, line feed, zero byte.
inline constexpr char KEEPALIVE_BYTES[] = {'\r', '\n', '\0'};
enum { KEEPALIVE_LEN = 3 };
