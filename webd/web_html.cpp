// Escaping and the page frame.
#include "web_html.h"

#include "web_pages.h"

namespace {

struct nav_item {
    const char *name;
    const char *path;
    const char *label;
};

constexpr nav_item NAV[] = {
    {"dashboard", "/", "Dashboard"},
    {"calls", "/calls", "Calls"},
    {"sms", "/sms", "SMS"},
    {"settings", "/settings", "Settings"},
};

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                break;
            if (c == 0x7f)
                break;
            out += c;
        }
    }
    return out;
}

std::string html_page(std::string_view title, std::string_view active, std::string_view csrf,
                      std::string_view body)
{
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    h += "<title>" + html_escape(title) + " - ZEQ</title>";
    if (!csrf.empty()) {
        h += "<meta name=\"csrf\" content=\"" + html_escape(csrf) + "\">";
        h += "<link rel=\"stylesheet\" href=\"/app.css\"><script src=\"/app.js\" defer></script>";
    }
    h += "</head><body data-page=\"" + html_escape(active) + "\">";
    h += "<header><span class=\"brand\">ZEQ</span>";
    if (!csrf.empty()) {
        h += "<nav>";
        for (const nav_item &n : NAV) {
            h += "<a href=\"";
            h += n.path;
            h += active == n.name ? "\" class=\"active\">" : "\">";
            h += n.label;
            h += "</a>";
        }
        h += "</nav><form method=\"post\" action=\"/logout\" class=\"logout\">" + web_csrf_field(csrf) +
             "<button type=\"submit\">Log out</button></form>";
    }
    h += "</header><main>";
    h += body;
    h += "</main></body></html>\n";
    return h;
}
