// Route headers (outbound proxy, dialog route set), the Request-URI of
// in-dialog requests, Contact of responses and the remote tag of a dialog.
#include "sip/sipmsg_priv.h"

#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <osip2/osip_dialog.h>

static int add_front_route(osip_message_t *m, const std::string &proxy)
{
    osip_route_t *r = nullptr;
    std::string text = sipmsg_clean(sipmsg_fmt("<sip:%s;lr>", proxy.c_str()));
    if (osip_route_init(&r) != 0)
        return -1;
    if (osip_route_parse(r, text.c_str()) != 0) {
        osip_route_free(r);
        LOG_WARN("bad outbound proxy %s", text.c_str());
        return -1;
    }
    osip_list_add(&m->routes, r, 0);
    return 0;
}

int set_route_by_alias(osip_message_t *m, alias *a)
{
    if (!m || !a || a->outbound_proxy.empty())
        return 0;
    add_front_route(m, a->outbound_proxy);
    return 0;
}

// The account whose contacts hold these dial digits, in any group.
static alias *find_alias_by_user(phone *ph, const std::string &user)
{
    if (!ph || user.empty())
        return nullptr;
    for (auto *n = ph->groups.head; n; n = n->next) {
        auto *g = static_cast<group *>(n->item);
        if (auto *a = static_cast<alias *>(klist_search(&g->aliases, user.c_str())))
            return a;
    }
    return nullptr;
}

int set_route(osip_message_t *m, phone *ph, const osip_message_t *request)
{
    if (!m || !ph)
        return 0;
    alias *a = m->from ? find_alias_by_user(ph, uri_user(m->from->url)) : nullptr;
    if (!a && request)
        a = find_alias_by_user(ph, uri_user(request->req_uri));
    return set_route_by_alias(m, a);
}

int set_route2(osip_message_t *response, phone *ph, const osip_message_t *request)
{
    if (!response || !ph || !request)
        return 0;
    alias *a = find_alias_by_user(ph, uri_user(request->req_uri));
    if (!a) {
        LOG("no account for %s", uri_user(request->req_uri).c_str());
        return 0;
    }
    return set_route_by_alias(response, a);
}

int set_contact_by_alias(osip_message_t *m, alias *a)
{
    if (!m || !a || !a->cur_contact)
        return -1;
    phone *ph = sipmsg_phone_of(a);
    if (!ph)
        return -1;
    return sipmsg_add_contact(m, a->cur_contact->dial_digits, ph);
}

int set_contact(osip_message_t *m, group *g)
{
    if (!m || !g)
        return -1;
    return set_contact_by_alias(m, static_cast<alias *>(klist_first(&g->aliases)));
}

int request_fill_route_from_dialog(osip_message_t *m, const osip_dialog_t *d)
{
    if (!m || !d)
        return -1;
    // The library keeps the route set in request order for both sides
    // (reversed from the Record-Routes of the response when this side
    // called), so the clones go out in the order held.
    auto *set = const_cast<osip_list_t *>(&d->route_set);
    for (int i = 0; i < osip_list_size(set); i++) {
        auto *rr = static_cast<osip_record_route_t *>(osip_list_get(set, i));
        osip_route_t *r = nullptr;
        if (osip_from_clone(reinterpret_cast<osip_from_t *>(rr), &r) != 0)
            return -1;
        osip_list_add(&m->routes, r, -1);
    }
    return 0;
}

int request_fill_request_uri_from_dialog(alias *a, osip_message_t *m, const osip_dialog_t *d)
{
    if (!m || !d)
        return -1;
    const osip_uri_t *src = nullptr;
    if (d->remote_contact_uri && d->remote_contact_uri->url)
        src = d->remote_contact_uri->url;
    else if (d->remote_uri)
        src = d->remote_uri->url;
    if (!src)
        return -1;
    osip_uri_t *uri = nullptr;
    if (gi_ignore_contact && a) {
        std::string text =
            sipmsg_clean(sipmsg_fmt("sip:%s@%s", uri_user(src).c_str(), a->proxy.c_str()));
        if (osip_uri_init(&uri) != 0 || osip_uri_parse(uri, text.c_str()) != 0) {
            osip_uri_free(uri);
            return -1;
        }
    } else if (osip_uri_clone(src, &uri) != 0) {
        return -1;
    }
    osip_uri_free(m->req_uri);
    m->req_uri = uri;
    return 0;
}

int sipmsg_dialog_update_tag_as_uac(osip_dialog_t *d, const osip_message_t *response)
{
    if (!d || !response || !response->to)
        return -1;
    osip_generic_param_t *tag = nullptr;
    if (osip_ext_get_tag(response->to, &tag) != 0 || !tag || !tag->gvalue)
        return -1;
    osip_free(d->remote_tag);
    d->remote_tag = osip_strdup(tag->gvalue);
    if (d->remote_uri) {
        osip_generic_param_t *old = nullptr;
        if (osip_ext_get_tag(d->remote_uri, &old) == 0 && old) {
            osip_free(old->gvalue);
            old->gvalue = osip_strdup(tag->gvalue);
        } else {
            osip_to_set_tag(d->remote_uri, osip_strdup(tag->gvalue));
        }
    }
    return 0;
}

const char *get_dial_digits(alias *a)
{
    if (!a)
        return nullptr;
    auto *ct = static_cast<contact *>(klist_first(&a->contacts));
    return ct ? ct->dial_digits.c_str() : nullptr;
}

contact *get_contact_by_dial_digits(alias *a, const char *digits)
{
    if (!a)
        return nullptr;
    if (digits)
        if (auto *ct = static_cast<contact *>(klist_search(&a->contacts, digits)))
            return ct;
    return static_cast<contact *>(klist_first(&a->contacts));
}
