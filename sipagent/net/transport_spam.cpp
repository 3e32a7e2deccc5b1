// Spam filter of the SIP transport: a few known nuisance messages dropped
// before parsing.
#include "net/transport.h"

#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/spam.h"

#include <cstring>
#include <string>

int transport_spam_filter(const char *text)
{
    if (!gi_spam_filter || !text) {
        LOG_MSG("no need to check spam!");
        return 0;
    }
    // Only the start line and headers, and at most a bounded stretch of
    // them: the expression backtracks over every ".*" and a long crafted
    // datagram would stall the agent.
    size_t n = strnlen(text, TRANSPORT_SPAM_SCAN_MAX);
    std::string head(text, n);
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos)
        end = head.find("\n\n");
    if (end != std::string::npos)
        head.resize(end);
    if (spam_match(head.c_str())) {
        LOG("msg match spam pattern!");
        return 1;
    }
    return 0;
}
