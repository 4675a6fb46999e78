#include "fuse/syscalls-Slinux/QueueNotifications.h"

#include <mqueue.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"

namespace queuenotifications {
namespace {

constexpr std::size_t WATCHER_STACK = 64 * 1024;
constexpr long LOOK_NANOSECONDS = 5 * 1000 * 1000;

struct Registration {
  int fd;
  Kind kind;
  int signal;
  int value;
  bool seenEmpty;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<Registration>* registrations = nullptr;
pid_t owner = 0;  // the process whose registrations and watcher these are
bool watching = false;

// A fork holds the lock across the copy: a child of a fork made while the watcher looked
// would otherwise start with the lock held by a thread it does not have.
void lockBeforeFork() { pthread_mutex_lock(&lock); }
void unlockAfterFork() { pthread_mutex_unlock(&lock); }
const int forkHandlersRegistered = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);

// The number of messages in the queue, or -1 when fd is no queue any more.
long messagesIn(int fd) {
  struct mq_attr attributes;
  if (hostCall(SYS_mq_getsetattr, fd, nullptr, &attributes) != 0) return -1;
  return attributes.mq_curmsgs;
}

void notify(const Registration& registration) {
  if (registration.kind != SIGNAL) return;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = registration.signal;
  info.si_code = SI_MESGQ;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = registration.value;
  if (hostCall(SYS_rt_sigqueueinfo, getpid(), registration.signal, &info) != 0) {
    reportLogRecord("A queue notification by signal %d could not be sent (errno %d).", registration.signal, errno);
  }
}

// One look at every registration: those whose queue went from empty to holding a message
// are notified and taken out, those whose descriptor is gone are taken out. False when
// none is left, and the watcher then ends.
bool lookOnce() {
  std::vector<Registration> due;
  pthread_mutex_lock(&lock);
  std::vector<Registration>& list = *registrations;
  for (std::size_t i = 0; i < list.size();) {
    const long messages = messagesIn(list[i].fd);
    if (messages == 0) list[i].seenEmpty = true;
    if (messages < 0 || (messages > 0 && list[i].seenEmpty)) {
      if (messages > 0) due.push_back(list[i]);
      list.erase(list.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
  const bool more = !list.empty();
  if (!more) watching = false;
  pthread_mutex_unlock(&lock);
  for (const Registration& registration : due) notify(registration);
  return more;
}

void* watch(void*) {
  const struct timespec pause = {0, LOOK_NANOSECONDS};
  while (lookOnce()) nanosleep(&pause, nullptr);
  return nullptr;
}

// With the lock held: the watcher runs, every host signal blocked in it.
void ensureWatcher() {
  if (watching) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  CommonThreadManager::allocateStackForThread(&attributes, WATCHER_STACK);
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_t thread;
  const int failure = pthread_create(&thread, &attributes, &watch, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  pthread_attr_destroy(&attributes);
  if (failure != 0) reportInternalError("Could not create the queue notification watcher [ret=%d]", failure);
  watching = true;
}

// With the lock held: a child's copy of its parent's registrations is dropped (its
// watcher did not come with it).
void takeOwnership() {
  if (registrations == nullptr) registrations = new std::vector<Registration>;
  if (owner == getpid()) return;
  owner = getpid();
  registrations->clear();
  watching = false;
}

}  // namespace

int add(int fd, Kind kind, int signal, int value) {
  const long messages = messagesIn(fd);
  if (messages < 0) return EBADF;
  pthread_mutex_lock(&lock);
  takeOwnership();
  for (const Registration& registration : *registrations) {
    if (registration.fd == fd) {
      pthread_mutex_unlock(&lock);
      return EBUSY;
    }
  }
  registrations->push_back({fd, kind, signal, value, messages == 0});
  ensureWatcher();
  pthread_mutex_unlock(&lock);
  return 0;
}

int remove(int fd) {
  if (messagesIn(fd) < 0) return EBADF;
  pthread_mutex_lock(&lock);
  takeOwnership();
  std::vector<Registration>& list = *registrations;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].fd == fd) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  }
  pthread_mutex_unlock(&lock);
  return 0;
}

}  // namespace queuenotifications
