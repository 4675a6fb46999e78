#pragma once

// Where an installation keeps its files. The translator and the daemon both read them, so
// each is written here once.
namespace InstallationPaths {

inline constexpr char installationDirectory[] = "/opt/brannok-vexa";
inline constexpr char configFile[] = "/etc/opt/brannok-vexa/config";
inline constexpr char localeDirectory[] = "/opt/brannok-vexa/locale";
inline constexpr char logDirectory[] = "/var/opt/brannok-vexa/log";

// The daemon's files, under /var/opt/brannok-vexa/daemon.
inline constexpr char daemonSocket[] = "/var/opt/brannok-vexa/daemon/brannok-vexa-daemons";
inline constexpr char daemonClientDirectory[] = "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon";
inline constexpr char daemonLock[] = "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.lock";
inline constexpr char daemonLog[] = "/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.log";
inline constexpr char daemonCacheDirectory[] = "/var/opt/brannok-vexa/daemon/cache";

}  // namespace InstallationPaths
