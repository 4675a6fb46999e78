/*
 * Works out the names under which the daemon and its clients find each other and keeps them in one
 * global, daemonPaths. With a server path configured, the socket gets an abstract name cut from
 * the path's last component, and the path itself becomes the client prefix. Without one, both come
 * from the installation paths. Names that do not fit are refused, not shortened.
 */
#include "jxDaemon/common/DaemonPaths.h"

#include <cstring>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "utilities/common/InstallationPaths.h"

DaemonPaths daemonPaths;

const char* const DAEMON_SOCKET_PATH = InstallationPaths::daemonSocket;
const char* const DAEMON_CLIENT_DIRECTORY = InstallationPaths::daemonClientDirectory;
const char* const DAEMON_LOCK_PATH = InstallationPaths::daemonLock;
const char* const DAEMON_LOG_PATH = InstallationPaths::daemonLog;
const char* const DAEMON_PROGRAM_NAME = "brannok-vexa-daemon";

namespace {

// Copies a terminated text into a buffer of `size` bytes; false when it does not fit.
bool copyName(char* buffer, std::size_t size, const char* text) {
  std::size_t length = std::strlen(text);
  if (length + 1 > size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

}  // namespace

int makeDaemonPaths() {
  DaemonPaths& paths = daemonPaths;
  const char* serverPath = JxdSwitches::serverPath;
  if (serverPath != nullptr) {
    if (!copyName(paths.clientPrefix, sizeof paths.clientPrefix, serverPath)) return 0;
    std::size_t length = std::strlen(paths.clientPrefix);
    while (length > 0 && paths.clientPrefix[length - 1] == '/') paths.clientPrefix[--length] = '\0';
    const char* lastSlash = std::strrchr(paths.clientPrefix, '/');
    const char* component = lastSlash != nullptr ? lastSlash + 1 : paths.clientPrefix;
    std::size_t componentLength = std::strlen(component);
    // An abstract name: a zero byte, then the name, without a terminator.
    paths.socketPath[0] = '\0';
    // No size check is needed: the prefix holds at most 107 characters, and 107 bytes follow the
    // leading zero. For "/tmp/jx/" the prefix is trimmed to "/tmp/jx", the component is "jx" and
    // the address length is 3.
    std::memcpy(paths.socketPath + 1, component, componentLength);
    paths.socketPathLength = static_cast<std::uint32_t>(componentLength + 1);
    paths.clientPrefixLength = static_cast<std::uint32_t>(length);
  } else {
    if (!copyName(paths.socketPath, sizeof paths.socketPath, DAEMON_SOCKET_PATH)) return 0;
    paths.socketPathLength = static_cast<std::uint32_t>(std::strlen(paths.socketPath));
    if (!copyName(paths.clientPrefix, sizeof paths.clientPrefix, DAEMON_CLIENT_DIRECTORY)) return 0;
    paths.clientPrefixLength = static_cast<std::uint32_t>(std::strlen(paths.clientPrefix));
  }
  // The lock and log names are the fixed ones even when a server path is set.
  if (!copyName(paths.lockPath, sizeof paths.lockPath, DAEMON_LOCK_PATH)) return 0;
  if (!copyName(paths.logPath, sizeof paths.logPath, DAEMON_LOG_PATH)) return 0;
  // The prefix, its slash and the terminator must fit.
  if (paths.clientPrefixLength + 2 > sizeof paths.clientPrefix) return 0;
  // The length grows with the slash, so a pid can be appended directly at clientPrefixLength. The
  // longest prefix to get here has 106 characters.
  paths.clientPrefix[paths.clientPrefixLength++] = '/';
  paths.clientPrefix[paths.clientPrefixLength] = '\0';
  return 1;
}
