// zeqctl passwd: the owner's password of the web page into the store, as a
// slow hash (webd/web_passwd.h).
//
//   zeqctl passwd            read the new password (twice, without echo, on a
//                            terminal; else one line of standard input)
//   zeqctl passwd --random   make a random password, store it, print it
//   zeqctl passwd --clear    remove it: the page then refuses every login
#include "zeqctl.h"

#include "syscfg.h"
#include "web_passwd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <sodium.h>

namespace {

// One line of standard input without its line end; echo off on a terminal.
bool read_line(const char *prompt, std::string *out)
{
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fputs(prompt, stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    out->clear();
    bool ok = false;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n') {
            ok = true;
            break;
        }
        if (out->size() <= WEB_PASSWD_MAX)
            out->push_back(char(c));
    }
    ok = ok || !out->empty();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputc('\n', stderr);
    }
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    return ok;
}

void wipe(std::string &s) { sodium_memzero(s.data(), s.size()); }

int store(std::string &pw)
{
    int rc = web_passwd_store(pw.c_str());
    wipe(pw);
    if (rc != 0) {
        std::fprintf(stderr, "zeqctl passwd: the password could not be stored\n");
        return 1;
    }
    return 0;
}

} // namespace

int zeqctl_passwd(int argc, char **argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--clear")) {
        if (syscfg_unset(WEB_PASSWD_KEY) != 0) {
            std::fprintf(stderr, "zeqctl passwd: the store could not be written\n");
            return 1;
        }
        std::fprintf(stderr, "zeqctl passwd: no owner's password: the web page refuses every login\n");
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--random")) {
        std::string pw = web_random_hex(8);
        if (pw.empty())
            return 1;
        std::string shown = pw;
        if (store(pw) != 0) {
            wipe(shown);
            return 1;
        }
        std::printf("%s\n", shown.c_str());
        wipe(shown);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: zeqctl passwd [--random | --clear]\n");
        return 2;
    }
    std::string pw, again;
    if (!read_line("New password: ", &pw)) {
        std::fprintf(stderr, "zeqctl passwd: no password given\n");
        return 1;
    }
    if (pw.size() < WEB_PASSWD_MIN || pw.size() > WEB_PASSWD_MAX) {
        wipe(pw);
        std::fprintf(stderr, "zeqctl passwd: the password must have %zu to %zu characters\n",
                     WEB_PASSWD_MIN, WEB_PASSWD_MAX);
        return 1;
    }
    if (isatty(STDIN_FILENO)) {
        bool same = read_line("Again: ", &again) && again == pw;
        wipe(again);
        if (!same) {
            wipe(pw);
            std::fprintf(stderr, "zeqctl passwd: the two passwords differ\n");
            return 1;
        }
    }
    return store(pw);
}
