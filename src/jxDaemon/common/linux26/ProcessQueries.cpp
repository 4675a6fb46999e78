/*
 * Answers whether processes exist, have ended or are zombies, and which entries of the client
 * directory belong to existing processes. Existence is probed with signal 0, which delivers
 * nothing. The directory scans turn each entry name into a pid and then probe it, so their answers
 * can be out of date as soon as they return.
 */
#include "jxDaemon/common/linux26/ProcessQueries.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "utilities/common/HostProcessStat.h"

namespace {

// EPERM also means the process exists, so a failure counts as absence just for ESRCH.
bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

bool processHasGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pidFromClientName(const char* name, bool skipPrefix) {
  if (skipPrefix) name += daemonPaths.clientPrefixLength;
  // strtol stops at the first non-digit, so "123x" gives 123, and a name without a leading number
  // gives 0.
  return static_cast<pid_t>(std::strtol(name, nullptr, 10));
}

bool isLiveTranslatorClient(pid_t pid) {
  DIR* directory = opendir(daemonPaths.clientPrefix);
  if (directory == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    // The name is compared first, so the probe runs just for a matching entry.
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
    // With no directory to scan, the given pid is listed without a probe.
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
  HostProcessStat stat;
  const int error = readHostProcessStat(pid, &stat);
  if (error == 0) return stat.state == 'Z';
  // No entry is a process that has gone; a process out of descriptors cannot tell.
  return error != ENFILE && error != EMFILE && error != EINVAL;
}
