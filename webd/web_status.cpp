// Status requests to sipagent and ata.
#include "web_status.h"

#include "status_proto.h"
#include "status_query.h"
#include "zeq_root.h"

#include <ctime>

namespace {

constexpr int STATUS_TIMEOUT_MS = 500;

} // namespace

std::string web_status_query(const char *sock_path, const char *request)
{
    std::string answer;
    if (status_query(zeq_path(sock_path), request, &answer, STATUS_TIMEOUT_MS) != 0)
        return "null";
    if (answer.empty() || answer.front() != '{' || answer.back() != '}')
        return "null";
    return answer;
}

std::string web_status_json(bool texts)
{
    const char *req = texts ? STATUS_REQ_TEXTS : STATUS_REQ_STATUS;
    std::string j = "{\"agent\":" + web_status_query(STATUS_SOCK_SIP, req);
    j += ",\"ata\":" + web_status_query(STATUS_SOCK_ATA, req);
    j += ",\"time\":" + std::to_string(static_cast<long long>(time(nullptr))) + "}";
    return j;
}
