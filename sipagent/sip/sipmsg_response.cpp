// Responses: status line and phrase, the request's dialog headers, Vias
// and Record-Routes; redirects for call forwarding.
#include "sip/sipmsg_priv.h"

#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/phone.h"

const reason_entry g_reason_map[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {183, "Ringing"},
    {200, "OK"},
    {202, "Accepted"},
    {302, "Moved Temporarily"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {408, "Request Timeout"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {503, "Service Unavailable"},
    {606, "Not Acceptable"},
};
const int g_reason_map_size = int(sizeof g_reason_map / sizeof g_reason_map[0]);

const char *get_reason(int code)
{
    for (const auto &e : g_reason_map)
        if (e.code == code)
            return e.phrase;
    return "Unknown";
}

// Clones every item of one header list into another, in order.
template <typename T, typename Clone>
static int copy_list(const osip_list_t *from, osip_list_t *to, Clone clone)
{
    auto *src = const_cast<osip_list_t *>(from);
    for (int i = 0; i < osip_list_size(src); i++) {
        T *copy = nullptr;
        if (clone(static_cast<T *>(osip_list_get(src, i)), &copy) != 0)
            return -1;
        osip_list_add(to, copy, -1);
    }
    return 0;
}

int sipmsg_copy_vias(const osip_list_t *from, osip_message_t *to)
{
    return copy_list<osip_via_t>(from, &to->vias, osip_via_clone);
}

int sipmsg_copy_routes(const osip_list_t *from, osip_list_t *to)
{
    return copy_list<osip_from_t>(from, to, osip_from_clone);
}

static int response_start(msg_guard &g, const osip_message_t *req, const phone *ph, int code)
{
    if (!req || !ph || !req->to || !req->from || !req->call_id || !req->cseq) {
        LOG_ERR("no request to answer");
        return -1;
    }
    if (osip_message_init(&g.m) != 0) {
        g.m = nullptr;
        LOG_ERR("cannot init message");
        return -1;
    }
    osip_message_t *m = g.m;
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, code);
    osip_message_set_reason_phrase(m, osip_strdup(get_reason(code)));
    if (osip_to_clone(req->to, &m->to) != 0 || osip_from_clone(req->from, &m->from) != 0 ||
        osip_call_id_clone(req->call_id, &m->call_id) != 0 ||
        osip_cseq_clone(req->cseq, &m->cseq) != 0 || sipmsg_copy_vias(&req->vias, m) < 0 ||
        sipmsg_add_user_agent(m, ph) < 0 || sipmsg_content_length_zero(m) < 0 ||
        sipmsg_copy_routes(&req->record_routes, &m->record_routes) < 0) {
        LOG_ERR("cannot build response %d", code);
        return -1;
    }
    return 0;
}

int build_response_msg(osip_message_t **msg, const osip_message_t *request, phone *ph, int code)
{
    if (!msg)
        return -1;
    msg_guard g;
    if (response_start(g, request, ph, code) < 0)
        return -1;
    set_route2(g.m, ph, request);
    *msg = g.release();
    return 0;
}

int build_3xx_msg(osip_message_t **msg, const osip_message_t *request, alias *a, int code)
{
    if (!msg || !a)
        return -1;
    phone *ph = sipmsg_phone_of(a);
    msg_guard g;
    if (response_start(g, request, ph, code) < 0)
        return -1;
    std::string target = sipmsg_fmt("<sip:%s@%s>", sipmsg_clean(a->forward_number).c_str(),
                                     sipmsg_clean(a->server).c_str());
    if (osip_message_set_contact(g.m, target.c_str()) != 0) {
        LOG_ERR("bad forward target %s", target.c_str());
        return -1;
    }
    set_route_by_alias(g.m, a);
    *msg = g.release();
    return 0;
}
