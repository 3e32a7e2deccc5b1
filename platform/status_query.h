// Client side of the status sockets (zeqctl, the web daemon, tests): one
// request on a connection of its own, the answer read up to its line end.
#pragma once

#include <string>

// Sends request to the status socket at path (a real path: map box paths
// with zeq_path first) and puts the answer, without its line end, in
// *answer. Waits at most timeout_ms in all. 0, or -1 with *error telling why.
int status_query(const std::string &path, const std::string &request, std::string *answer,
                 int timeout_ms, std::string *error = nullptr);
