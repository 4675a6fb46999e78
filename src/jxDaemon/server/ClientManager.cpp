/*
 * Keeps one record per client pid and removes records and socket directories once their processes
 * have ended. Registering finds or creates a record and adds a reference under the manager lock; a
 * record with references left is not deleted by attemptDelete. Deletion tells the services first,
 * then frees the record, and file removal follows if asked for. A separate lock guards the list of
 * directory entries that could not be removed, so the directory scans can consult it without the
 * manager lock.
 */
#include "jxDaemon/server/ClientManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/linux26/ProcessQueries.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/services/DaemonService.h"
#include "jxDaemon/server/services/ServiceSlots.h"

// A new record has no references; registerClient adds the first before it releases the manager
// lock.
ClientData::ClientData(pid_t pid, ClientKey key)
    : pid(pid), key(key), departed(0), sbcIgnored(0), queueRefusalLogged(0), noticesUnread(false), securityType{} {
  pthread_mutex_init(&lock, nullptr);
  sem_init(&references, 0, 0);
}

ClientData::~ClientData() {
  sem_destroy(&references);
  pthread_mutex_destroy(&lock);
}

int ClientData::referenceCount() {
  int value = 0;
  sem_getvalue(&references, &value);
  return value;
}

ClientManager::ClientManager(DaemonService* const* services) : services(services) {
  pthread_mutex_init(&managerLock, nullptr);
  pthread_mutex_init(&unremovableLock, nullptr);
}

ClientManager::~ClientManager() {
  lock();
  while (!clients.empty()) {
    pid_t pid = clients.begin()->first;
    // A successful deleteLocked erases the map entry itself, so both branches shrink the map and
    // the loop ends.
    if (!deleteLocked(pid)) {
      // Still referenced by a queued message: the process is ending, forget it.
      delete clients.begin()->second;
      clients.erase(clients.begin());
    }
  }
  unlock();
  pthread_mutex_destroy(&managerLock);
  pthread_mutex_destroy(&unremovableLock);
}

// Needs the manager lock and no existing record for pid: the assignment below would overwrite the
// old pointer without freeing it. It adds no reference.
ClientData* ClientManager::createLocked(pid_t pid, ClientKey key) {
  ClientData* client = new (std::nothrow) ClientData(pid, key);
  if (client == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "Fatal - \"new()\" has failed\n");
  readSecurityType(pid, client->securityType);
  clients[pid] = client;
  return client;
}

// Four cases: no record, a record made before the process spoke, the same stamp, or another stamp.
// If pid 500 is held with stamp {10, 0} and a request comes with {20, 0}, the old record is
// deleted and a new one made, provided no reference to the old one remains.
ClientData* ClientManager::registerClient(pid_t pid, ClientKey key) {
  lock();
  ClientData* client = findLocked(pid);
  if (client == nullptr) {
    client = createLocked(pid, key);
  } else if (client->key == unknownClientKey) {
    // The record was made by the other overload, so it takes on the real stamp and stays the same
    // object for those already pointing at it.
    client->key = key;
    readSecurityType(pid, client->securityType);
  } else if (client->key != key) {
    // The lock is already held, hence the last argument. The files stay, because a directory named
    // by this pid now belongs to the new process.
    if (!attemptDelete(pid, nullptr, false, true)) {
      // A message of the old process is still queued: keep its record, refuse this one.
      unlock();
      daemonReport(REPORT_LOG_RECORD,
                   "Could not delete an old client %d - a service is still referencing it; request dropped\n",
                   static_cast<int>(pid));
      return nullptr;
    }
    daemonReport(REPORT_LOG_RECORD, "Found and deleted a wrapped pid %d\n", static_cast<int>(pid));
    client = createLocked(pid, key);
  }
  // Added before unlocking, or another thread could delete the record before the caller uses it.
  // The caller must balance it with dropReference.
  client->addReference();
  unlock();
  return client;
}

ClientData* ClientManager::registerClient(pid_t pid) {
  lock();
  ClientData* client = findLocked(pid);
  // An existing record keeps its key, whatever it is, since the request names just a pid.
  if (client == nullptr) client = createLocked(pid, unknownClientKey);
  client->addReference();
  unlock();
  return client;
}

ClientData* ClientManager::findLocked(pid_t pid) {
  auto found = clients.find(pid);
  return found == clients.end() ? nullptr : found->second;
}

bool ClientManager::deleteLocked(pid_t pid) {
  auto found = clients.find(pid);
  // No record counts as deleted, which lets attemptDelete go on to remove a directory left by a
  // client this manager never knew.
  if (found == clients.end()) return true;
  ClientData* client = found->second;
  if (client->referenceCount() != 0) return false;
  for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
    // Services see the record while it is still valid. They are called with the manager lock held,
    // so they must not call lock() themselves.
    if (services[slot] != nullptr) services[slot]->clientDeparted(client, true);
  }
  clients.erase(found);
  delete client;
  return true;
}

// Removes the socket "s" and the directory name under the client prefix. Anyone may
// create entries there, so only a real directory is entered: a symbolic link in its
// place must not lead the removal elsewhere. An entry that cannot be removed (another
// user's directory that is not empty) is logged once and then left alone until it goes,
// so that planted entries cannot fill the log.
void ClientManager::removeClientFiles(pid_t pid, const char* name) {
  char decimal[16];
  if (name == nullptr) {
    std::snprintf(decimal, sizeof decimal, "%d", static_cast<int>(pid));
    name = decimal;
  }
  char path[sizeof daemonPaths.clientPrefix + 64];
  std::snprintf(path, sizeof path, "%s%s", daemonPaths.clientPrefix, name);
  struct stat entry;
  if (lstat(path, &entry) != 0) return;
  // Both name and inode must match, so a new directory under an old name gets a fresh attempt.
  if (isUnremovable(name, entry.st_ino)) return;
  int directory = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      unlink(path);  // not a client's directory: the entry itself goes
    } else if (errno != ENOENT) {
      daemonReport(REPORT_LOG_RECORD, "attemptDelete - open of %s failed (%d)\n", path, errno);
      rememberUnremovable(name, entry.st_ino);
    }
    return;
  }
  bool removed = true;
  // Works relative to the opened directory, so replacing the path in the meantime cannot redirect
  // the unlink. ENOENT is fine: the socket is already gone.
  if (unlinkat(directory, "s", 0) != 0 && errno != ENOENT) {
    daemonReport(REPORT_LOG_RECORD, "attemptDelete - unlink of %s/s failed (%d)\n", path, errno);
    removed = false;
  }
  close(directory);
  if (rmdir(path) != 0 && errno != ENOENT) {
    daemonReport(REPORT_LOG_RECORD, "attemptDelete - rmdir of %s failed (%d)\n", path, errno);
    removed = false;
  }
  if (!removed) rememberUnremovable(name, entry.st_ino);
}

bool ClientManager::isUnremovable(const char* name, ino_t inode) {
  pthread_mutex_lock(&unremovableLock);
  auto found = unremovable.find(name);
  bool known = found != unremovable.end() && found->second == inode;
  pthread_mutex_unlock(&unremovableLock);
  return known;
}

void ClientManager::rememberUnremovable(const char* name, ino_t inode) {
  pthread_mutex_lock(&unremovableLock);
  // Overwrites an older inode under the same name, so each name has one entry.
  unremovable[name] = inode;
  pthread_mutex_unlock(&unremovableLock);
}

void ClientManager::forgetUnremovableExcept(const std::map<std::string, ino_t>& present) {
  pthread_mutex_lock(&unremovableLock);
  for (auto entry = unremovable.begin(); entry != unremovable.end();) {
    auto seen = present.find(entry->first);
    // If "500" is remembered with inode 7, it is kept while present shows 7 and forgotten when it
    // shows 9 or lacks the name.
    if (seen == present.end() || seen->second != entry->second) {
      entry = unremovable.erase(entry);
    } else {
      ++entry;
    }
  }
  pthread_mutex_unlock(&unremovableLock);
}

std::size_t ClientManager::unremovableCount() {
  pthread_mutex_lock(&unremovableLock);
  std::size_t count = unremovable.size();
  pthread_mutex_unlock(&unremovableLock);
  return count;
}

// lockHeld must state truthfully whether the caller has the manager lock: a wrong false makes the
// thread wait for itself, a wrong true leaves the map unguarded. Files are touched just when the
// record is gone, so a client with queued messages keeps its socket.
bool ClientManager::attemptDelete(pid_t pid, const char* name, bool deleteFiles, bool lockHeld) {
  if (!lockHeld) lock();
  bool deleted = deleteLocked(pid);
  if (!lockHeld) unlock();
  if (deleted && deleteFiles) removeClientFiles(pid, name);
  return deleted;
}

// Works in two passes: first the known records, then the directory, which may also hold entries
// without a record. Call it without the manager lock.
void ClientManager::tidyExitedClients() {
  lock();
  // The pids are collected first because deleting erases from the map being iterated.
  std::vector<pid_t> gone;
  for (const auto& entry : clients) {
    if (processHasGone(entry.first)) gone.push_back(entry.first);
  }
  for (pid_t pid : gone) attemptDelete(pid, nullptr, true, true);
  unlock();

  DIR* directory = opendir(daemonPaths.clientPrefix);
  // Leaves before forgetUnremovableExcept, since an empty present would wipe the whole memory.
  if (directory == nullptr) return;
  // Entries that could not be removed before are skipped while they stay as they were.
  std::map<std::string, ino_t> present;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Accepts whole positive numbers: "12ab" is passed over, and so are 0 and negative values,
    // which kill would take as process groups.
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    // Noted before the skip below, otherwise a remembered entry would look absent and be forgotten
    // at the end of the scan.
    present[entry->d_name] = entry->d_ino;
    if (isUnremovable(entry->d_name, entry->d_ino)) continue;
    if (processHasGone(static_cast<pid_t>(pid))) {
      attemptDelete(static_cast<pid_t>(pid), entry->d_name, true, false);
    }
  }
  closedir(directory);
  forgetUnremovableExcept(present);
}

void ClientManager::updateSecurityType(pid_t pid, ClientKey key, const char* securityType) {
  lock();
  ClientData* client = findLocked(pid);
  // The stamp is compared because the pid may have been reused; a type read for one process must
  // not land on another's record.
  if (client != nullptr && client->key == key) {
    std::strncpy(client->securityType, securityType, sizeof client->securityType - 1);
    client->securityType[sizeof client->securityType - 1] = '\0';
  }
  unlock();
}

// Also cleans up: entries of ended processes are deleted on the way and left out, even if the
// deletion fails. That takes the manager lock, so the caller must not hold it. ids comes from
// new[] and needs delete[].
PidList* ClientManager::buildPidList(pid_t pid) {
  PidList* list = new (std::nothrow) PidList{0, nullptr};
  std::uint32_t capacity = 200;
  if (list != nullptr) list->ids = new (std::nothrow) pid_t[capacity];
  if (list == nullptr || list->ids == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "Fatal - \"new()\" has failed\n");
  DIR* directory = opendir(daemonPaths.clientPrefix);
  if (directory == nullptr) {
    list->ids[list->count++] = pid;
    return list;
  }
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    pid_t entryPid = pidFromClientName(entry->d_name, false);
    if (processHasGone(entryPid)) {
      attemptDelete(entryPid, entry->d_name, true, false);
      continue;
    }
    // Grows before the store: at 200 entries a 400-entry array takes over the old contents, so the
    // next index is in range.
    if (list->count == capacity) {
      pid_t* grown = new (std::nothrow) pid_t[capacity + 200];
      if (grown == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "Fatal - \"new()\" has failed\n");
      std::memcpy(grown, list->ids, capacity * sizeof(pid_t));
      delete[] list->ids;
      list->ids = grown;
      capacity += 200;
    }
    list->ids[list->count++] = entryPid;
  }
  closedir(directory);
  return list;
}

void ClientManager::dump() {
  // Tries the lock instead of waiting, so a call made while the lock is taken logs a line and
  // returns.
  if (pthread_mutex_trylock(&managerLock) != 0) {
    daemonReport(REPORT_LOG_RECORD, "Cannot dump, cannot get clientManagerLock at the moment.");
    return;
  }
  daemonReport(REPORT_LOG_RECORD, "Dumping known clients\n");
  for (const auto& entry : clients) daemonReport(REPORT_LOG_RECORD, "known client pid=%d\n", entry.first);
  unlock();
}

void ClientManager::crashing() {
  // dump releases the lock before returning, so the attempt below is not blocked by it.
  dump();
  bool locked = pthread_mutex_trylock(&managerLock) == 0;
  if (!locked) {
    daemonReport(REPORT_LOG_RECORD, "Warning - cannot get clientManagerLock at the moment. Still dumping...");
  }
  // Runs even without the lock, in which case another thread may be changing the map meanwhile.
  for (const auto& entry : clients) {
    for (unsigned slot = 0; slot < DAEMON_SERVICE_SLOTS; ++slot) {
      if (services[slot] != nullptr) services[slot]->clientCrashed(entry.second);
    }
  }
  // Unlocks just what this call locked, as the lock may belong to another thread.
  if (locked) unlock();
}

std::size_t ClientManager::size() {
  lock();
  std::size_t count = clients.size();
  unlock();
  return count;
}

namespace {
// The constructor stores the pointer without reading the slots; they are looked at when a client
// is deleted or crashing() runs.
ClientManager theClientManager(daemonServices);
}

ClientManager& clientManager() { return theClientManager; }
