#pragma once

#include <sys/un.h>

// The daemon's start-up: configuration, locale, privilege drop, paths, the argument
// check, detaching with its log, client directory and lock file, signal handlers,
// services and socket. daemonMain never returns: the process ends by exit.
[[noreturn]] void daemonMain(int argc, char** argv);

// The configuration file read at start-up.
extern const char* const DAEMON_CONFIG_PATH;  // InstallationPaths::configFile

void initialiseJXDConfig(int argc, char** argv);
// Drops to the user and group "daemon" with no supplementary groups; false when that
// fails or root could be regained.
bool dropPrivileges();
void daemonise();
void createAndCheckEnvironment();
bool createSockDir();
bool createLockFile();
void createSocket();
void cleanup();

// The daemon's own address (the daemon socket path, copied by its length).
extern sockaddr_un daemonAddress;
// The lock file's descriptor (-1 until it is opened).
extern int lockDescriptor;
