#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "jxDaemon/common/linux26/DaemonCredentials.h"

class DaemonService;

// The stamp a client registered with; together with its pid it identifies the client.
struct ClientKey {
  std::int64_t stampSeconds;
  std::int64_t stampNanoseconds;
  bool operator==(const ClientKey& other) const {
    return stampSeconds == other.stampSeconds && stampNanoseconds == other.stampNanoseconds;
  }
  bool operator!=(const ClientKey& other) const { return !(*this == other); }
};

// The key of a record made for a process that has not sent anything itself.
constexpr ClientKey unknownClientKey{0, 0};

// One translator process that asked a service for something. Created and freed only by
// ClientManager.
struct ClientData {
  pid_t pid;
  ClientKey key;
  std::set<std::int32_t> watchers;  // clients waiting for the end of this one
  std::set<std::int32_t> watching;  // clients this one waits for
  pthread_mutex_t lock;             // guards watchers, watching and departed
  std::uint8_t departed;
  std::uint8_t sbcIgnored;          // the block cache declines this client
  std::uint8_t queueRefusalLogged;  // the receive loop's: a run of refused requests was logged
  std::atomic<bool> noticesUnread;  // the last notice found this client's socket full
  sem_t references;                 // one count per message of this client not yet handled
  char securityType[DaemonCredentials::SECURITY_TYPE_SIZE];

  ClientData(pid_t pid, ClientKey key);
  ~ClientData();
  ClientData(const ClientData&) = delete;
  ClientData& operator=(const ClientData&) = delete;

  int referenceCount();
  void addReference() { sem_post(&references); }
  void dropReference() { sem_trywait(&references); }
};

// Process ids listed by buildPidList; the caller frees ids and the list.
struct PidList {
  std::uint32_t count;
  pid_t* ids;
};

// Owns the client records, keyed by pid. The client-manager lock is always taken
// before a client's own lock.
class ClientManager {
 public:
  // services: the seven service slots, told when a client goes (entries may be null).
  explicit ClientManager(DaemonService* const* services);
  ~ClientManager();
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  // The record of a process sending a request with the stamp key, with one reference
  // added. A record of another key (the pid was reused) is replaced; when a message of
  // the old record is still queued the request is refused: null, the record stays.
  ClientData* registerClient(pid_t pid, ClientKey key);

  // The record of a process named in a request; a new one gets unknownClientKey. One
  // reference is added.
  ClientData* registerClient(pid_t pid);

  // Deletes the record of pid unless a queued message still refers to it; true when
  // it is gone. With deleteFiles the client's socket "s" and directory name under the
  // client prefix are removed too.
  bool attemptDelete(pid_t pid, const char* name, bool deleteFiles, bool lockHeld);

  // Removes the records, sockets and directories of processes that have ended.
  void tidyExitedClients();

  // The security type read at a hello: kept when the record of pid has that stamp.
  void updateSecurityType(pid_t pid, ClientKey key, const char* securityType);

  PidList* buildPidList(pid_t pid);
  void dump();
  void crashing();

  // For services that look up records themselves: the client-manager lock and the
  // record of pid (null when none), to be called with the lock held.
  void lock() { pthread_mutex_lock(&managerLock); }
  void unlock() { pthread_mutex_unlock(&managerLock); }
  ClientData* findLocked(pid_t pid);

  std::size_t size();
  // Entries under the client prefix that could not be removed and are now left alone.
  std::size_t unremovableCount();

 private:
  ClientData* createLocked(pid_t pid, ClientKey key);
  bool deleteLocked(pid_t pid);
  void removeClientFiles(pid_t pid, const char* name);
  bool isUnremovable(const char* name, ino_t inode);
  void rememberUnremovable(const char* name, ino_t inode);
  // Forgets every remembered entry that is not among present (name -> inode).
  void forgetUnremovableExcept(const std::map<std::string, ino_t>& present);

  DaemonService* const* services;
  pthread_mutex_t managerLock;
  std::map<pid_t, ClientData*> clients;
  // Entries under the client prefix whose removal failed, by name, with their inode.
  pthread_mutex_t unremovableLock;
  std::map<std::string, ino_t> unremovable;
};

// The daemon's one client manager.
ClientManager& clientManager();
