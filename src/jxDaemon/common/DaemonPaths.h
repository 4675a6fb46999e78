#pragma once

#include <cstdint>

// The file-system names of the daemon's socket, of the translator processes' client
// sockets, and of the daemon's lock file and log. Filled once per process by
// makeDaemonPaths before any socket is made; read-only afterwards.
struct DaemonPaths {
  // The daemon's socket address: a path, or an abstract name (a zero byte and the name).
  // The length counts every byte of the address, the leading zero byte included.
  char socketPath[108];
  std::uint32_t socketPathLength;
  // The directory of the client sockets, ending in "/". A translator process's socket is
  // this prefix, its decimal pid, "/" and "s".
  char clientPrefix[108];
  std::uint32_t clientPrefixLength;
  char lockPath[4096];
  char logPath[4096];
};

extern DaemonPaths daemonPaths;

// The fixed names used when JXD_SERVER_PATH is not set.
extern const char* const DAEMON_SOCKET_PATH;       // InstallationPaths::daemonSocket
extern const char* const DAEMON_CLIENT_DIRECTORY;  // InstallationPaths::daemonClientDirectory
extern const char* const DAEMON_LOCK_PATH;
extern const char* const DAEMON_LOG_PATH;

// The daemon's program name, as messages name it.
extern const char* const DAEMON_PROGRAM_NAME;  // "brannok-vexa-daemon"

// Fills daemonPaths from JXD_SERVER_PATH or the fixed names. Returns 1 on success and 0
// when a name does not fit its buffer (the buffers are then partly filled).
int makeDaemonPaths();
