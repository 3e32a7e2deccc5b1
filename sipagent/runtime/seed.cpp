// Start-up seeding of the process's random() sequence: the relay's random
// local port and the other draws of random() differ from one start to the
// next.
#include "runtime/seed.h"

#include "runtime/log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

void seed_process_random()
{
    unsigned seed = 0;
    ssize_t n;
    do {
        n = getrandom(&seed, sizeof seed, GRND_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof seed)) {
        LOG_WARN("no random source: random() seeded from the clock");
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        seed = static_cast<unsigned>(ts.tv_sec) ^ static_cast<unsigned>(ts.tv_nsec) ^
               (static_cast<unsigned>(getpid()) << 16);
    }
    srandom(seed);
}
