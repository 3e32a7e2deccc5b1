// The configuration store: reading, escaping, locked atomic writes and the
// factory defaults.
#include "syscfg.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct store_cache {
    bool loaded = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::map<std::string, const char *> values;
};

store_cache &cache()
{
    static store_cache c;
    return c;
}

// Interned value texts: never freed, so pointers handed out stay valid.
const char *intern(const std::string &s)
{
    static std::set<std::string> *pool = new std::set<std::string>();
    return pool->insert(s).first->c_str();
}

std::string escape(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

bool read_all(int fd, std::string &out)
{
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Parses store text into map; reports malformed lines when path is given.
void parse_text(const std::string &text, std::map<std::string, std::string> &out,
                const char *path)
{
    size_t pos = 0;
    int lineno = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        std::string key(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
        if (eq == std::string_view::npos || !syscfg_key_valid(key.c_str())) {
            if (path)
                std::fprintf(stderr, "syscfg: %s:%d: malformed line skipped\n", path, lineno);
            continue;
        }
        out[key] = unescape(line.substr(eq + 1));
    }
}

bool load_file(const std::string &path, std::map<std::string, std::string> &out, bool report,
               struct stat *st_out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && read_all(fd, text);
    close(fd);
    if (!ok)
        return false;
    if (st_out)
        *st_out = st;
    parse_text(text, out, report ? path.c_str() : nullptr);
    return true;
}

bool same_version(const store_cache &c, const struct stat &st)
{
    return c.loaded && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void refresh()
{
    store_cache &c = cache();
    std::string path = syscfg_file_path();
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        c.values.clear();
        c.loaded = true;
        c.size = -1;
        c.ino = 0;
        return;
    }
    if (same_version(c, st))
        return;
    std::map<std::string, std::string> m;
    struct stat got{};
    if (!load_file(path, m, true, &got))
        return; // keep what we had
    c.values.clear();
    for (auto &[k, v] : m)
        c.values[k] = intern(v);
    c.loaded = true;
    c.dev = got.st_dev;
    c.ino = got.st_ino;
    c.size = got.st_size;
    c.mtime = got.st_mtim;
}

int mkdirs_for(const std::string &file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    std::string dir = file.substr(0, slash);
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

bool write_fully(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Writes the whole map to the store file atomically. Caller holds the lock.
int write_store(const std::map<std::string, std::string> &m)
{
    std::string path = syscfg_file_path();
    std::string text;
    for (auto &[k, v] : m)
        text += k + "=" + escape(v) + "\n";
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    bool ok = fchmod(fd, 0600) == 0 && write_fully(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    int dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// Runs fn on the current file contents under the store lock and writes back.
template <typename Fn> int modify(Fn fn)
{
    std::string path = syscfg_file_path();
    if (mkdirs_for(path) != 0)
        return -1;
    std::string lock = path + ".lock";
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lfd < 0)
        return -1;
    while (flock(lfd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lfd);
            return -1;
        }
    }
    std::map<std::string, std::string> m;
    int rc = -1;
    if (load_file(path, m, false, nullptr)) {
        bool changed = fn(m);
        rc = changed ? write_store(m) : 0;
    }
    flock(lfd, LOCK_UN);
    close(lfd);
    return rc;
}

} // namespace

std::string syscfg_file_path() { return zeq_path(SYSCFG_FILE); }
std::string syscfg_defaults_path() { return zeq_path(SYSCFG_DEFAULTS); }

bool syscfg_key_valid(const char *key)
{
    if (!key || !*key || *key == '#')
        return false;
    size_t n = 0;
    for (const char *p = key; *p; ++p, ++n) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 0x7f || c == '=')
            return false;
    }
    return n <= 254;
}

const char *getsyscfg(const char *key)
{
    if (!key)
        return nullptr;
    refresh();
    auto &v = cache().values;
    auto it = v.find(key);
    return it == v.end() ? nullptr : it->second;
}

int setsyscfg(const char *key, const char *value)
{
    if (!syscfg_key_valid(key) || !value)
        return -1;
    return modify([&](std::map<std::string, std::string> &m) {
        auto it = m.find(key);
        if (it != m.end() && it->second == value)
            return false;
        m[key] = value;
        return true;
    });
}

int syscfg_unset(const char *key)
{
    if (!key)
        return -1;
    return modify([&](std::map<std::string, std::string> &m) { return m.erase(key) > 0; });
}

int syscfg_update(const std::map<std::string, std::string> &set, const std::vector<std::string> &unset)
{
    for (auto &[k, v] : set)
        if (!syscfg_key_valid(k.c_str()) || v.find('\0') != std::string::npos)
            return -1;
    return modify([&](std::map<std::string, std::string> &m) {
        bool changed = false;
        for (auto &[k, v] : set) {
            auto it = m.find(k);
            if (it == m.end() || it->second != v) {
                m[k] = v;
                changed = true;
            }
        }
        for (auto &k : unset)
            changed = m.erase(k) > 0 || changed;
        return changed;
    });
}

int syscfg_save()
{
    // Every set is already written and synced; make sure the file exists.
    bool exists = access(syscfg_file_path().c_str(), F_OK) == 0;
    return modify([&](std::map<std::string, std::string> &) { return !exists; });
}

int syscfg_reset()
{
    std::map<std::string, std::string> defaults;
    if (!load_file(syscfg_defaults_path(), defaults, true, nullptr))
        return -1;
    return modify([&](std::map<std::string, std::string> &m) {
        m = defaults;
        return true;
    });
}

std::map<std::string, std::string> syscfg_all()
{
    refresh();
    std::map<std::string, std::string> out;
    for (auto &[k, v] : cache().values)
        out[k] = v;
    return out;
}

void syscfg_invalidate() { cache().loaded = false; }
