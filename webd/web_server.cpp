// libmicrohttpd glue: requests in, web_route, answers out.
#include "web_server.h"

#include "syscfg.h"
#include "web_log.h"
#include "web_settings.h"
#include "zeq_root.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t WEB_BODY_MAX = 64 * 1024;
constexpr unsigned WEB_CONN_MAX = 16;
constexpr unsigned WEB_CONN_TIMEOUT_S = 30;
constexpr size_t WEB_TLS_FILE_MAX = 64 * 1024;

struct pending {
    web_request rq;
    MHD_PostProcessor *post = nullptr;
    size_t body = 0;
    ~pending()
    {
        if (post)
            MHD_destroy_post_processor(post);
    }
};

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *m = static_cast<std::map<std::string, std::string> *>(cls);
    if (key && m->size() < 256)
        (*m)[key] = value ? value : "";
    return MHD_YES;
}

MHD_Result post_field(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                      const char *, const char *data, uint64_t, size_t size)
{
    auto *p = static_cast<pending *>(cls);
    if (!key || p->rq.form.size() >= 256)
        return MHD_YES;
    std::string &v = p->rq.form[key];
    if (v.size() + size <= WEB_BODY_MAX)
        v.append(data ? data : "", size);
    return MHD_YES;
}

std::string peer_text(MHD_Connection *c)
{
    const MHD_ConnectionInfo *ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!ci || !ci->client_addr)
        return "?";
    char buf[INET6_ADDRSTRLEN] = "?";
    const sockaddr *sa = ci->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, sizeof buf);
    return buf;
}

MHD_Result answer(MHD_Connection *c, const web_reply &rp)
{
    MHD_Response *r = MHD_create_response_from_buffer(rp.body.size(), const_cast<char *>(rp.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, rp.type.c_str());
    for (auto &[k, v] : web_security_headers(rp.style_nonce))
        MHD_add_response_header(r, k.c_str(), v.c_str());
    for (auto &[k, v] : rp.headers)
        MHD_add_response_header(r, k.c_str(), v.c_str());
    MHD_Result ret = MHD_queue_response(c, unsigned(rp.status), r);
    MHD_destroy_response(r);
    return ret;
}

MHD_Result on_request(void *cls, MHD_Connection *c, const char *url, const char *method,
                      const char *, const char *upload, size_t *upload_size, void **con_cls)
{
    auto *w = static_cast<webd *>(cls);
    auto *p = static_cast<pending *>(*con_cls);
    if (!p) {
        p = new pending;
        *con_cls = p;
        p->rq.method = method;
        p->rq.path = url;
        p->rq.peer = peer_text(c);
        MHD_get_connection_values(c, MHD_COOKIE_KIND, collect, &p->rq.cookies);
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &p->rq.query);
        if (p->rq.method == "POST")
            p->post = MHD_create_post_processor(c, 4096, post_field, p);
        return MHD_YES;
    }
    if (*upload_size) {
        p->body += *upload_size;
        if (p->body > WEB_BODY_MAX)
            p->rq.body_too_large = true;
        else if (p->post)
            MHD_post_process(p->post, upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    web_reply rp;
    web_route(&w->ctx, p->rq, &rp);
    return answer(c, rp); // for HEAD libmicrohttpd sends the headers only
}

void on_done(void *, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode)
{
    delete static_cast<pending *>(*con_cls);
    *con_cls = nullptr;
}

void on_mhd_log(void *, const char *fmt, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    size_t n = strlen(buf);
    while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
    WEB_LOG("libmicrohttpd: %s", buf);
}

int read_box_file(const char *box_path, std::string *out)
{
    std::string path = zeq_path(box_path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && out->size() <= WEB_TLS_FILE_MAX)
        out->append(buf, size_t(n));
    close(fd);
    return n < 0 || out->size() > WEB_TLS_FILE_MAX ? -1 : 0;
}

// The value of one of webd's keys when it passes the rule the settings
// page applies, else null (a value that does not pass is logged and the
// default is used).
const char *setting(const char *key)
{
    const char *v = getsyscfg(key);
    if (!v || !*v)
        return nullptr;
    int index = 0;
    const web_setting *s = web_setting_find(key, &index);
    if (s && !web_setting_check(*s, v).empty()) {
        WEB_LOG("%s: %s; the default is used", key, web_setting_check(*s, v).c_str());
        return nullptr;
    }
    return v;
}

} // namespace

std::vector<std::pair<std::string, std::string>> web_security_headers(const std::string &style_nonce)
{
    std::string style = style_nonce.empty() ? "'self'" : "'nonce-" + style_nonce + "'";
    return {
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src " + style +
                                        "; img-src 'self'; connect-src 'self'; form-action 'self'; "
                                        "frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
}

int webd_config_load(webd_config *cfg)
{
    *cfg = webd_config{};
    if (const char *v = setting("WEB_ADDR"))
        cfg->addr = v;
    if (const char *v = setting("WEB_PORT"))
        cfg->port = atoi(v);
    if (const char *v = setting("WEB_IDLE_S"))
        cfg->idle_s = atoi(v);
    // A certificate that is configured but cannot be used stops webd: it
    // never falls back to plain HTTP.
    const char *cert = getsyscfg("WEB_TLS_CERT"), *key = getsyscfg("WEB_TLS_KEY");
    cert = cert && *cert ? cert : nullptr;
    key = key && *key ? key : nullptr;
    if (cert || key) {
        if (!setting("WEB_TLS_CERT") || !setting("WEB_TLS_KEY") || read_box_file(cert, &cfg->cert_pem) != 0 ||
            read_box_file(key, &cfg->key_pem) != 0) {
            WEB_LOG("WEB_TLS_CERT and WEB_TLS_KEY must both name readable PEM files; not started");
            return -1;
        }
    }
    return 0;
}

int webd_start(webd *w, const webd_config &cfg)
{
    w->cfg = cfg;
    web_auth_init(&w->ctx.auth, cfg.idle_s, WEB_LOCK_S);
    w->ctx.tls = !cfg.cert_pem.empty();
    sockaddr_storage ss{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG;
    auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, cfg.addr.c_str(), &s4->sin_addr) == 1) {
        s4->sin_family = AF_INET;
        s4->sin_port = htons(uint16_t(cfg.port));
    } else if (inet_pton(AF_INET6, cfg.addr.c_str(), &s6->sin6_addr) == 1) {
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(uint16_t(cfg.port));
        flags |= MHD_USE_IPv6;
    } else {
        WEB_LOG("WEB_ADDR is not an IPv4 or IPv6 address");
        return -1;
    }
    if (w->ctx.tls)
        flags |= MHD_USE_TLS;
    MHD_OptionItem opts[] = {
        {MHD_OPTION_SOCK_ADDR, 0, &ss},
        {MHD_OPTION_CONNECTION_LIMIT, WEB_CONN_MAX, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, 8, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, WEB_CONN_TIMEOUT_S, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 128 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(on_done), nullptr},
        {MHD_OPTION_HTTPS_MEM_CERT, 0, w->ctx.tls ? const_cast<char *>(w->cfg.cert_pem.c_str()) : nullptr},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, w->ctx.tls ? const_cast<char *>(w->cfg.key_pem.c_str()) : nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    if (!w->ctx.tls) // the TLS options are refused without TLS
        opts[6] = {MHD_OPTION_END, 0, nullptr};
    w->daemon = MHD_start_daemon(flags, uint16_t(cfg.port), nullptr, nullptr, on_request, w,
                                 MHD_OPTION_EXTERNAL_LOGGER, on_mhd_log, nullptr, MHD_OPTION_ARRAY, opts,
                                 MHD_OPTION_END);
    if (!w->daemon) {
        WEB_LOG("cannot listen on %s port %d", cfg.addr.c_str(), cfg.port);
        return -1;
    }
    WEB_LOG("listening on %s://%s:%d/", w->ctx.tls ? "https" : "http", cfg.addr.c_str(), cfg.port);
    return 0;
}

void webd_stop(webd *w)
{
    if (w->daemon)
        MHD_stop_daemon(w->daemon);
    w->daemon = nullptr;
}
