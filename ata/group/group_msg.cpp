// The group datagrams' text framing: packing an event, reading a message
// within its datagram and its attributes.
#include "group/group_msg.h"

#include "core/atalog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

bool is_attr_name_char(unsigned char c) { return is_name_char(c) || c == ' ' || c == '\t'; }

// Copies at most size - 1 characters of src[0, n) into dst.
void copy_cut(char *dst, size_t size, const char *src, size_t n)
{
    if (n > size - 1)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Content-Length as a count of bytes (as atoi reads it; below 0 is 0).
long content_length(const char *v)
{
    long n = std::strtol(v, nullptr, 10);
    return n < 0 ? 0 : n;
}

} // namespace

int pack_event(char *buf, size_t size, const char *name, const char *body)
{
    if (!buf || size == 0 || !name || !body)
        return -1;
    int n = std::snprintf(buf, size, "%s %s ui/1.0\n%s\n\n", name, name, body);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

void conn_reader_load(conn_reader *r, const char *data, size_t n)
{
    if (n > sizeof r->buf)
        n = sizeof r->buf;
    std::memcpy(r->buf, data, n);
    r->left = n;
    r->pos = 0;
}

int conn_readchar(conn_reader *r)
{
    // A message ends with its datagram: a following datagram is a message of
    // its own, read by the next callback.
    if (!r || r->left == 0)
        return -1;
    r->left--;
    return static_cast<unsigned char>(r->buf[r->pos++]);
}

int conn_readline(conn_reader *r, char *buf, size_t size)
{
    if (!r || !buf || size == 0)
        return -1;
    if (r->left == 0)
        return -1;
    size_t n = 0;
    int c;
    while ((c = conn_readchar(r)) >= 0 && c != '\n')
        if (n < size - 1)
            buf[n++] = static_cast<char>(c);
    if (c == '\n' && n > 0 && buf[n - 1] == '\r')
        --n;
    buf[n] = '\0';
    return static_cast<int>(n);
}

size_t conn_read(conn_reader *r, char *buf, size_t length)
{
    if (!r || !buf)
        return 0;
    size_t n = length < r->left ? length : r->left;
    std::memcpy(buf, r->buf + r->pos, n);
    r->pos += n;
    r->left -= n;
    return n;
}

int parse_attr(const char *line, uimsg_attr *slot)
{
    if (!line || !slot)
        return -1;
    std::memset(slot, 0, sizeof *slot);
    size_t len = std::strlen(line);
    size_t n = 0;
    while (n < len && is_attr_name_char(static_cast<unsigned char>(line[n])))
        ++n;
    copy_cut(slot->name, sizeof slot->name, line, n);
    // The two characters after the name: ": " in the normal form. The line
    // may end inside them; the value then is empty.
    char first = n < len ? line[n] : '\0';
    char second = n + 1 < len ? line[n + 1] : '\0';
    if (first != ':' && second != ' ')
        return -1;
    size_t skip = n + 2 <= len ? n + 2 : len;
    copy_cut(slot->value, sizeof slot->value, line + skip, len - skip);
    return 0;
}

int receive_and_parse_uimsg(conn_reader *r, uimsg *msg)
{
    if (!r || !msg)
        return -1;
    std::memset(msg, 0, sizeof *msg);
    char line[UIMSG_LINE_MAX + 1];
    int n = conn_readline(r, line, sizeof line);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;
    ATA_LOG(4, "msg line: \"%s\"", uimsg_log_text(line).c_str());
    size_t k = 0;
    while (line[k] && is_name_char(static_cast<unsigned char>(line[k])))
        ++k;
    copy_cut(msg->name, sizeof msg->name, line, k);

    while (msg->header_count < UIMSG_HEADERS) {
        n = conn_readline(r, line, sizeof line);
        if (n <= 0)
            break;
        ATA_LOG(4, "header line: \"%s\"", uimsg_log_text(line).c_str());
        uimsg_attr *slot = &msg->headers[msg->header_count];
        if (parse_attr(line, slot) < 0) {
            ATA_LOG(4, "invalid attribute line: %s", uimsg_log_text(line).c_str());
            return -1;
        }
        msg->header_count++;
        if (strcasecmp(slot->name, "Content-Length") == 0) {
            long len = content_length(slot->value);
            msg->body_len = len > static_cast<long>(UIMSG_DATAGRAM_MAX) ? UIMSG_DATAGRAM_MAX : static_cast<int>(len);
        }
    }
    // The body can only be what the datagram still holds.
    if (static_cast<size_t>(msg->body_len) > r->left)
        msg->body_len = static_cast<int>(r->left);
    if (msg->body_len >= 1) {
        msg->body = static_cast<char *>(std::calloc(static_cast<size_t>(msg->body_len) + 2, 1));
        if (!msg->body) {
            ATA_LOG(1, "SYS ERROR: %m");
            return -1;
        }
        conn_read(r, msg->body, static_cast<size_t>(msg->body_len));
        ATA_LOG(4, "\n%s", uimsg_log_text(msg->body).c_str());
    }
    return 1;
}

void uimsg_free(uimsg *msg)
{
    if (!msg)
        return;
    std::free(msg->body);
    msg->body = nullptr;
    msg->body_len = 0;
}

const char *uimsg_header(const uimsg *msg, const char *prefix)
{
    if (!msg || !prefix)
        return nullptr;
    size_t n = std::strlen(prefix);
    const char *found = nullptr;
    for (int i = 0; i < msg->header_count; ++i)
        if (strncasecmp(msg->headers[i].name, prefix, n) == 0)
            found = msg->headers[i].value;
    return found;
}

std::string uimsg_log_text(const char *text)
{
    std::string out = text ? text : "";
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}
