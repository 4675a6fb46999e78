// The checks Linux makes first, per handler, in its order (see EarlierRefusals.h). The
// values are the i386 kernel's: its flag bits, record sizes and limits.
#include "fuse/syscalls-Slinux/EarlierRefusals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/StatCalls.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

enum class Check : std::uint8_t {
  END,
  OPEN,           // a descriptor of the subject's table, else EBADF
  READABLE,       // open for reading (not O_PATH), else EBADF
  WRITABLE,       // open for writing (not O_PATH), else EBADF
  SEEKABLE,       // positioned transfers: a pipe or socket gives ESPIPE
  DIRECTORY,      // ENOTDIR
  PIPE,           // EBADF
  ANON_KIND,      // the descriptor is of the kernel object named by text, else EINVAL
  FLAGS,          // no bit outside value, else EINVAL
  ANY_OF,         // at least one bit of value, else EINVAL
  EQUALS,         // the argument is value, else EINVAL
  AT_MOST,        // unsigned at most value, else EINVAL
  SIGNED_RANGE,   // signed from (int)second to (int)value, else EINVAL
  MULTIPLE,       // a multiple of value, else EINVAL
  DIFFERENT,      // differs from argument `other`, else EINVAL
  OFFSET,         // the 64-bit offset in arguments (argument, other) is not negative, else EINVAL
  READS,          // value bytes at the pointer readable, else EFAULT
  READS_IF_SET,   // the same for an optional record: a null pointer passes
  PRESENT,        // a pointer the call cannot do without, else EINVAL
  VALUE,          // an attribute value of size `other`: E2BIG beyond 64 KiB, EFAULT unreadable
  STRING,         // a NUL-terminated string readable, else EFAULT
  PATH,           // the path's look-up answer; value: follow, not follow, must be a link
  PATH_AT,        // the same relative to descriptor `other`; flags in argument `second`
  CLOCK,          // a clock the kernel knows, else EINVAL
  SIGNAL,         // a signal number, and not SIGKILL or SIGSTOP with an action (`other`)
  MKNOD_MODE,     // a file type mknod makes: EPERM for a directory, EINVAL otherwise
  SIGSET_SIZE,    // with a mask at argument `other`, size 8, else EINVAL
  PROCESS,        // a process id that exists (0 is the caller), else ESRCH
  CHILD,          // a child the wait may report (wait4's pid, or waitid's type and id in
                  // `other` and `second`; options in argument `value`), else ECHILD
  LDT_REQUEST,    // modify_ldt's function known (else ENOSYS), a write of one record
  ADVICE,         // advice madvise knows, else EINVAL
  TIMER,          // a POSIX timer of the process, else EINVAL
  OPEN_FLAGS,     // O_TMPFILE only with O_DIRECTORY, without O_CREAT, for writing, else EINVAL
};

// How a path check looks up its last component.
constexpr std::uint32_t FOLLOW = 0;
constexpr std::uint32_t NO_FOLLOW = 1;
constexpr std::uint32_t LINK = 2;  // not followed, and must be a symbolic link (EINVAL)

struct Rule {
  Check check;
  std::uint8_t argument;
  std::uint8_t other;
  std::uint32_t value;
  std::uint32_t second;
  const char* text;
};

constexpr Rule rule(Check check, int argument, std::uint32_t value = 0, int other = 0, std::uint32_t second = 0,
                    const char* text = nullptr) {
  return Rule{check, static_cast<std::uint8_t>(argument), static_cast<std::uint8_t>(other), value, second, text};
}
constexpr Rule opened(int a) { return rule(Check::OPEN, a); }
constexpr Rule readable(int a) { return rule(Check::READABLE, a); }
constexpr Rule writable(int a) { return rule(Check::WRITABLE, a); }
constexpr Rule flags(int a, std::uint32_t allowed) { return rule(Check::FLAGS, a, allowed); }
constexpr Rule equals(int a, std::uint32_t value) { return rule(Check::EQUALS, a, value); }
constexpr Rule atMost(int a, std::uint32_t value) { return rule(Check::AT_MOST, a, value); }
constexpr Rule nonNegative(int a) { return rule(Check::SIGNED_RANGE, a, 0x7fffffff, 0, 0); }
constexpr Rule positive(int a) { return rule(Check::SIGNED_RANGE, a, 0x7fffffff, 0, 1); }
constexpr Rule reads(int a, std::uint32_t bytes) { return rule(Check::READS, a, bytes); }
constexpr Rule readsIfSet(int a, std::uint32_t bytes) { return rule(Check::READS_IF_SET, a, bytes); }
constexpr Rule text(int a) { return rule(Check::STRING, a); }
constexpr Rule looked(int a, std::uint32_t how) { return rule(Check::PATH, a, how); }
constexpr Rule anonKind(int a, const char* name) { return rule(Check::ANON_KIND, a, 0, 0, 0, name); }
constexpr Rule end() { return rule(Check::END, 0); }

// The i386 kernel's values.
constexpr std::uint32_t SPLICE_FLAGS = 0xf;
constexpr std::uint32_t XATTR_FLAGS = 3;
constexpr std::uint32_t O_CLOEXEC_I386 = 0x80000;
constexpr std::uint32_t PIPE2_FLAGS = O_CLOEXEC_I386 | 0x800 | 0x4000 | 0x80;  // and O_NONBLOCK, O_DIRECT, notification
constexpr std::uint32_t DESCRIPTOR_FLAGS = O_CLOEXEC_I386 | 0x800;
constexpr std::uint32_t AT_NOFOLLOW = 0x100, AT_FOLLOW = 0x400, AT_EMPTY = 0x1000, AT_SYNC_TYPES = 0x6000;
constexpr std::uint32_t AT_NO_AUTOMOUNT_FLAG = 0x800;
constexpr std::uint32_t WAIT_OPTIONS = 0x1 | 0x2 | 0x8 | 0x20000000 | 0x40000000 | 0x80000000;
constexpr std::uint32_t WAITID_OPTIONS = 0x1 | 0x2 | 0x4 | 0x8 | 0x01000000 | 0x20000000 | 0x40000000 | 0x80000000;
constexpr std::uint32_t WAITID_EVENTS = 0x2 | 0x4 | 0x8;
constexpr std::uint32_t INOTIFY_BITS = 0xfff | 0x2000 | 0x4000 | 0x8000 | 0x01000000 | 0x02000000 | 0x04000000 |
                                       0x10000000 | 0x20000000 | 0x40000000 | 0x80000000;
constexpr std::uint32_t O_TMPFILE_BIT = 020000000, O_DIRECTORY_I386 = 0200000, O_CREAT_I386 = 0100;
constexpr std::uint32_t AT_REMOVEDIR_FLAG = 0x200;
constexpr std::uint32_t MOST_EPOLL_EVENTS = 0x7fffffff / 12;
constexpr std::uint32_t PAGE = 4096;
constexpr std::uint32_t STATFS64_BYTES = 84;
constexpr std::uint32_t TIMESPEC_BYTES = 8, TIMEVAL_BYTES = 8, ITIMERVAL_BYTES = 16, ITIMERSPEC_BYTES = 16;
constexpr const char* EPOLL = "anon_inode:[eventpoll]";
constexpr const char* TIMER_FD = "anon_inode:[timerfd]";
constexpr const char* INOTIFY = "anon_inode:inotify";

struct Row {
  SyscallHandler::Entry entry;
  Rule rules[6];
};

using H = SyscallHandler;
const Row ROWS[] = {
    // Transfers: the descriptor and its mode before the buffer.
    {&H::read, {readable(1), end()}},
    {&H::write, {writable(1), end()}},
    {&H::pread64, {rule(Check::OFFSET, 4, 0, 5), opened(1), rule(Check::SEEKABLE, 1), readable(1), end()}},
    {&H::pwrite64, {rule(Check::OFFSET, 4, 0, 5), opened(1), rule(Check::SEEKABLE, 1), writable(1), end()}},
    {&H::readv, {readable(1), atMost(3, 1024), end()}},
    {&H::writev, {writable(1), atMost(3, 1024), end()}},
    {&H::llseek, {opened(1), atMost(5, 4), end()}},
    {&H::fcntl64, {opened(1), end()}},
    {&H::fcntl, {opened(1), end()}},
    {&H::fstatfs, {opened(1), end()}},
    {&H::fstatfs64, {equals(2, STATFS64_BYTES), opened(1), end()}},
    {&H::getdents, {opened(1), rule(Check::DIRECTORY, 1), end()}},
    {&H::getdents64, {opened(1), rule(Check::DIRECTORY, 1), end()}},
    {&H::old_readdir, {opened(1), rule(Check::DIRECTORY, 1), end()}},
    // Copies inside the kernel: flags, then the descriptors.
    {&H::splice, {flags(6, SPLICE_FLAGS), opened(1), opened(3), end()}},
    {&H::tee, {flags(4, SPLICE_FLAGS), opened(1), opened(2), end()}},
    {&H::vmsplice, {flags(4, SPLICE_FLAGS), rule(Check::PIPE, 1), end()}},
    // New descriptors: the flags first.
    {&H::dup3, {flags(3, O_CLOEXEC_I386), rule(Check::DIFFERENT, 1, 0, 2), end()}},
    {&H::pipe2, {flags(2, PIPE2_FLAGS), end()}},
    {&H::signalfd4, {flags(4, DESCRIPTOR_FLAGS), equals(3, 8), end()}},
    {&H::signalfd, {equals(3, 8), end()}},
    {&H::inotify_add_watch, {rule(Check::ANY_OF, 3, INOTIFY_BITS), opened(1), anonKind(1, INOTIFY), end()}},
    {&H::timerfd_gettime, {opened(1), anonKind(1, TIMER_FD), end()}},
    {&H::timerfd_settime, {flags(2, 3), reads(3, ITIMERSPEC_BYTES), opened(1), anonKind(1, TIMER_FD), end()}},
    {&H::epoll_wait, {rule(Check::SIGNED_RANGE, 3, MOST_EPOLL_EVENTS, 0, 1), opened(1), anonKind(1, EPOLL), end()}},
    {&H::epoll_pwait,
     {rule(Check::SIGSET_SIZE, 6, 0, 5), readsIfSet(5, 8), rule(Check::SIGNED_RANGE, 3, MOST_EPOLL_EVENTS, 0, 1), opened(1),
      anonKind(1, EPOLL), end()}},
    // Extended attributes: flags, name and value, then the file.
    {&H::fgetxattr, {text(2), opened(1), end()}},
    {&H::flistxattr, {opened(1), end()}},
    {&H::fsetxattr, {flags(5, XATTR_FLAGS), text(2), rule(Check::VALUE, 3, 0, 4), opened(1), end()}},
    {&H::getxattr, {text(2), looked(1, FOLLOW), end()}},
    {&H::lgetxattr, {text(2), looked(1, NO_FOLLOW), end()}},
    {&H::listxattr, {looked(1, FOLLOW), end()}},
    {&H::llistxattr, {looked(1, NO_FOLLOW), end()}},
    {&H::setxattr, {flags(5, XATTR_FLAGS), text(2), rule(Check::VALUE, 3, 0, 4), looked(1, FOLLOW), end()}},
    {&H::lsetxattr, {flags(5, XATTR_FLAGS), text(2), rule(Check::VALUE, 3, 0, 4), looked(1, NO_FOLLOW), end()}},
    {&H::removexattr, {text(2), looked(1, FOLLOW), end()}},
    {&H::lremovexattr, {text(2), looked(1, NO_FOLLOW), end()}},
    // Paths looked up before the record is written.
    {&H::newstat, {looked(1, FOLLOW), end()}},
    {&H::stat64, {looked(1, FOLLOW), end()}},
    {&H::oldstat, {looked(1, FOLLOW), end()}},
    {&H::newlstat, {looked(1, NO_FOLLOW), end()}},
    {&H::lstat64, {looked(1, NO_FOLLOW), end()}},
    {&H::oldlstat, {looked(1, NO_FOLLOW), end()}},
    {&H::statfs, {looked(1, FOLLOW), end()}},
    {&H::statfs64, {equals(2, STATFS64_BYTES), looked(1, FOLLOW), end()}},
    {&H::readlink, {positive(3), looked(1, LINK), end()}},
    {&H::readlinkat, {positive(4), rule(Check::PATH_AT, 2, LINK, 1), end()}},
    {&H::fstatat64,
     {text(2), flags(4, AT_NOFOLLOW | AT_NO_AUTOMOUNT_FLAG | AT_EMPTY | AT_SYNC_TYPES),
      rule(Check::PATH_AT, 2, 0, 1, 4), end()}},
    // Times read before the path; flags before the look-up.
    {&H::utime, {readsIfSet(2, 8), end()}},
    {&H::utimes, {readsIfSet(2, 2 * TIMEVAL_BYTES), end()}},
    {&H::futimesat, {readsIfSet(3, 2 * TIMEVAL_BYTES), end()}},
    {&H::utimensat, {readsIfSet(3, 2 * TIMESPEC_BYTES), flags(4, AT_NOFOLLOW | AT_EMPTY), end()}},
    {&H::fchownat, {flags(5, AT_NOFOLLOW | AT_EMPTY), end()}},
    {&H::linkat, {flags(5, AT_FOLLOW | AT_EMPTY), end()}},
    {&H::mknod, {rule(Check::MKNOD_MODE, 2), end()}},
    {&H::mknodat, {rule(Check::MKNOD_MODE, 3), end()}},
    // Clocks, timers, waits and signals: what the kernel reads, then the selector.
    {&H::clock_gettime, {rule(Check::CLOCK, 1), end()}},
    {&H::clock_getres, {rule(Check::CLOCK, 1), end()}},
    {&H::getitimer, {atMost(1, 2), end()}},
    {&H::setitimer, {readsIfSet(2, ITIMERVAL_BYTES), atMost(1, 2), end()}},
    {&H::timer_create, {readsIfSet(2, 64), rule(Check::CLOCK, 1), end()}},
    {&H::timer_gettime, {rule(Check::TIMER, 1), end()}},
    {&H::timer_settime, {rule(Check::PRESENT, 3), reads(3, ITIMERSPEC_BYTES), rule(Check::TIMER, 1), end()}},
    {&H::rt_sigaction, {equals(4, 8), readsIfSet(2, 20), rule(Check::SIGNAL, 1, 0, 2), end()}},
    {&H::sigaction, {readsIfSet(2, 16), rule(Check::SIGNAL, 1, 0, 2), end()}},
    {&H::prlimit64, {readsIfSet(3, 16), rule(Check::PROCESS, 1), atMost(2, 15), end()}},
    {&H::getrusage, {rule(Check::SIGNED_RANGE, 1, 1, 0, static_cast<std::uint32_t>(-1)), end()}},
    {&H::sched_setscheduler, {nonNegative(2), nonNegative(1), end()}},
    {&H::sched_setparam, {nonNegative(1), end()}},
    {&H::sched_getparam, {nonNegative(1), end()}},
    {&H::sched_rr_get_interval, {nonNegative(1), end()}},
    {&H::sched_getaffinity, {rule(Check::MULTIPLE, 2, 4), end()}},
    {&H::select, {readsIfSet(5, TIMEVAL_BYTES), nonNegative(1), end()}},
    {&H::pselect6, {readsIfSet(5, TIMESPEC_BYTES), readsIfSet(6, 8), nonNegative(1), end()}},
    {&H::ppoll, {readsIfSet(3, TIMESPEC_BYTES), rule(Check::SIGSET_SIZE, 5, 0, 4), readsIfSet(4, 8), end()}},
    {&H::io_getevents, {readsIfSet(5, TIMESPEC_BYTES), end()}},
    {&H::mq_getsetattr, {readsIfSet(2, 32), opened(1), end()}},
    // Mappings: alignment and flags before the areas.
    {&H::mprotect, {rule(Check::MULTIPLE, 1, PAGE), flags(3, 0x0300000f), end()}},
    {&H::msync, {flags(3, 7), rule(Check::MULTIPLE, 1, PAGE), end()}},
    {&H::mremap, {flags(4, 7), rule(Check::MULTIPLE, 1, PAGE), end()}},
    {&H::madvise, {rule(Check::ADVICE, 3), rule(Check::MULTIPLE, 1, PAGE), end()}},
    {&H::modify_ldt, {rule(Check::LDT_REQUEST, 1, 0, 3), end()}},
    // Waits: the options, then whether there is a child at all, before any record is written.
    {&H::wait4, {flags(3, WAIT_OPTIONS), rule(Check::CHILD, 1, 3), end()}},
    {&H::waitpid, {flags(3, WAIT_OPTIONS), rule(Check::CHILD, 1, 3), end()}},
    {&H::waitid,
     {flags(4, WAITID_OPTIONS), rule(Check::ANY_OF, 4, WAITID_EVENTS), atMost(1, 3), rule(Check::CHILD, 0, 4, 1, 2),
      end()}},
    // Opening, linking, removing: the flags, then the paths in the kernel's order.
    {&H::open, {rule(Check::OPEN_FLAGS, 2), end()}},
    {&H::openat, {rule(Check::OPEN_FLAGS, 3), end()}},
    {&H::unlinkat, {flags(3, AT_REMOVEDIR_FLAG), end()}},
    {&H::link, {looked(1, NO_FOLLOW), end()}},
};

int descriptorType(ThreadContext* context, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const std::int32_t type = table->lookupType(fd);
  releaseStaticLock(&table->tableLock, context);
  return type;
}

// EBADF unless the descriptor is open with the access (O_RDONLY for reading, O_WRONLY for
// writing, -1 for either), O_PATH never.
int accessRefusal(ThreadContext* context, int fd, int access) {
  if (descriptorType(context, fd) < 0) return EBADF;
  if (access < 0) return 0;
  const int status = fcntl(fd, F_GETFL);
  if (status == -1) return EBADF;
  if ((status & O_PATH) != 0) return EBADF;
  const int mode = status & O_ACCMODE;
  if (access == O_RDONLY && mode == O_WRONLY) return EBADF;
  if (access == O_WRONLY && mode == O_RDONLY) return EBADF;
  return 0;
}

int hostStatus(int fd, struct stat* status) { return ::fstat(fd, status) == 0 ? 0 : errno; }

// The kernel object a descriptor of no file stands for, as /proc names it.
bool isAnonKind(int fd, const char* name) {
  char link[64];
  char target[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return true;  // nothing to tell: leave the answer to the handler
  target[length] = '\0';
  return std::strcmp(target, name) == 0;
}

int pathRefusal(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address, std::uint32_t how,
                std::uint32_t atFlags) {
  pathcall::CallPath path;
  if (int failure = path.copy(context, address)) return failure;
  if (path.subject[0] == '\0' && (atFlags & AT_EMPTY) != 0) return dirfd == AT_FDCWD ? 0 : accessRefusal(context, dirfd, -1);
  const bool noFollow = how != FOLLOW || (atFlags & AT_NOFOLLOW) != 0;
  int flag = 0;
  const SyscallError lookup{&flag, error.passedOn};
  struct stat status;
  const SyscallReturn answer = statPathAt(context, lookup, dirfd, path, noFollow ? AT_SYMLINK_NOFOLLOW : 0, &status);
  if (lookup.isSet()) return answer;
  if (how == LINK && !S_ISLNK(status.st_mode)) return EINVAL;
  return 0;
}

// Whether the wait could report a child: asked of the host without taking one (WNOWAIT,
// WNOHANG). idtype and id as waitid takes them; options the call's own.
int childRefusal(int idtype, std::int32_t id, std::uint32_t options) {
  siginfo_t information;
  const int extra = static_cast<int>(options & 0xe0000000u);  // __WNOTHREAD, __WALL, __WCLONE
  if (waitid(static_cast<idtype_t>(idtype), static_cast<id_t>(id), &information,
             WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | extra) == -1 &&
      errno == ECHILD)
    return ECHILD;
  return 0;
}

// wait4's pid as waitid's type and id.
int childOfPid(std::int32_t pid, std::uint32_t options) {
  if (pid > 0) return childRefusal(P_PID, pid, options);
  if (pid == -1) return childRefusal(P_ALL, 0, options);
  return childRefusal(P_PGID, pid == 0 ? 0 : -pid, options);
}

bool isKnownAdvice(std::uint32_t advice) {
  return advice <= 4 || (advice >= 8 && advice <= 25) || (advice >= 100 && advice <= 103);
}

// The errno of a host call that only asks (the clock's resolution, a timer's overrun), 0 on
// success; through the links, as the handlers ask the host about clocks and timers.
int hostAnswer(long number, long argument) {
  int failed = 0;
  const long value = SyscallLinks::directHostCall(number, argument, 0, 0, 0, 0, 0, &failed);
  return failed != 0 ? static_cast<int>(value) : 0;
}

bool isCostly(Check check) { return check == Check::PATH || check == Check::PATH_AT || check == Check::CHILD; }

int refusalOf(ThreadContext* context, SyscallCall call, SyscallError error, const Rule& r) {
  const std::uint32_t a = r.argument != 0 ? call.argument(r.argument) : 0;
  const int fd = static_cast<int>(a);
  switch (r.check) {
    case Check::END:
      return 0;
    case Check::OPEN:
      return accessRefusal(context, fd, -1);
    case Check::READABLE:
      return accessRefusal(context, fd, O_RDONLY);
    case Check::WRITABLE:
      return accessRefusal(context, fd, O_WRONLY);
    case Check::SEEKABLE:
      return lseek(fd, 0, SEEK_CUR) == -1 && errno == ESPIPE ? ESPIPE : 0;
    case Check::DIRECTORY: {
      struct stat status;
      return hostStatus(fd, &status) == 0 && !S_ISDIR(status.st_mode) ? ENOTDIR : 0;
    }
    case Check::PIPE: {
      if (descriptorType(context, fd) < 0) return EBADF;
      struct stat status;
      return hostStatus(fd, &status) == 0 && !S_ISFIFO(status.st_mode) ? EBADF : 0;
    }
    case Check::ANON_KIND:
      return isAnonKind(fd, r.text) ? 0 : EINVAL;
    case Check::FLAGS:
      return (a & ~r.value) != 0 ? EINVAL : 0;
    case Check::ANY_OF:
      return (a & r.value) == 0 ? EINVAL : 0;
    case Check::EQUALS:
      return a != r.value ? EINVAL : 0;
    case Check::AT_MOST:
      return a > r.value ? EINVAL : 0;
    case Check::SIGNED_RANGE: {
      const std::int32_t value = static_cast<std::int32_t>(a);
      return value < static_cast<std::int32_t>(r.second) || value > static_cast<std::int32_t>(r.value) ? EINVAL : 0;
    }
    case Check::MULTIPLE:
      return a % r.value != 0 ? EINVAL : 0;
    case Check::DIFFERENT:
      return a == call.argument(r.other) ? EINVAL : 0;
    case Check::OFFSET:
      return static_cast<std::int32_t>(call.argument(r.other)) < 0 ? EINVAL : 0;
    case Check::READS:
      return !isSubjectExtentAccessible(context, a, r.value, true, false) ? EFAULT : 0;
    case Check::READS_IF_SET:
      return a != 0 && !isSubjectExtentAccessible(context, a, r.value, true, false) ? EFAULT : 0;
    case Check::PRESENT:
      return a == 0 ? EINVAL : 0;
    case Check::VALUE: {
      const std::uint32_t size = call.argument(r.other);
      if (size > 65536) return E2BIG;
      return size != 0 && !isSubjectExtentAccessible(context, a, size, true, false) ? EFAULT : 0;
    }
    case Check::STRING: {
      char copy[SUBJECT_PATH_COPY_BYTES];
      return copySubjectPath(context, a, copy) == EFAULT ? EFAULT : 0;
    }
    case Check::PATH:
      return pathRefusal(context, error, AT_FDCWD, a, r.value, 0);
    case Check::PATH_AT:
      return pathRefusal(context, error, static_cast<int>(call.argument(r.other)), a, r.value,
                         r.second != 0 ? call.argument(static_cast<int>(r.second)) : 0);
    case Check::CLOCK:
      return hostAnswer(SYS_clock_getres, static_cast<std::int32_t>(a)) == EINVAL ? EINVAL : 0;
    case Check::SIGNAL: {
      if (a < 1 || a > 64) return EINVAL;
      return call.argument(r.other) != 0 && (a == SIGKILL || a == SIGSTOP) ? EINVAL : 0;
    }
    case Check::MKNOD_MODE:
      switch (a & S_IFMT) {
        case 0:
        case S_IFREG:
        case S_IFCHR:
        case S_IFBLK:
        case S_IFIFO:
        case S_IFSOCK:
          return 0;
        case S_IFDIR:
          return EPERM;
        default:
          return EINVAL;
      }
    case Check::SIGSET_SIZE:
      return call.argument(r.other) != 0 && a != 8 ? EINVAL : 0;
    case Check::CHILD:
      if (r.argument != 0) return childOfPid(static_cast<std::int32_t>(a), call.argument(static_cast<int>(r.value)));
      return childRefusal(static_cast<int>(call.argument(r.other)),
                          static_cast<std::int32_t>(call.argument(static_cast<int>(r.second))),
                          call.argument(static_cast<int>(r.value)));
    case Check::LDT_REQUEST:
      if (a != 0 && a != 1 && a != 2 && a != 0x11) return ENOSYS;
      return (a == 1 || a == 0x11) && call.argument(r.other) != 16 ? EINVAL : 0;
    case Check::TIMER:
      return hostAnswer(SYS_timer_getoverrun, static_cast<std::int32_t>(a)) == EINVAL ? EINVAL : 0;
    case Check::ADVICE:
      return isKnownAdvice(a) ? 0 : EINVAL;
    case Check::OPEN_FLAGS:
      if ((a & O_TMPFILE_BIT) == 0) return 0;
      if ((a & (O_TMPFILE_BIT | O_DIRECTORY_I386 | O_CREAT_I386)) != (O_TMPFILE_BIT | O_DIRECTORY_I386)) return EINVAL;
      return (a & O_ACCMODE) == O_RDONLY ? EINVAL : 0;
    case Check::PROCESS: {
      const std::int32_t pid = static_cast<std::int32_t>(a);
      return pid != 0 && kill(pid, 0) == -1 && errno == ESRCH ? ESRCH : 0;
    }
  }
  return 0;
}

}  // namespace

int earlierRefusal(ThreadContext* context, SyscallHandler::Entry entry, SyscallCall call, SyscallError error,
                   int handlerErrno) {
  if (handlerErrno == EAGAIN || handlerErrno == EINTR || handlerErrno <= 0 || handlerErrno >= 512) return 0;
  for (const Row& row : ROWS) {
    if (row.entry != entry) continue;
    const int savedErrno = errno;
    int refusal = 0;
    for (const Rule& r : row.rules) {
      if (r.check == Check::END) break;
      // A look-up or a question about children costs host calls: asked only when the
      // handler's answer came from a memory check, the one check handlers make before them.
      if (isCostly(r.check) && handlerErrno != EFAULT) break;
      refusal = refusalOf(context, call, error, r);
      if (refusal != 0) break;
    }
    errno = savedErrno;
    return refusal;
  }
  return 0;
}
