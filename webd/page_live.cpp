// The pages of the box's live state: dashboard, call history and SMS. The
// server sends their frame; /app.js fills them from /api/status (as text,
// never as markup) and keeps them up to date without reloading.
#include "web_pages.h"

#include "web_html.h"
#include "web_sms.h"
#include "web_status.h"

namespace {

// Builds the bodies of the live pages, handles the SMS form and serves the status JSON. The
// dashboard and call history are constant frames with placeholders and empty table bodies, the
// same for every session. The SMS page is assembled per request, as it carries the session's CSRF
// field and may return the user's input. A posted form goes through page_sms_send to web_sms_send,
// and both outcomes end in the same sms_page.
constexpr const char *DASHBOARD =
    "<section><h2>GSM module</h2><dl class=\"facts\" id=\"gsm\">"
    "<dt>State</dt><dd id=\"gsm-state\">-</dd>"
    "<dt>Network</dt><dd id=\"gsm-reg\">-</dd>"
    "<dt>Signal</dt><dd id=\"gsm-signal\">-</dd>"
    "<dt>Model</dt><dd id=\"gsm-model\">-</dd>"
    "<dt>SIM forwarding</dt><dd id=\"gsm-fwd\">-</dd>"
    "<dt>GSM call</dt><dd id=\"gsm-call\">-</dd></dl></section>"
    "<section><h2>Calls in progress</h2><table id=\"calls\"><thead><tr><th>Line</th><th>Direction</th>"
    "<th>From</th><th>To</th><th>Name</th><th>State</th><th>Duration</th><th>Codec</th>"
    "<th>RTP out/in</th></tr></thead><tbody></tbody></table>"
    "<p class=\"none\" id=\"calls-none\">No call in progress.</p></section>"
    "<section><h2>Lines</h2><table id=\"lines\"><thead><tr><th>Line</th><th>Number</th>"
    "<th>Account</th><th>Server</th><th>Registration</th><th>Expires in</th><th>State</th>"
    "<th>Hook</th><th>Lamp</th></tr></thead><tbody></tbody></table></section>"
    "<p class=\"updated\">Updated <span id=\"updated\">never</span>"
    "<span id=\"offline\" class=\"warn\" hidden> - a program does not answer</span></p>";

// Separate tables because the columns differ: SIP calls have a line with From and To, GSM calls a
// channel and one number.
constexpr const char *CALLS =
    "<section><h2>SIP calls</h2><table id=\"sip-history\"><thead><tr><th>Start</th><th>Line</th>"
    "<th>Direction</th><th>From</th><th>To</th><th>Result</th><th>Duration</th></tr></thead>"
    "<tbody></tbody></table></section>"
    "<section><h2>GSM calls</h2><table id=\"gsm-history\"><thead><tr><th>Start</th><th>Channel</th>"
    "<th>Direction</th><th>Number</th><th>Result</th><th>Duration</th></tr></thead>"
    "<tbody></tbody></table></section>";

// Used for the empty form, the confirmation and the error. An empty message leaves out the result
// paragraph. All three strings can hold user input or text derived from it, so each passes through
// html_escape before it enters the markup.
std::string sms_page(const web_session *s, const std::string &message, const std::string &number,
                     const std::string &text)
{
    std::string b;
    if (!message.empty())
        b += "<p class=\"msg\" id=\"sms-result\">" + html_escape(message) + "</p>";
    b += "<section><h2>Send an SMS</h2><form method=\"post\" action=\"/sms\" class=\"stack\">";
    b += web_csrf_field(s->csrf);
    // The pattern allows an optional + and 1 to 20 digits. It only guides the browser;
    // web_sms_send does its own checking on the server.
    b += "<label>Number<input name=\"number\" id=\"sms-number\" inputmode=\"tel\" required "
         "pattern=\"\\+?[0-9]{1,20}\" value=\"" + html_escape(number) + "\"></label>";
    // Label and maxlength both take the limit from WEB_SMS_TEXT_MAX, the constant web_sms_send is
    // tested against, so a change to it reaches the form too.
    b += "<label>Text (at most " + std::to_string(WEB_SMS_TEXT_MAX) +
         " characters)<textarea name=\"text\" id=\"sms-text\" maxlength=\"" +
         std::to_string(WEB_SMS_TEXT_MAX) + "\" required>" + html_escape(text) + "</textarea></label>";
    b += "<button type=\"submit\" id=\"sms-send\">Send</button></form></section>";
    b += "<section><h2>Recent SMS</h2><table id=\"sms-list\"><thead><tr><th>Time</th><th></th>"
         "<th>Number</th><th>Text</th></tr></thead><tbody></tbody></table></section>";
    return b;
}

} // namespace

void page_dashboard(web_ctx *, const web_request &, web_reply *rp, const web_session *s)
{
    rp->body = html_page("Dashboard", "dashboard", s->csrf, DASHBOARD);
}

void page_calls(web_ctx *, const web_request &, web_reply *rp, const web_session *s)
{
    rp->body = html_page("Call history", "calls", s->csrf, CALLS);
}

void page_sms(web_ctx *, const web_request &, web_reply *rp, const web_session *s)
{
    rp->body = html_page("SMS", "sms", s->csrf, sms_page(s, "", "", ""));
}

void page_sms_send(web_ctx *, const web_request &rq, web_reply *rp, const web_session *s)
{
    // A field missing from the form reads as an empty string, which web_sms_send refuses for
    // number and text alike, so no separate check is needed.
    auto get = [&](const char *k) {
        auto it = rq.form.find(k);
        return it == rq.form.end() ? std::string() : it->second;
    };
    std::string number = get("number"), text = get("text");
    std::string error;
    // Success returns an empty form, so the text just sent is not left ready for a second click.
    if (web_sms_send(number, text, &error) == 0) {
        rp->body = html_page("SMS", "sms", s->csrf,
                             sms_page(s, "Sent to the GSM module for " + number + ".", "", ""));
        return;
    }
    // Every failure gives 400, including one where no controller reads the pipe. The number and
    // text are put back so the user can correct them and try again.
    rp->status = 400;
    rp->body = html_page("SMS", "sms", s->csrf, sms_page(s, error, number, text));
}

void api_status(web_ctx *, const web_request &rq, web_reply *rp, const web_session *)
{
    rp->type = "application/json";
    // Only the presence of the parameter counts, so "texts=0" asks for the texts as well.
    rp->body = web_status_json(rq.query.count("texts") > 0);
}
