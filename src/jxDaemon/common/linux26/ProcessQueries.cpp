#include "jxDaemon/common/linux26/ProcessQueries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/DaemonPaths.h"

namespace {

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

bool processHasGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pidFromClientName(const char* name, bool skipPrefix) {
  if (skipPrefix) name += daemonPaths.clientPrefixLength;
  return static_cast<pid_t>(std::strtol(name, nullptr, 10));
}

bool isLiveTranslatorClient(pid_t pid) {
  DIR* directory = opendir(daemonPaths.clientPrefix);
  if (directory == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    if (pidFromClientName(entry->d_name, false) == pid && processExists(pid)) {
      found = true;
      break;
    }
  }
  closedir(directory);
  return found;
}

Lite_Array<int>* listLiveTranslatorClients(pid_t pid) {
  Lite_Array<int>* clients = new (std::nothrow) Lite_Array<int>(200);
  if (clients == nullptr || clients->capacity == 0) reportInternalError("constructor failed");
  DIR* directory = opendir(daemonPaths.clientPrefix);
  if (directory == nullptr) {
    clients->addItem(pid);
    return clients;
  }
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    pid_t client = pidFromClientName(entry->d_name, false);
    if (processExists(client)) clients->addItem(client);
  }
  closedir(directory);
  return clients;
}

bool isZombieProcess(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENFILE && errno != EMFILE;
  char text[101];
  ssize_t length;
  do {
    length = read(fd, text, sizeof text - 1);
  } while (length < 0 && errno == EINTR);
  close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // "pid (name) S ...": the name may hold blanks and parentheses of its own, so the state
  // follows the last closing parenthesis.
  const char* nameEnd = std::strrchr(text, ')');
  if (nameEnd == nullptr || nameEnd[1] != ' ') return false;
  return nameEnd[2] == 'Z';
}
