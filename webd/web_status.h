// The box's live state for the page: one request to the status socket of
// sipagent and of ata, each answered with one JSON object.
#pragma once

#include <string>

// The answer of the program behind the status socket at box path sock_path
// to request ("status" or "status texts"), or "null" when it does not answer
// in time or the answer is not a JSON object.
std::string web_status_query(const char *sock_path, const char *request);

// {"agent":...,"ata":...,"time":<unix seconds>}; texts: with the SMS texts.
std::string web_status_json(bool texts);
