// zeqctl: the box's state in a terminal, from the status sockets of
// sipagent and ata.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// A subcommand: argv[0] is its name.
struct zeqctl_cmd {
    const char *name;
    const char *usage; // one line for the help text
    int (*run)(int argc, char **argv);
};

int zeqctl_status(int argc, char **argv);
int zeqctl_calls(int argc, char **argv);
int zeqctl_sms(int argc, char **argv);
int zeqctl_watch(int argc, char **argv);
int zeqctl_passwd(int argc, char **argv);

// Both programs' answers. raw holds each answer as it came ("" when the
// program did not answer, err then tells why); json the parsed form (null
// when it did not answer or did not parse).
struct zeqctl_state {
    std::string raw_sip, raw_ata;
    std::string err_sip, err_ata;
    nlohmann::json sip, ata;
};
// Asks both programs; false when neither answered.
bool zeqctl_fetch(bool texts, zeqctl_state *st);

// A table printed with columns as wide as their widest cell. Cells are
// made safe for a terminal (control characters shown as \xNN).
struct zeqctl_table {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> rows;
    void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    std::string render() const;
};

// A JSON value as table text: strings as they are, null as "-", numbers
// and booleans in JSON form.
std::string zeqctl_cell(const nlohmann::json &v);
// A time of day ("HH:MM:SS", local time) or "-".
std::string zeqctl_clock(const nlohmann::json &v);
// Seconds as "M:SS" or "H:MM:SS".
std::string zeqctl_duration(const nlohmann::json &v);

// The texts of the subcommands.
std::string zeqctl_render_status(const zeqctl_state &st);
std::string zeqctl_render_calls(const zeqctl_state &st);
std::string zeqctl_render_sms(const zeqctl_state &st, bool texts);
