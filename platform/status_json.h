// A small JSON writer for the programs' status answers: objects, arrays,
// strings, integers, booleans and null appended to one std::string.
//
// Strings are written as valid JSON whatever bytes they hold: quote,
// backslash and every control character are escaped, valid UTF-8 passes as
// it is, and a byte that does not start or continue a valid UTF-8 sequence
// (overlong forms, surrogates and code points past U+10FFFF included) is
// written as U+FFFD. Commas between members are put in by the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends text as a quoted JSON string.
void status_json_quote(std::string *out, std::string_view text);

struct status_json {
    std::string out;

    status_json &begin_obj(const char *key = nullptr);
    status_json &end_obj();
    status_json &begin_arr(const char *key = nullptr);
    status_json &end_arr();
    // A member (inside an object: key required) or an element (key null).
    status_json &str(const char *key, std::string_view value);
    status_json &str(const char *key, const char *value); // null: ""
    status_json &str(const char *key, const std::string &value) { return str(key, std::string_view(value)); }
    status_json &num(const char *key, long long value);
    status_json &boolean(const char *key, bool value);
    status_json &null(const char *key);
    // value < 0 is written as null (times and counters that are unknown).
    status_json &num_or_null(const char *key, long long value);

  private:
    void item(const char *key);
    std::vector<uint8_t> first_; // per open level: 1 until its first item
};
