// The status socket of a program: a listening AF_UNIX stream socket (mode
// 0600) and its clients, each with a bounded request buffer and at most one
// answer in flight. The server never blocks: descriptors are non-blocking,
// an answer the client does not take goes out as the socket accepts it, and
// a client that stalls, idles or floods is closed. It is driven by the
// program's own loop through the hooks below, so it fits both main loops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the answer to one request line (without its line end).
using status_answer_fn = void (*)(void *ctx, const std::string &request, std::string *answer);

// What the loop is asked to do with a descriptor of the server.
enum status_fd_op {
    STATUS_FD_ADD = 1,    // watch it for reading; call status_server_readable
    STATUS_FD_REMOVE = 2, // stop watching it (the server closes it afterwards)
    STATUS_FD_WRITE = 3,  // an answer waits: call status_server_writable when it can take more
};
using status_fd_fn = void (*)(void *ctx, int fd, status_fd_op op);

struct status_client {
    int fd = -1;
    std::string in;       // request bytes not yet answered (at most STATUS_REQ_MAX)
    std::string out;      // answer bytes not yet written
    int64_t active_ms = 0; // last complete request or accept
    int64_t out_ms = 0;    // when the answer in out was made
};

struct status_server {
    int fd = -1;
    std::string path;
    status_answer_fn answer = nullptr;
    status_fd_fn watch = nullptr;
    void *ctx = nullptr;
    std::vector<status_client> clients;
};

// Binds path (a stale socket there is replaced; any other file is left
// alone and the call fails), mode 0600, and asks watch to add it. 0 or -1.
int status_server_open(status_server *s, const std::string &path, status_answer_fn answer,
                       status_fd_fn watch, void *ctx);
// Closes every client and the socket and removes its file.
void status_server_close(status_server *s);
// The descriptor fd (the listening one or a client's) is readable.
void status_server_readable(status_server *s, int fd, int64_t now_ms);
// The client fd may take more of its answer.
void status_server_writable(status_server *s, int fd, int64_t now_ms);
// Writes what waits on every client and closes those idle or stalled too
// long; the loop calls it now and then (every second, and more often while
// status_server_pending).
void status_server_sweep(status_server *s, int64_t now_ms);
// True while some answer waits to be written.
bool status_server_pending(const status_server *s);
