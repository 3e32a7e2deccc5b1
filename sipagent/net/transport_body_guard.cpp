// Multipart bodies the message parser cannot take without losing memory: a
// part whose headers name its Content-Type twice leaks the first one inside
// the library, so such a datagram is refused before it is parsed.
#include "net/transport_priv.h"

#include <cstring>
#include <strings.h>

namespace {

struct text_line {
    const char *p;
    size_t n;
};

// The next line of data[*pos..len): CRLF, LF and CR all end one.
bool next_line(const char *data, size_t len, size_t *pos, text_line *out)
{
    if (*pos >= len)
        return false;
    size_t start = *pos, i = start;
    while (i < len && data[i] != '\r' && data[i] != '\n')
        ++i;
    out->p = data + start;
    out->n = i - start;
    if (i < len)
        i += (data[i] == '\r' && i + 1 < len && data[i + 1] == '\n') ? 2 : 1;
    *pos = i;
    return true;
}

// The header name of a line (blanks before it and before the colon left
// out) equals name, ignoring case.
bool header_is(const text_line &l, const char *name)
{
    size_t i = 0;
    while (i < l.n && (l.p[i] == ' ' || l.p[i] == '\t'))
        ++i;
    const char *colon = static_cast<const char *>(memchr(l.p + i, ':', l.n - i));
    if (!colon)
        return false;
    size_t end = static_cast<size_t>(colon - l.p);
    while (end > i && (l.p[end - 1] == ' ' || l.p[end - 1] == '\t'))
        --end;
    size_t want = strlen(name);
    return end - i == want && strncasecmp(l.p + i, name, want) == 0;
}

// word: lower-case letters. Only where its first letter stands is the rest
// compared (a header line is read once, not compared at every byte).
bool contains_nocase(const text_line &l, const char *word)
{
    size_t want = strlen(word);
    const unsigned char first = static_cast<unsigned char>(word[0]);
    for (size_t i = 0; i + want <= l.n; ++i)
        if ((static_cast<unsigned char>(l.p[i]) | 0x20) == first &&
            strncasecmp(l.p + i, word, want) == 0)
            return true;
    return false;
}

} // namespace

bool transport_body_refused(const char *data, size_t len)
{
    size_t pos = 0;
    text_line l{};
    bool multipart = false;
    while (next_line(data, len, &pos, &l) && l.n > 0)
        multipart = multipart || contains_nocase(l, "multipart");
    if (!multipart)
        return false;
    // Two Content-Type lines with no empty line between them: one header
    // block naming it twice, wherever the parser takes the parts to start.
    int seen = 0;
    while (next_line(data, len, &pos, &l)) {
        if (l.n == 0)
            seen = 0;
        else if (header_is(l, "content-type") && ++seen > 1)
            return true;
    }
    return false;
}
