// zeqctl status, calls, sms and watch.
#include "zeqctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Runs the status, calls, sms and watch subcommands. The first three share show, which fetches
// once, prints tables or raw JSON and returns 1 if neither program answered. watch instead polls
// in a loop and prints only when the rendered status differs from the last one drawn.
bool has_flag(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], flag))
            return true;
    return false;
}

// Both answers as they came, in one object.
std::string as_json(const zeqctl_state &st)
{
    // Raw answers are pasted in unparsed; null stands in for a missing one, as in
    // {"sipagent":null,"ata":...}.
    return "{\"sipagent\":" + (st.raw_sip.empty() ? std::string("null") : st.raw_sip) +
           ",\"ata\":" + (st.raw_ata.empty() ? std::string("null") : st.raw_ata) + "}\n";
}

int show(int argc, char **argv, bool texts, std::string (*render)(const zeqctl_state &, bool))
{
    zeqctl_state st;
    bool any = zeqctl_fetch(texts, &st);
    std::string text = has_flag(argc, argv, "--json") ? as_json(st) : render(st, texts);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!any)
        std::fprintf(stderr, "zeqctl: neither sipagent (%s) nor ata (%s) answered\n", st.err_sip.c_str(),
                     st.err_ata.c_str());
    return any ? 0 : 1;
}

// Adapters to the signature show expects; zeqctl_render_sms already has it.
std::string status_text(const zeqctl_state &st, bool) { return zeqctl_render_status(st); }
std::string calls_text(const zeqctl_state &st, bool) { return zeqctl_render_calls(st); }

long option(int argc, char **argv, const char *name, long dflt)
{
    // Stops one short of the end, so a name given last, without a value, yields the default.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name))
            return std::strtol(argv[i + 1], nullptr, 10);
    return dflt;
}

} // namespace

int zeqctl_status(int argc, char **argv) { return show(argc, argv, false, status_text); }

int zeqctl_calls(int argc, char **argv) { return show(argc, argv, false, calls_text); }

int zeqctl_sms(int argc, char **argv)
{
    return show(argc, argv, has_flag(argc, argv, "--text"), zeqctl_render_sms);
}

int zeqctl_watch(int argc, char **argv)
{
    long interval = option(argc, argv, "--interval", 500);
    long count = option(argc, argv, "--count", -1); // redraws before leaving; -1 for ever
    if (interval < 50)
        interval = 50;
    std::string last;
    // Counts redraws, not polls: with --count 3 it runs until the third drawing. The first pass
    // draws because the rendered text is never empty.
    for (long drawn = 0; count < 0 || drawn < count;) {
        zeqctl_state st;
        zeqctl_fetch(false, &st);
        std::string text = zeqctl_render_status(st);
        if (text != last) {
            std::string screen = (isatty(1) ? "\x1b[H\x1b[2J" : "") + text;
            if (!isatty(1))
                screen += "--\n";
            std::fwrite(screen.data(), 1, screen.size(), stdout);
            // Output to a pipe is block-buffered, so without the flush a reader would see changes
            // late.
            std::fflush(stdout);
            last = std::move(text);
            ++drawn;
        }
        usleep(static_cast<useconds_t>(interval) * 1000);
    }
    return 0;
}
