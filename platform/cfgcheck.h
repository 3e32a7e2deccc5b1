// Rules of setting values that more than one program applies: the line
// controller and the agent when they read a setting, the web page before it
// writes one. A rule that says no here is what the program refuses (or
// replaces by its default) when it reads the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A phone number as the GSM module is given it: an optional "+" and 1 to
// 20 digits (it becomes part of an AT command).
bool cfg_phone_number_valid(const char *text);

// Longest number the GSM module is asked to dial, send to or forward to,
// and the longest SMS text (one message of the 7-bit alphabet).
constexpr size_t CFG_DIAL_NUMBER_MAX = 32;
constexpr size_t CFG_SMS_TEXT_MAX = 160;

// A number the GSM module dials: 1 to CFG_DIAL_NUMBER_MAX characters of
// digits, '*' and '#', with an optional leading '+' (it becomes part of
// "ATD%s;": nothing in it can end or chain the command).
bool cfg_dial_number_valid(const char *text);

// A decimal integer (optional "-", digits only, no blanks) within min..max.
bool cfg_int_valid(const char *text, long min, long max);

// text as exactly n bytes written as 2n hex digits (either case) into out.
// 0, -1 when the length is wrong, -2 when a character is not a hex digit.
int cfg_hex_decode(const char *text, uint8_t *out, size_t n);
// True when the n bytes are a permutation of 0..n-1 (n at most 256).
bool cfg_bytes_permutation(const uint8_t *bytes, size_t n);

// An IPv4 subnet of a list of allowed peers: net and mask in host order.
struct cfg_subnet {
    uint32_t net;
    uint32_t mask;
};
// Parses a list of addresses or a.b.c.d/n subnets separated by commas or
// blanks into out (an empty text: no rule); 0, or -1 when an item does not
// parse.
int cfg_parse_subnets(const char *text, std::vector<cfg_subnet> &out);

// The words of a list separated by white space, commas or semicolons.
std::vector<std::string> cfg_split_list(const char *text);

// A host name or IPv4 address with an optional ":port" (1..65535).
bool cfg_host_port_valid(const char *text);

// A dial plan as the line controller matches it: at most 255 characters of
// rules separated by "|", each "pattern:action" or a pattern alone; a
// pattern holds digits, "*", "#", "x"/"X", closed "[...]" sets of digits and
// ranges, "." and "T"; an action holds no blank or control character.
bool cfg_dial_plan_valid(const char *text);
