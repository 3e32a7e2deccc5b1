// Where a request came from, against the servers of an account.
#include "sip/incoming.h"

#include "runtime/app.h"
#include "sip/alias.h"
#include "sip/phone.h"
#include "runtime/addr.h"

#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <string>

namespace {

// Address of "host[:port]" (a name: as the resolver last saw it); 0: none.
in_addr_t address_of(phone *ph, const std::string &server)
{
    // 0 stands for no address, so a server that is not configured matches nothing.
    if (server.empty())
        return 0;
    std::string host = addr_host_part(server);
    in_addr a{};
    // A dotted IPv4 address is used directly, in network byte order; anything else is looked up as
    // a name.
    if (inet_pton(AF_INET, host.c_str(), &a) == 1)
        return a.s_addr;
    app *ap = app_of(ph);
    return ap ? resolver_lookup(&ap->resolver, host.c_str()) : 0;
}

} // namespace

bool request_from_account_server(phone *ph, const alias *a, const osip_message_t *req)
{
    if (!ph || !a || !req)
        return false;
    auto *via = static_cast<osip_via_t *>(osip_list_get(&req->vias, 0));
    if (!via || !via->host)
        return false;
    osip_generic_param_t *received = nullptr;
    osip_via_param_get_byname(via, const_cast<char *>("received"), &received);
    const char *src = received && received->gvalue ? received->gvalue : via->host;
    in_addr from{};
    // The source must be a dotted IPv4 address: a Via with only a host name is not resolved, and
    // the answer is false.
    if (inet_pton(AF_INET, src, &from) != 1)
        return false;
    for (const std::string *s : {&a->server, &a->proxy, &a->outbound_proxy}) {
        in_addr_t addr = address_of(ph, *s);
        if (addr != 0 && addr == from.s_addr)
            return true;
    }
    return false;
}
