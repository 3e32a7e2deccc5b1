// The identity record of an account: creation, destruction and comparison.
#include "sip/contact.h"

#include <osipparser2/osip_message.h>
#include <osip2/osip.h>

#include <new>

int contact_init(contact *c, obj *parent)
{
    if (!c)
        return -1;
    *c = contact{};
    obj_init(&c->hdr, "contact", parent, OBJ_INIT, contact_destroy);
    return 0;
}

contact *contact_create(obj *parent)
{
    auto *c = obj_new<contact>(contact_init, parent);
    if (!c)
        return nullptr;
    return c;
}

void contact_destroy(void *p)
{
    auto *c = static_cast<contact *>(p);
    if (!c)
        return;
    // The REGISTER transaction belongs to the transaction layer.
    c->reg_trans = nullptr;
    osip_from_free(c->saved_from);
    c->saved_from = nullptr;
    osip_www_authenticate_free(c->www_auth);
    osip_www_authenticate_free(c->proxy_auth);
    c->www_auth = c->proxy_auth = nullptr;
    osip_authorization_free(c->authorization);
    osip_authorization_free(c->proxy_authorization);
    c->authorization = c->proxy_authorization = nullptr;
    obj_free(c);
}

int contact_cmp(const void *item, const void *digits)
{
    auto *c = static_cast<const contact *>(item);
    if (!c || !digits)
        return -1;
    int r = c->dial_digits.compare(static_cast<const char *>(digits));
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
}

int contact_id_cmp(const void *item, const void *index)
{
    auto *c = static_cast<const contact *>(item);
    if (!c || !index)
        return -1;
    int want = *static_cast<const int *>(index);
    return c->index == want ? 0 : (c->index < want ? -1 : 1);
}
