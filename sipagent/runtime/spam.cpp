// The spam pattern: compiled once and matched against received datagrams.
#include "runtime/spam.h"

#include "runtime/globals.h"
#include "runtime/log.h"

const char *const gs_spam_pattern =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn]"
    "[Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Cc][Aa][Nn][Cc][Ee][Ll].*[Uu]"
    "[Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|"
    "[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2";

regex_t gt_regex;

namespace {
bool compiled = false;
}

int spam_compile()
{
    if (compiled) {
        regfree(&gt_regex);
        compiled = false;
    }
    // Without REG_NEWLINE "." also matches line ends, so the pattern spans
    // header lines.
    if (regcomp(&gt_regex, gs_spam_pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        LOG_ERR("compile spam pattern error");
        gi_spam_filter = 0;
        return -1;
    }
    compiled = true;
    return 0;
}

int spam_match(const char *text)
{
    if (!compiled || !text)
        return 0;
    return regexec(&gt_regex, text, 0, nullptr, 0) == 0 ? 1 : 0;
}
