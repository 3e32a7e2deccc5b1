// Dial plans of the channels and the digit map.
//
// A plan is a text of rules separated by "|"; a rule is "pattern:action" or
// an action alone. Patterns: "x"/"X" any one character, "[...]" one of a set
// (characters and ranges "a-b"), "." and "T" end the pattern (more digits /
// a time-out). Actions: keep-prefix K, "-" strip-prefix S, "+" add-prefix A;
// "x..." erases the number; "star_cmd" marks a local star command.
#pragma once

#include <cstddef>
#include <string>

struct fxo_channel;

constexpr size_t DIAL_PLAN_MAX = 8192; // digit map and joined plans, with the NUL
constexpr size_t DIAL_PLAN_TEXT_MAX = 255; // one plan text of the store
constexpr size_t DIAL_MAP_FILE_MAX = 4095; // bytes read from the digit map file

// Reads "/tmp/digit_map" once at start-up. The file must be a regular file
// of our own user; anything else is left unread (logged).
void load_digit_map();
// Clears the loaded digit map (start-up and tests).
void clear_digit_map();
// 1 when the loaded digit map is in use ("USE_LOADED_DIGIT_MAP" "1").
int use_load_digit_map();
// The converted digit map ("" when none was loaded).
const char *loaded_digit_map();

// Converts the text of a digit map file: "prefix,count" lines become
// "0prefix" + count "x" + ":|"; other lines are copied as they are.
std::string parse_dial_plan(const char *text, size_t length);

// The plans of a channel (line_index = channel number) into buffer
// (DIAL_PLAN_MAX bytes).
void get_voip_dial_plan(int line_index, char *buffer);
void get_pstn_dial_plan(int line_index, char *buffer);
// Rules from the H323 settings (only with "ENDPOINT_TYPE" "H323").
void get_default_dial_plan(int line_index, char *buffer);
// The channel's plan followed by the loaded digit map, one "|" between them
// (the order and the separator the completeness check and the rewrite
// share); at most DIAL_PLAN_MAX - 1 characters.
std::string dial_plan_with_map(const char *plan);

// 0 not complete, 1 complete, 2 complete and open-ended. Keeps the channel's
// best prefix, matched rule, replacement and exact-match flag across keys.
int match_dial_rule(fxo_channel *channel, const char *digits, int voip);
// Rewrites digits in place (a buffer of at least 128 bytes; the result is
// cut at 127 characters); 0 rewritten or accepted, 2 star command, -1 no
// rule applies.
int dial_plan_matching(char *digits, const char *plan, const char *replacement);

// The pattern tests (exposed for tests): 1 when digits may still grow into
// pattern's literal head; 0, 1 (complete) or 2 (complete, open-ended).
int dial_prefix_test(const char *digits, const char *pattern);
int dial_full_match(const char *digits, const char *pattern);
