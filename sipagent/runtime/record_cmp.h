// Identity compare of list items: 0 for the same record, else -1 / 1 by address.
#pragma once

inline int record_cmp(const void *item, const void *key)
{
    if (item == key)
        return 0;
    return item < key ? -1 : 1;
}
