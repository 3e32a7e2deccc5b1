// Actions of the line controller that reach beyond its own process: reboot
// of the box, restart of the media gateway, factory reset of the store.
// Each is a setting of the configuration store whose default is what the box
// itself does; tests store a harmless form. Every path involved is a box path
// mapped under the runtime root (ZEQ_ROOT), so in a private root the defaults
// find nothing of the host to act on.
//
// Keys:
//   "REBOOT_CMD"   program started for a reboot, run without a shell with the
//                  single argument "reboot"; default "/sbin/reboot". "none"
//                  or empty: no reboot (logged).
//   "MG_RESTART"   how the media gateway is restarted:
//                    "name"    (default) SIGTERM to every process whose
//                              command line's last path element is "MG_NAME"
//                              (default "mg"), found under "/proc";
//                    "pidfile" SIGTERM to the pid held in "MG_PID_FILE"
//                              (default "/var/run/mg.pid");
//                    "none"    nothing.
//   "FACTORY_RESET" "store" (default): syscfg_reset; "none": nothing.
#pragma once

#include <sys/types.h>

// Starts the reboot program in a child process (the child exits with status
// 0 when the program cannot be started). Returns the child's pid, 0 when the
// setting says no reboot, -1 when no child could be made or the setting is
// not an absolute box path.
pid_t boxact_reboot();

// Restarts the media gateway as "MG_RESTART" says. Returns the number of
// processes signalled (0 for "none" or when none was found), -1 on a bad
// setting or an unreadable/invalid pid file.
int boxact_restart_mg();

// Sends sig to every process whose command line's last path element equals
// name (first 128 bytes of "/proc/<pid>/cmdline"; never the caller itself,
// never pid 1). Returns the count signalled, -1 when "/proc" cannot be read.
int boxact_killall(const char *name, int sig);

// Sends sig to the pid held in the pid file at box path path (absolute; a
// regular file holding a decimal pid above 1). Returns 1 when signalled, -1
// otherwise.
int boxact_kill_pidfile(const char *path, int sig);

// Factory reset as "FACTORY_RESET" says: syscfg_reset's result, or 0 for
// "none"; -1 on a bad setting.
int boxact_factory_reset();
