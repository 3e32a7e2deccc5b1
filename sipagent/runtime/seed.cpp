// The process's random numbers: one generator seeded from getrandom, and
// random() seeded alongside it.
#include "runtime/seed.h"

#include "runtime/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int KEY_WORDS = 8;
constexpr int BLOCK_WORDS = 16;

struct generator {
    uint32_t key[KEY_WORDS] = {};
    uint32_t counter = 0;
    uint32_t out[BLOCK_WORDS - KEY_WORDS] = {};
    int left = 0; // words of out not yet drawn (taken from the end)
    bool seeded = false;
    bool fork_hook = false;
};

generator g;

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(uint32_t *x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

// One ChaCha20 block of the current key and counter (nonce zero).
void chacha_block(uint32_t out[BLOCK_WORDS])
{
    static constexpr uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    uint32_t in[BLOCK_WORDS];
    memcpy(in, sigma, sizeof sigma);
    memcpy(in + 4, g.key, sizeof g.key);
    in[12] = g.counter++;
    in[13] = in[14] = in[15] = 0;
    uint32_t x[BLOCK_WORDS];
    memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < BLOCK_WORDS; ++i)
        out[i] = x[i] + in[i];
}

// The kernel's random bytes: getrandom, else the device.
bool read_entropy(void *buf, size_t n)
{
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    if (got == n)
        return true;
    // getrandom missing (very old kernel): the same source through the device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t r = read(fd, p, n);
    close(fd);
    return r == static_cast<ssize_t>(n);
}

void after_fork_in_child() { g.seeded = false; }

// Seeds the generator and random(); false when no random source answered.
bool seed_all()
{
    uint32_t fresh[KEY_WORDS + 1];
    if (!read_entropy(fresh, sizeof fresh))
        return false;
    memcpy(g.key, fresh, sizeof g.key);
    g.counter = 0;
    g.left = 0;
    g.seeded = true;
    srandom(fresh[KEY_WORDS]);
    memset(fresh, 0, sizeof fresh);
    if (!g.fork_hook)
        g.fork_hook = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
    return true;
}

void ensure_seeded()
{
    if (g.seeded || seed_all())
        return;
    LOG_ERR("no random source");
    abort(); // guessable tags would let anyone forge answers
}

// Half of each block is the next key: a state read later does not give
// back what was drawn before.
void refill()
{
    uint32_t block[BLOCK_WORDS];
    chacha_block(block);
    memcpy(g.key, block, sizeof g.key);
    memcpy(g.out, block + KEY_WORDS, sizeof g.out);
    memset(block, 0, sizeof block);
    g.left = BLOCK_WORDS - KEY_WORDS;
}

} // namespace

void seed_process_random()
{
    if (seed_all())
        return;
    LOG_WARN("no random source: random() seeded from the clock");
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    srandom(static_cast<unsigned>(ts.tv_sec) ^ static_cast<unsigned>(ts.tv_nsec) ^
            (static_cast<unsigned>(getpid()) << 16));
}

uint32_t process_random32()
{
    ensure_seeded();
    if (g.left == 0)
        refill();
    uint32_t v = g.out[--g.left];
    g.out[g.left] = 0;
    return v;
}

void process_random_bytes(void *out, size_t n)
{
    auto *p = static_cast<unsigned char *>(out);
    while (n > 0) {
        uint32_t v = process_random32();
        size_t k = n < sizeof v ? n : sizeof v;
        memcpy(p, &v, k);
        p += k;
        n -= k;
    }
}
