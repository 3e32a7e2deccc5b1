// The agent's status socket: lines, accounts, calls in progress and the
// last call records, answered from memory inside the main loop.
#pragma once

#include <ctime>
#include <string>

struct app;
struct phone;
struct call;
struct alias;

// Opens the status socket and registers it with the app's socket and timer
// lists; 0, or -1 (logged) when it cannot be opened (the agent runs on
// without it).
int status_sip_open(app *a);
// Closes it (tests, shutdown).
void status_sip_close();
// The answer to one request line ("status", "status texts") about the
// phone's lines; a (when given) takes the socket that asks mg for its
// counters.
void status_sip_answer(phone *ph, app *a, const std::string &request, std::string *out);

// Events the answer needs and the program's objects do not keep.
// A call record ends: it goes into the history (calls of no line are not
// recorded).
void status_sip_call_ended(const call *c);
// An account's registration was granted for expires seconds.
void status_sip_registered(const alias *a, int expires);
// Seconds left of an account's registration, or -1 when unknown.
long status_sip_expires_in(const alias *a, time_t now);
// Forgets the history and the registration times (tests).
void status_sip_reset();
