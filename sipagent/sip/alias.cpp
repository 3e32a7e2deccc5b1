// The account record: creation, destruction and comparison.
#include "sip/alias.h"

#include "media/sdp_oa.h"
#include "sip/contact.h"

#include <cstring>
#include <new>

int alias_init(alias *a, obj *parent)
{
    if (!a)
        return -1;
    *a = alias{};
    obj_init(&a->hdr, "alias", parent, OBJ_INIT, alias_destroy);
    klist_init(&a->contacts, KLIST_UNORDERED, contact_destroy, contact_cmp);
    return 0;
}

alias *alias_create(obj *parent)
{
    auto *a = obj_new<alias>(alias_init, parent);
    if (!a)
        return nullptr;
    return a;
}

void alias_destroy(void *p)
{
    auto *a = static_cast<alias *>(p);
    if (!a)
        return;
    klist_destroy(&a->contacts);
    a->cur_contact = nullptr;
    media_caps_destroy(a->media_ctx);
    a->media_ctx = nullptr;
    obj_free(a);
}

int alias_cmp(const void *item, const void *digits)
{
    auto *a = static_cast<const alias *>(item);
    if (!a || !digits)
        return -1;
    auto *self = const_cast<alias *>(a);
    return klist_search(&self->contacts, digits) ? 0 : -1;
}

int alias_id_cmp(const void *item, const void *id)
{
    auto *a = static_cast<const alias *>(item);
    if (!a || !id)
        return -1;
    int want = *static_cast<const int *>(id);
    return a->id == want ? 0 : (a->id < want ? -1 : 1);
}

int alias_add_contact(alias *a, contact *c)
{
    if (!a || !c)
        return -1;
    if (klist_search(&a->contacts, c->dial_digits.c_str()) ||
        klist_search_ex(&a->contacts, &c->index, contact_id_cmp))
        return -2;
    if (klist_push_back(&a->contacts, c) < 0)
        return -1;
    c->hdr.parent = &a->hdr;
    if (!a->cur_contact)
        a->cur_contact = c;
    return 0;
}

contact *alias_get_contact_by_id(alias *a, int index)
{
    if (!a)
        return nullptr;
    return static_cast<contact *>(klist_search_ex(&a->contacts, &index, contact_id_cmp));
}
