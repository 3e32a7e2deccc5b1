// zeqctl: one subcommand per file; this table lists them.
#include "zeqctl.h"

#include <cstdio>
#include <cstring>

namespace {

// Chooses the subcommand whose name equals argv[1] and returns its result as the exit status. The
// same table feeds the help text, so a new entry here is both callable and listed.
constexpr zeqctl_cmd commands[] = {
    {"status", "status [--json]      lines, calls, GSM module, group (--json: the answers as they came)",
     zeqctl_status},
    {"calls", "calls [--json]       calls in progress and the last call records", zeqctl_calls},
    {"sms", "sms [--text] [--json] the last SMS in and out (--text: with their texts)", zeqctl_sms},
    {"watch", "watch [--interval MS] [--count N]  status, redrawn when it changes", zeqctl_watch},
    {"passwd", "passwd [--random | --clear]  set the web page's owner password (read from standard input)",
     zeqctl_passwd},
};

void usage(FILE *f)
{
    std::fprintf(f, "usage: zeqctl COMMAND [ARGS]\n");
    for (const auto &c : commands)
        std::fprintf(f, "  zeqctl %s\n", c.usage);
    std::fprintf(f, "The box's runtime root is taken from ZEQ_ROOT.\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Help that was asked for goes to stdout with status 0; a missing command is a usage error, on
    // stderr with status 2.
    if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // Arguments are shifted by one, so a subcommand finds its own name in argv[0] and its options
    // from argv[1].
    for (const auto &c : commands)
        if (!std::strcmp(argv[1], c.name))
            return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "zeqctl: unknown command %s\n", argv[1]);
    usage(stderr);
    return 2;
}
