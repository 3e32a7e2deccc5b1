// The box's key/value configuration store.
//
// Storage: a text file of KEY=VALUE lines at zeq_path(SYSCFG_FILE), mode
// 0600; factory defaults at zeq_path(SYSCFG_DEFAULTS) (same format) are what
// syscfg_reset restores. In values, backslash, CR and LF are written as
// "\\", "\r" and "\n". A line that is empty or starts with '#' is ignored; any
// other line without '=' or with an invalid key is reported once (with its
// line number) and skipped.
//
// Every write re-reads the file under an exclusive lock, applies the change
// and replaces the file atomically (temporary file, fsync, rename), so
// concurrent writers never lose each other's keys and a crash never leaves a
// torn store. Reads re-load the file when it changed on disk.
//
// Returned value pointers stay valid for the life of the process (values are
// interned and never freed), so callers may keep them.
#pragma once

#include <map>
#include <string>
#include <vector>

#define SYSCFG_FILE "/etc/zeq/syscfg.conf"
#define SYSCFG_DEFAULTS "/etc/zeq/syscfg.default"

// Value of key, or null when absent.
const char *getsyscfg(const char *key);
// Stores value under key; 0 on success, -1 on failure (invalid key, I/O).
int setsyscfg(const char *key, const char *value);
// Removes key; 0 when removed or absent, -1 on I/O failure.
int syscfg_unset(const char *key);
// Stores every key of set and removes every key of unset in one atomic
// write (all or nothing); 0, or -1 (an invalid key or value, I/O).
int syscfg_update(const std::map<std::string, std::string> &set, const std::vector<std::string> &unset);
// Makes stored values persistent (every set already is); 0 or -1.
int syscfg_save();
// Restores the factory defaults file (an empty store when there is none).
int syscfg_reset();

// A key is 1 to 254 characters of printable ASCII without '=', blanks or '#'
// at its start. Device facts ("@eth0_ip", "MAC0%-") are ordinary keys.
bool syscfg_key_valid(const char *key);

// Snapshot of the whole store (for the command-line tool and tests).
std::map<std::string, std::string> syscfg_all();

// Paths in use (already mapped under the runtime root).
std::string syscfg_file_path();
std::string syscfg_defaults_path();

// Forgets the in-process cache (tests); interned values stay valid.
void syscfg_invalidate();
