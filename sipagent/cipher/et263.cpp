// The et263 signalling cipher: the byte permutation of each type.
#include "cipher/et263.h"

#include "runtime/globals.h"
#include "runtime/log.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

std::unique_ptr<encryptent> g_encryptent;
bool g_tried = false;

void reverse_bytes(unsigned char *d, int n) { std::reverse(d, d + n); }

void reverse_units(unsigned char *d, int n)
{
    for (int a = 0, b = n - 2; a < b; a += 2, b -= 2) {
        std::swap(d[a], d[b]);
        std::swap(d[a + 1], d[b + 1]);
    }
}

void swap_pairs(unsigned char *d, int n)
{
    for (int k = 0; k + 1 < n; k += 2)
        std::swap(d[k], d[k + 1]);
}

void swap_halves(unsigned char *d, int n)
{
    for (int k = 0; k + 3 < n; k += 4) {
        std::swap(d[k], d[k + 2]);
        std::swap(d[k + 1], d[k + 3]);
    }
}

encryptent *make(int type, int group, void (*fn)(unsigned char *, int))
{
    auto *e = new (std::nothrow) encryptent;
    if (!e)
        return nullptr;
    e->type = type;
    e->group = group;
    e->apply = fn;
    return e;
}

} // namespace

encryptent *create_convert_8() { return make(2, 2, reverse_bytes); }
encryptent *create_convert_16() { return make(1, 4, reverse_units); }
encryptent *create_parity_exchange_8() { return make(4, 2, swap_pairs); }
encryptent *create_parity_exchange_16() { return make(3, 4, swap_halves); }

int et263_crypt(unsigned char *data, int len)
{
    if (!g_tried) {
        g_tried = true;
        switch (gi_et263_crypt_t) {
        case 2: g_encryptent.reset(create_convert_8()); break;
        case 3: g_encryptent.reset(create_parity_exchange_16()); break;
        case 4: g_encryptent.reset(create_parity_exchange_8()); break;
        default: g_encryptent.reset(create_convert_16()); break;
        }
        if (!g_encryptent)
            LOG_ERR("SYS ERROR: et263 transform not created");
    }
    encryptent *e = g_encryptent.get();
    if (!e || !data || len <= 0)
        return -1;
    int n = std::min(len, static_cast<int>(gi_et263_crypt_l));
    n -= n % e->group;
    if (n < e->group)
        return -1;
    e->apply(data, n);
    return 0;
}

void et263_reset()
{
    g_encryptent.reset();
    g_tried = false;
}
