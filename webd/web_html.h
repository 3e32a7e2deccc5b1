// HTML of the page: escaping of every value shown and the frame every page
// shares (header, navigation, the session's CSRF token for the scripts).
#pragma once

#include <string>
#include <string_view>

// text with &, <, >, " and ' replaced by entities; control characters other
// than tab and line feed are dropped. Safe in element content and in quoted
// attribute values.
std::string html_escape(std::string_view text);

// The page around body: title, navigation (active names the current page:
// "dashboard", "calls", "sms", "settings"), a log-out button and the CSRF
// token in <meta name="csrf">. An empty csrf makes the bare frame of the
// login page (no navigation).
std::string html_page(std::string_view title, std::string_view active, std::string_view csrf,
                      std::string_view body);
