// The own-process /proc provider: contents, writes, listings, the stat family, access,
// statfs and the utime family.
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/OwnProcNames.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"

using namespace ownproc;

namespace {

// Room for a host path with its terminating null, as large as Linux's PATH_MAX. worldProc and
// hostObject get only a pointer and rely on their callers' arrays having this size.
constexpr std::size_t PATH_BYTES = 4096;
// The host's statfs64 record.
constexpr unsigned long STATFS64_BYTES = 120;

// The world's /proc directory as a host path: the world root, a slash and the path.
void worldProc(const char* path, char* out) { std::snprintf(out, PATH_BYTES, "%s/%s", worldRoot(), path); }

// The host object of a name for access, statfs and the utime family: 0 with its host path
// in out, or the errno.
int hostObject(pid_t pid, const Name& name, const char* path, bool forStatfs, char* out) {
  // Only names whose object differs from the host's entry of the same path have a case here; the
  // others fall through to a copy of the path at the end.
  switch (name.kind) {
    case PROC_ITSELF:
      // statfs asks about the host's own path, so the answer describes the proc file system, while
      // access and the utime family work on the world's directory.
      if (forStatfs) return copyPath(path, out, PATH_BYTES);
      worldProc(path, out);
      return 0;
    case EXE:
      programFile(out, PATH_BYTES);
      return 0;
    case ROOT:
      // With nothing after the link the object is the world root itself; a longer path is resolved
      // by jail. Its last argument is 2 where the final link is to be followed and 1 where an
      // lstat comes after, here and in statName.
      if (name.rest[0] == '\0') return copyPath(worldRoot(), out, PATH_BYTES);
      return jail(name.rest, out, PATH_BYTES, 2);
    case FD: {
      if (name.alone) return copyPath(path, out, PATH_BYTES);
      const char* cursor = name.rest;
      int number = 0;
      // The int serves two ends: when the result is null it holds the errno, which is returned as
      // it is. The cursor is passed by address and afterwards marks what follows the descriptor in
      // the path.
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      if (recorded == nullptr) return number;
      // The host's link of an open descriptor leads to the open file itself.
      if (onlySlashes(cursor)) return copyPath(path, out, PATH_BYTES);
      return jailBelowDescriptor(recorded, cursor, 2, out, PATH_BYTES);
    }
    default:
      break;
  }
  // These two names borrow the attributes of another host file. statName makes the same
  // substitution, so access and stat agree only as long as both places are changed together.
  if (!forStatfs && name.id == PROC_PATH_PRODUCT_INFO) return copyPath("/proc/cpuinfo", out, PATH_BYTES);
  if (!forStatfs && name.id == PROC_PATH_PID_PRODUCT_INFO) return copyPath("/proc/self/maps", out, PATH_BYTES);
  return copyPath(path, out, PATH_BYTES);
}

// The first checks of every operation on a name: hidden and not emulated.
bool refusedName(SyscallError error, const Name& name, const char* operation, const char* path,
                 SyscallReturn* result) {
  // When this returns true, *result is the final answer and the error is already recorded, so the
  // caller has to return it at once. A hidden name fails silently, while one that is not emulated
  // goes through unanswered.
  if (name.kind == HIDDEN) {
    *result = error.fail(ENOENT);
    return true;
  }
  if (name.kind == NOT_EMULATED) {
    *result = unanswered(error, operation, path, ENOENT);
    return true;
  }
  return false;
}

// The cwd, exe, fd and root links need permission for access.
bool needsPermission(NameClass kind) { return kind == CWD || kind == EXE || kind == FD || kind == ROOT; }

// stat or lstat of a host path into buffer.
SyscallReturn statHost(SyscallError error, const char* host, struct stat* buffer, bool follow) {
  return error.fromHost(follow ? stat(host, buffer) : lstat(host, buffer));
}

// lstat of a jailed path below a link, an escape symlink's host object in its place.
SyscallReturn lstatJailed(SyscallError error, const char* subject, struct stat* buffer) {
  char jailed[PATH_BYTES];
  // The subject path has to become a host path first, because replaceEscapeSymlink works in place
  // on the host path that lstat then receives.
  if (int failure = jail(subject, jailed, sizeof jailed, 1)) return error.fail(failure);
  replaceEscapeSymlink(jailed, sizeof jailed);
  return statHost(error, jailed, buffer, false);
}

// The common body of doStat64 and doLstat64. For cwd, root and exe, permission is asked only when
// the link is followed; an lstat of the link itself reveals no target's status and needs none.
SyscallReturn statName(pid_t pid, SyscallError error, uid_t user, const char* path, struct stat* buffer,
                       bool follow) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, follow ? "SubjectLinuxProc::doStat64" : "SubjectLinuxProc::doLstat64", path,
                  &refused))
    return refused;
  char host[PATH_BYTES];
  switch (name.kind) {
    case PROC_ITSELF: {
      // The world's /proc, with the link count of the host's own.
      worldProc(path, host);
      const SyscallReturn result = statHost(error, host, buffer, follow);
      // Failure is told by the flag and not by the value, which would be the errno. The link count
      // below is touched only once buffer holds a good status.
      if (error.isSet()) return result;
      struct stat own = {};
      // On Linux the link count of /proc follows the number of processes, which the world's
      // directory cannot show. If this second lstat fails, the world's own count stays.
      if (lstat(path, &own) == 0) buffer->st_nlink = own.st_nlink;
      return result;
    }
    case CWD:
      if (follow) {
        if (!permitted(user)) return error.fail(EACCES);
        return statHost(error, path, buffer, true);
      }
      if (name.alone) return statHost(error, path, buffer, false);
      // The dot makes the rest relative to the current directory: "/a/b" becomes "./a/b", which
      // lstatJailed then resolves as a subject path.
      std::snprintf(host, sizeof host, ".%s", name.rest);
      return lstatJailed(error, host, buffer);
    case ROOT:
      if (follow) {
        if (!permitted(user)) return error.fail(EACCES);
        if (name.rest[0] == '\0') return statHost(error, worldRoot(), buffer, true);
        if (int failure = jail(name.rest, host, sizeof host, 2)) return error.fail(failure);
        return statHost(error, host, buffer, true);
      }
      if (name.alone) return statHost(error, path, buffer, false);
      std::snprintf(host, sizeof host, "%s%s", worldRootPrefix(), name.rest);
      replaceEscapeSymlink(host, sizeof host);
      return statHost(error, host, buffer, false);
    case EXE:
      // The link itself may be shown as the host has it. Followed, the host's link would lead to
      // the translator, so programFile names the file instead.
      if (!follow) return statHost(error, path, buffer, false);
      if (!permitted(user)) return error.fail(EACCES);
      programFile(host, sizeof host);
      return statHost(error, host, buffer, true);
    case FD: {
      // Following a descriptor's link is left to the host, since it leads to the open file. Only
      // an lstat of something beneath the fd directory needs the recorded path.
      if (follow || name.alone) return statHost(error, path, buffer, follow);
      const char* cursor = name.rest;
      int number = 0;
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      if (recorded == nullptr) {
        // A descriptor that the lookup refuses with EACCES can still have its own link examined,
        // as that does not reach the file behind it. With more path after it, the EACCES stands.
        if (number == EACCES && onlySlashes(cursor)) return statHost(error, path, buffer, false);
        return error.fail(number);
      }
      if (onlySlashes(cursor)) return statHost(error, path, buffer, false);
      if (int failure = jailBelowDescriptor(recorded, cursor, 1, host, sizeof host)) return error.fail(failure);
      replaceEscapeSymlink(host, sizeof host);
      return statHost(error, host, buffer, false);
    }
    default:
      break;
  }
  if (name.id == PROC_PATH_PRODUCT_INFO) return statHost(error, "/proc/cpuinfo", buffer, follow);
  if (name.id == PROC_PATH_PID_PRODUCT_INFO) return statHost(error, "/proc/self/maps", buffer, follow);
  return statHost(error, path, buffer, follow);
}

}  // namespace

SyscallReturn SubjectLinuxProc::doOpen(pid_t pid, SyscallError error, uid_t, const char* path, char** data) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (procContentKind(id) != PROC_CONTENTS_AT_OPEN) return -1;
  if (data == nullptr) return 0;
  int length = 0;
  char* contents = ProcEmulation::getProcData(pid, true, path, id, &length);
  // Null is a failure here whatever the length, unlike in SubjectFakeLinuxProc::doOpen, so an
  // entry that is merely empty must still come with an array.
  if (contents == nullptr) return error.fail(length);
  *data = contents;
  return length;
}

SyscallReturn SubjectLinuxProc::doPread(pid_t pid, SyscallError error, uid_t, const char* path, void* buffer,
                                        std::size_t count, off_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  const ProcPathId id = classifyProcPath(path, nullptr);
  const ProcContentKind kind = procContentKind(id);
  // Contents normally made at open are accepted too, so a read works without one; each call builds
  // the whole text again and frees it on return.
  if (kind == PROC_CONTENTS_PER_READ || kind == PROC_CONTENTS_AT_OPEN) {
    int length = 0;
    std::unique_ptr<char[]> contents(ProcEmulation::getProcData(pid, true, path, id, &length));
    if (contents == nullptr) return error.fail(length);
    // Tested before the subtraction, which therefore gives at least 1 and cannot wrap as an
    // unsigned value. With a length of 100, offset 90 and count 50, the part is 10.
    if (offset >= length) return 0;
    std::size_t part = static_cast<std::size_t>(length - offset);
    if (part > count) part = count;
    std::memcpy(buffer, contents.get() + offset, part);
    return static_cast<SyscallReturn>(part);
  }
  switch (id) {
    case PROC_PATH_PID_ATTR_CURRENT:
    case PROC_PATH_PID_ATTR_EXEC:
    case PROC_PATH_PID_ATTR_PREV:
    case PROC_PATH_PID_FD:
      return ProcEmulation::preadTargetFile(error, path, reinterpret_cast<std::uint64_t>(buffer), count, offset);
    // The bytes come from the program's file as programFile names it, since the host's exe entry
    // would give those of the translator.
    case PROC_PATH_PID_EXE: {
      char program[PATH_BYTES];
      programFile(program, sizeof program);
      return ProcEmulation::preadTargetFile(error, program, reinterpret_cast<std::uint64_t>(buffer), count, offset);
    }
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_ROOT:
      return error.fail(EISDIR);
    case PROC_PATH_HIDDEN:
      return error.fail(ENOENT);
    default:
      // A directory whose listing is made up cannot be read as a file either; the remaining names
      // go to unanswered.
      if (kind == PROC_FAKE_LISTING) return error.fail(EISDIR);
      return unanswered(error, "SubjectLinuxProc::doPread", path, ENOENT);
  }
}

SyscallReturn SubjectLinuxProc::doPwrite(ThreadContext* context, pid_t, SyscallError error, uid_t, const char* path,
                                         const void* data, std::size_t count, off_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  const Name name = classify(path);
  // The id is tried first for the few names that accept a write; for the others the second switch
  // derives the errno from the kind of name.
  switch (name.id) {
    case PROC_PATH_TIMER_STATS:
    case PROC_PATH_PID_ATTR_CURRENT:
    case PROC_PATH_PID_ATTR_EXEC:
    case PROC_PATH_PID_ATTR_PREV:
    case PROC_PATH_PID_SCHED:
      return ProcEmulation::pwriteTargetFile(error, path, data, count, offset);
    case PROC_PATH_PID_COMM: {
      // The host thread's name, and the process's as the kernel sets it: the first 15 bytes,
      // a newline among them kept as part of the name.
      const SyscallReturn result = ProcEmulation::pwriteTargetFile(error, path, data, count, offset);
      // The process name follows only after the host has taken the write, so the two do not drift
      // apart on a failure. Without a fuse or a context just the host thread is renamed.
      if (!error.isSet() && theFuse != nullptr && context != nullptr) {
        char text[16] = {};
        // The array starts zeroed and at most 15 of its 16 bytes are filled, so the name stays
        // terminated: a count of 4 copies 4 bytes, a count of 40 copies 15. Taking the smaller
        // number also keeps the copy inside data.
        std::memcpy(text, data, count < sizeof text - 1 ? count : sizeof text - 1);
        theFuse->setProcessName(context, text);
      }
      return result;
    }
    default:
      break;
  }
  switch (name.kind) {
    case HIDDEN:
      return error.fail(ENOENT);
    case PLAIN_FILE:
      return error.fail(EINVAL);
    case PROC_ITSELF:
    case DIRECTORY:
    case FD:
    case FDINFO:
    case CWD:
    case ROOT:
      return error.fail(EISDIR);
    default:
      return unanswered(error, "SubjectLinuxProc::doPwrite", path, ENOENT);
  }
}

SyscallReturn SubjectLinuxProc::doGenericGetdents(pid_t pid, SyscallError error, uid_t, const char* path, int fd,
                                                  void* buffer, unsigned int count, bool is64) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (procContentKind(id) == PROC_FAKE_LISTING) {
    // The fill routines take a signed size, so a count above 0x7fffffff is held there instead of
    // turning negative.
    const int room = static_cast<int>(count > 0x7fffffffu ? 0x7fffffffu : count);
    return is64 ? ProcEmulation::fillFakeDirents64(pid, error, id, fd, buffer, room)
                : ProcEmulation::fillFakeDirents(pid, error, id, fd, buffer, room);
  }
  // For cwd and root, fd is open on a real directory, so the host lists it directly with the
  // record format the caller asked for.
  if (id == PROC_PATH_PID_CWD || id == PROC_PATH_PID_ROOT)
    return error.fromHost(hostCall(is64 ? SYS_getdents64 : SYS_getdents, fd, buffer, count));
  return error.fail(id == PROC_PATH_HIDDEN ? ENOENT : ENOTDIR);
}

SyscallReturn SubjectLinuxProc::doStat64(pid_t pid, SyscallError error, uid_t user, const char* path,
                                         struct stat* buffer) {
  return statName(pid, error, user, path, buffer, true);
}

SyscallReturn SubjectLinuxProc::doLstat64(pid_t pid, SyscallError error, uid_t user, const char* path,
                                          struct stat* buffer) {
  return statName(pid, error, user, path, buffer, false);
}

SyscallReturn SubjectLinuxProc::doAccess(pid_t pid, SyscallError error, uid_t user, const char* path, int mode,
                                         int flags) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "SubjectLinuxProc::doAccess", path, &refused)) return refused;
  // Checked before the object is looked up, so a user without permission gets EACCES even where
  // the lookup would have failed with another errno.
  if (needsPermission(name.kind) && !permitted(user)) return error.fail(EACCES);
  char object[PATH_BYTES];
  if (int failure = hostObject(pid, name, path, false, object)) return error.fail(failure);
  // access has no flags argument, so faccessat is used when there are any; AT_FDCWD gives a
  // relative object the same meaning in both calls.
  if (flags != 0) return error.fromHost(faccessat(AT_FDCWD, object, mode, flags));
  return error.fromHost(access(object, mode));
}

SyscallReturn SubjectLinuxProc::doStatfs64(pid_t pid, SyscallError error, uid_t, const char* path, void* buffer) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "SubjectLinuxProc::doStatfs64", path, &refused)) return refused;
  char object[PATH_BYTES];
  if (int failure = hostObject(pid, name, path, true, object)) return error.fail(failure);
  bool failed = false;
  // The native call reports failure in a separate bool and not in errno, so its result goes to
  // fromNative and not to fromHost.
  const long result = nativeStatfs64(&failed, nullptr, object, STATFS64_BYTES, buffer);
  return error.fromNative(failed, result);
}

SyscallReturn SubjectLinuxProc::doUtime(pid_t pid, SyscallError error, uid_t user, const char* path,
                                        const std::uint64_t* times) {
  // A null pointer asks for the current time and is passed on as null; the conversion below would
  // read through it.
  if (times == nullptr) return doUtimes(pid, error, user, path, nullptr);
  struct timeval both[2] = {};
  // times holds two counts of seconds, access time first and modification time second. The
  // microseconds stay 0 from the initialiser: {100, 200} becomes {100, 0} and {200, 0}.
  both[0].tv_sec = static_cast<time_t>(times[0]);
  both[1].tv_sec = static_cast<time_t>(times[1]);
  return doUtimes(pid, error, user, path, both);
}

SyscallReturn SubjectLinuxProc::doUtimes(pid_t pid, SyscallError error, uid_t, const char* path,
                                         const struct timeval* times) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "SubjectLinuxProc::doUtimes", path, &refused)) return refused;
  char object[PATH_BYTES];
  if (int failure = hostObject(pid, name, path, false, object)) return error.fail(failure);
  bool failed = false;
  // doUtime ends here as well. times goes to the host unchanged, and a null one makes it set both
  // stamps to the current time.
  const long result = nativeUtimes(&failed, nullptr, object, times);
  return error.fromNative(failed, result);
}

SyscallReturn SubjectLinuxProc::doUtimens(pid_t pid, SyscallError error, uid_t, const char* path,
                                          const struct timespec* times, int flags) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "SubjectLinuxProc::doUtimens", path, &refused)) return refused;
  char object[PATH_BYTES];
  if (int failure = hostObject(pid, name, path, false, object)) return error.fail(failure);
  // Times and flags reach the host untouched, so special nanosecond values such as UTIME_NOW and
  // UTIME_OMIT keep their meaning. hostCall's outcome is turned into the reply by fromHost, unlike
  // the native call in doUtimes.
  return error.fromHost(hostCall(SYS_utimensat, AT_FDCWD, object, times, flags));
}
