// What an incoming INVITE (or re-INVITE, or answer) tells about its caller,
// read into the call record: the Remote-Party-ID display name, the
// P-Asserted-Identity user and name, and out-of-band DTMF.
#include "line/call_caller.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_tell.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The first 127 characters of a header's value ("" when absent); *present
// tells whether the header is there.
std::string header_head(osip_message_t *req, const char *name, bool *present)
{
    osip_header_t *h = nullptr;
    *present = osip_message_header_get_byname(req, name, 0, &h) >= 0 && h;
    if (!*present || !h->hvalue)
        return std::string();
    std::string v = h->hvalue;
    if (v.size() > 127)
        v.resize(127);
    return v;
}

} // namespace

void get_remote_party_id(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    bool present = false;
    std::string v = header_head(req, "Remote-Party-ID", &present);
    c->rpid_name.clear();
    size_t q = v.find('"');
    if (q == std::string::npos)
        return;
    size_t b = v.find_first_not_of(' ', q + 1);
    if (b == std::string::npos)
        return;
    size_t e = v.find('"', b);
    if (e == std::string::npos)
        return;
    c->rpid_name = v.substr(b, e - b);
}

void get_p_asserted_identity(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    bool present = false;
    std::string v = header_head(req, "P-Asserted-Identity", &present);
    if (!present)
        return;
    c->pai_user.clear();
    c->pai_name.clear();
    size_t s = v.find("<sip:");
    if (s != std::string::npos) {
        size_t b = v.find_first_not_of(' ', s + 5);
        size_t at = b == std::string::npos ? b : v.find('@', b);
        if (at != std::string::npos)
            c->pai_user = v.substr(b, at - b);
    }
    size_t q1 = v.find('"');
    size_t q2 = q1 == std::string::npos ? q1 : v.find('"', q1 + 1);
    if (q2 != std::string::npos)
        c->pai_name = v.substr(q1 + 1, q2 - q1 - 1);
}

void get_remote_party_outband_dtmf_type(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    osip_accept_t *accept = nullptr;
    if (osip_message_get_accept(req, 1, &accept) < 0 || !accept)
        return;
    if (accept->type && accept->subtype && strcasecmp(accept->type, "application") == 0 &&
        strcasecmp(accept->subtype, "dtmf-relay") == 0)
        c->remote_dtmf_type = 2;
    if (line *l = call_line(c))
        line_tell_outband_dtmf(l);
}

