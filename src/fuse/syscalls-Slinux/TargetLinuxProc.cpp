// The /proc provider of init: its contents, writes, listings, links, the stat family,
// access, statfs and the utime family, the names the path operations act on and the file
// an exec of one of its names runs.
#include "fuse/syscalls-Slinux/TargetLinuxProc.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux/OwnProcNames.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "utilities/common/StringCopy.h"

using namespace ownproc;

namespace {

// Path helpers such as hostObject take no size for their out buffer and write up to this many
// bytes, so a caller must pass an array of exactly this length or more.
constexpr std::size_t PATH_BYTES = 4096;
// The host's statfs64 record.
constexpr unsigned long STATFS64_BYTES = 120;

// Init's host entry of a /proc path: the same name below the host's /proc directory.
int hostEntry(const char* path, char* out, std::size_t size) {
  // path + 5 steps over the five characters "/proc" and keeps the slash after them, so
  // "/proc/1/stat" becomes the host's directory followed by "/1/stat". A path that does not start
  // with those five characters must not come here.
  const int written = std::snprintf(out, size, "%s%s", SyscallLinks::procDirectory, path + 5);
  // snprintf returns the length the whole text needs without its NUL, so a result equal to size
  // already means the text was cut.
  return written >= 0 && static_cast<std::size_t>(written) < size ? 0 : ENAMETOOLONG;
}

// Only root follows init's links.
bool rootOnly(uid_t user) { return user == 0; }

// Names no operation of init answers: those without a process (which never name init),
// the product file and the names without emulation.
bool unserved(const Name& name) {
  // The comparison with PROC_PATH_NET_IGMP relies on the order of the ProcPathId enumerators: an
  // id placed before it is refused here without being named.
  return name.kind == NOT_EMULATED || name.kind == PROC_ITSELF || name.id < PROC_PATH_NET_IGMP ||
         name.id == PROC_PATH_PID_PRODUCT_INFO || name.id == PROC_PATH_SYS_FS ||
         name.id == PROC_PATH_SYS_KERNEL_OSRELEASE;
}

// The directories of a process that a read, a change of directory or a listing meet.
bool isProcessDirectory(ProcPathId id) {
  // The fd directory is absent on purpose of the callers: doPread and doChdir handle it through
  // its kind FD, with a descriptor check that these directories do not need.
  switch (id) {
    case PROC_PATH_PID:
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_NET:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
      return true;
    default:
      return false;
  }
}

// Init's executable inside the world: the target of its host link jailed into out. Any
// failure is EACCES: the pid named is not init's, the link cannot be read or does not fit,
// or its target cannot be jailed.
int initExecutable(const char* path, char* out, std::size_t size) {
  // The preset stands when parseProcPid stores no number, so such a path is judged by the calling
  // process's own pid and passes only if that is 1.
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  parseProcPid(path, nullptr, &pid);
  if (pid != 1) return EACCES;
  char link[PATH_BYTES];
  std::snprintf(link, sizeof link, "%s/%d/exe", SyscallLinks::procDirectory, 1);
  char target[PATH_BYTES];
  // readlink neither adds a NUL nor reports a cut. A length that fills the buffer is therefore
  // taken as not fitting, which also keeps one byte free for the NUL stored below.
  const ssize_t length = readlink(link, target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return EACCES;
  target[length] = '\0';
  return jail(target, out, size, 2) != 0 ? EACCES : 0;
}

// The check of a name below init's fd: 0 when the host may serve the path itself (fd
// alone, a name after fd/ that is no number, fd/N whose host link leads to a file the
// world has), else the errno. Nothing below a descriptor (fd/N/x) is served.
int checkDescriptor(const char* path, const Name& name) {
  // fd alone names the directory, so there is no link to examine. A name that does not start with
  // a digit also gets 0, and the host then gives its own answer for it.
  if (name.alone) return 0;
  const char* number = name.rest;
  while (*number == '/') ++number;
  if (*number < '0' || *number > '9') return 0;
  const char* end = number;
  while (*end >= '0' && *end <= '9') ++end;
  // After the digits only slashes may follow: with "7//" the scan stops at "//" and goes on, with
  // "7/x" it stops at "/x" and the name is refused.
  if (!onlySlashes(end)) return EACCES;
  if (std::strlen(path) > PATH_BYTES - 1) return ENAMETOOLONG;
  char link[PATH_BYTES];
  // The copy ends with the last digit, so "/proc/1/fd/7/" is read as ".../1/fd/7"; a trailing
  // slash would make the host follow the link instead of reading it. The length is a pointer
  // difference, so name.rest must point into the same string as path.
  std::snprintf(link, sizeof link, "%s%.*s", SyscallLinks::procDirectory, static_cast<int>(end - (path + 5)),
                path + 5);
  char target[PATH_BYTES];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return errno;
  target[length] = '\0';
  char jailed[PATH_BYTES];
  // The link's target is a host path, so it is jailed before it is looked for. Here jail's own
  // errno is passed on, while any failure of the lstat below becomes ENOENT.
  if (int failure = jail(target, jailed, sizeof jailed, 2)) return failure;
  struct stat status;
  return lstat(jailed, &status) == 0 ? 0 : ENOENT;
}

// The rest behind cwd or root, a path below the world root, jailed with flags into out:
// 0 or EACCES.
int jailBelowRoot(const Name& name, int flags, char* out, std::size_t size) {
  return jail(name.rest, out, size, flags) != 0 ? EACCES : 0;
}

// The host object of a name for access and statfs: 0 with its host path in out, or the
// errno.
int hostObject(const Name& name, const char* path, char* out) {
  // cwd or root alone stands for the host's link itself, while a path behind it is jailed and then
  // handed to replaceEscapeSymlink, which may rewrite it in place. The exe name yields the jailed
  // program, not the link.
  switch (name.kind) {
    case CWD:
    case ROOT:
      if (name.alone) return hostEntry(path, out, PATH_BYTES);
      if (int failure = jailBelowRoot(name, 1, out, PATH_BYTES)) return failure;
      replaceEscapeSymlink(out, PATH_BYTES);
      return 0;
    case EXE:
      return initExecutable(path, out, PATH_BYTES);
    case FD:
      if (int failure = checkDescriptor(path, name)) return failure;
      return hostEntry(path, out, PATH_BYTES);
    default:
      return hostEntry(path, out, PATH_BYTES);
  }
}

// The first checks of the operations that pass names to the host: hidden and unserved.
bool refusedName(SyscallError error, const Name& name, const char* operation, const char* path,
                 SyscallReturn* result) {
  // A hidden name is answered with a plain ENOENT, whereas an unserved one goes through unanswered
  // together with the operation's name. Hidden has to be tested first to keep the two apart. When
  // the function returns false, *result is untouched and the caller goes on.
  if (name.kind == HIDDEN) {
    *result = error.fail(ENOENT);
    return true;
  }
  if (unserved(name)) {
    *result = unanswered(error, operation, path, ENOENT);
    return true;
  }
  return false;
}

SyscallReturn statHost(SyscallError error, const char* host, struct stat* buffer, bool follow) {
  return error.fromHost(follow ? stat(host, buffer) : lstat(host, buffer));
}

// Serves both stat (follow) and lstat. The cases either return an answer of their own or break to
// the end, where init's host entry is examined with the same follow setting.
SyscallReturn statName(SyscallError error, uid_t user, const char* path, struct stat* buffer, bool follow) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, follow ? "TargetLinuxProc::doStat64" : "TargetLinuxProc::doLstat64", path, &refused))
    return refused;
  char host[PATH_BYTES];
  switch (name.kind) {
    case CWD:
    case ROOT:
      // Following cwd or root is reserved to user 0, but examining the link itself below needs no
      // such check. Both names lead to the world root, whatever init's links say on the host.
      if (follow) {
        if (!rootOnly(user)) return error.fail(EACCES);
        if (name.alone) return statHost(error, worldRoot(), buffer, true);
        if (int failure = jailBelowRoot(name, 2, host, sizeof host)) return error.fail(failure);
        return statHost(error, host, buffer, true);
      }
      if (name.alone) {
        if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
        const SyscallReturn result = statHost(error, host, buffer, false);
        // The size of a link is the length of its target. doReadlink answers "/" for these names,
        // so the size must be 1 and not the length of the host's target. It is set only after a
        // success, when the record has been filled.
        if (!error.isSet()) buffer->st_size = 1;
        return result;
      }
      // Without following, the path is jailed with flag 1 and passed through replaceEscapeSymlink,
      // as in hostObject; the following branch above uses flag 2 and skips that step.
      if (int failure = jailBelowRoot(name, 1, host, sizeof host)) return error.fail(failure);
      replaceEscapeSymlink(host, sizeof host);
      return statHost(error, host, buffer, false);
    case EXE:
      // lstat describes the link, so it leaves for the host entry at the end. Only stat needs the
      // jailed program, and with it the check for root.
      if (!follow) break;
      if (!rootOnly(user) || initExecutable(path, host, sizeof host) != 0) return error.fail(EACCES);
      return statHost(error, host, buffer, true);
    case FD:
      // The descriptor is checked for lstat as well as for stat, so a link to a file outside the
      // world is refused before the host entry is touched.
      if (int failure = checkDescriptor(path, name)) return error.fail(failure);
      break;
    default:
      break;
  }
  if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
  return statHost(error, host, buffer, follow);
}

// At most count bytes of contents from offset (nothing at or past their end).
SyscallReturn copyContents(const char* contents, int length, void* buffer, std::size_t count, off_t offset) {
  // With 10 bytes of contents, offset 8 and count 5 give the last 2 bytes, and offset 10 gives 0,
  // the end of the file. The offset must not be negative, which doPread ensures before it comes
  // here.
  if (offset >= length) return 0;
  std::size_t part = static_cast<std::size_t>(length - offset);
  if (part > count) part = count;
  std::memcpy(buffer, contents + offset, part);
  return static_cast<SyscallReturn>(part);
}

SyscallReturn readHost(SyscallError error, const char* host, void* buffer, std::size_t count, off_t offset) {
  return ProcEmulation::preadTargetFile(error, host, reinterpret_cast<std::uint64_t>(buffer), count, offset);
}

// The link helpers take their size as an int, and a larger size_t would turn negative when
// narrowed.
int sizeLimit(std::size_t size) { return static_cast<int>(size > INT_MAX ? INT_MAX : size); }

}  // namespace

// Decides whether a file's contents are made once, at open. The result is -1 without an error set
// when they are not, so the caller must tell that value from a failure. The names accepted here
// are not served by doPread.
SyscallReturn TargetLinuxProc::doOpen(pid_t pid, SyscallError error, uid_t, const char* path, char** data) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  // The range test depends on the network table ids being contiguous in the enumeration, and it
  // keeps isRewrittenHostTable from being asked about other ids.
  const bool networkTable = id >= PROC_PATH_NET_IGMP && id <= PROC_PATH_NET_UNIX && isRewrittenHostTable(id);
  if (!networkTable && id != PROC_PATH_PID_MOUNTSTATS && id != PROC_PATH_PID_MOUNTS && id != PROC_PATH_PID_STATUS &&
      id != PROC_PATH_PID_STAT)
    return -1;
  // A null data makes the call a mere question: 0 says that the contents would be made here, and
  // nothing is built.
  if (data == nullptr) return 0;
  char host[PATH_BYTES];
  if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
  int length = 0;
  // On failure the pointer is null and length carries the errno. On success the array passes to
  // the caller, who must release it as an array, as doPread does with its unique_ptr<char[]>.
  char* contents = ProcEmulation::getProcData(pid, false, host, id, &length);
  if (contents == nullptr) return error.fail(length);
  *data = contents;
  return length;
}

// Chooses first by id, for files passed through or made anew, and then by kind, for the links and
// descriptors. The order of the checks matters: hidden names must answer ENOENT before the
// directory test can reveal them as EISDIR.
SyscallReturn TargetLinuxProc::doPread(pid_t pid, SyscallError error, uid_t, const char* path, void* buffer,
                                       std::size_t count, off_t offset) {
  if (offset < 0) {
    reportLogRecord("Reached a section of a function which has not yet been implemented.");
    return error.fail(EINVAL);
  }
  const Name name = classify(path);
  if (name.kind == HIDDEN) return error.fail(ENOENT);
  if (isProcessDirectory(name.id)) return error.fail(EISDIR);
  char host[PATH_BYTES];
  switch (name.id) {
    case PROC_PATH_PID_ATTR_CURRENT:
    case PROC_PATH_PID_ATTR_EXEC:
    case PROC_PATH_PID_ATTR_PREV:
    case PROC_PATH_PID_AUXV:
    case PROC_PATH_PID_CMDLINE:
    case PROC_PATH_PID_COMM:
    case PROC_PATH_PID_ENVIRON:
    case PROC_PATH_PID_MAPS:
    case PROC_PATH_PID_SCHED:
    case PROC_PATH_PID_SMAPS:
      // Init's own, unchanged.
      if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
      return readHost(error, host, buffer, count, offset);
    case PROC_PATH_PID_FDINFO_FD:
    case PROC_PATH_PID_MOUNTINFO:
    case PROC_PATH_PID_SYSCALL: {
      if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
      int length = 0;
      // The contents are built again on every call and only the part asked for is copied, so a
      // file read in several pieces is cut from several separately made texts. The unique_ptr
      // frees each one on all return paths.
      std::unique_ptr<char[]> contents(ProcEmulation::getProcData(pid, false, host, name.id, &length));
      if (contents == nullptr) return error.fail(length);
      return copyContents(contents.get(), length, buffer, count, offset);
    }
    default:
      break;
  }
  switch (name.kind) {
    case CWD:
    case ROOT:
      // The name alone is read as the world root and left to the host to answer, while a path
      // behind it is jailed with flag 2, the same as for a following stat.
      if (name.alone) return readHost(error, worldRoot(), buffer, count, offset);
      if (int failure = jailBelowRoot(name, 2, host, sizeof host)) return error.fail(failure);
      return readHost(error, host, buffer, count, offset);
    case EXE:
      if (int failure = initExecutable(path, host, sizeof host)) return error.fail(failure);
      return readHost(error, host, buffer, count, offset);
    case FD:
      if (int failure = checkDescriptor(path, name)) return error.fail(failure);
      if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
      return readHost(error, host, buffer, count, offset);
    default:
      // The names without emulation and those whose contents are made at open.
      return unanswered(error, "TargetLinuxProc::doPread", path, ENOENT);
  }
}

// sched is the one file whose writes reach the host. The others differ only in the errno, EINVAL
// for the tables and files with made contents and EACCES for the rest, hidden names included.
SyscallReturn TargetLinuxProc::doPwrite(ThreadContext*, pid_t, SyscallError error, uid_t, const char* path,
                                        const void* data, std::size_t count, off_t offset) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (id == PROC_PATH_PID_SCHED) {
    if (offset < 0) return error.fail(EINVAL);
    char host[PATH_BYTES];
    if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
    return ProcEmulation::pwriteTargetFile(error, host, data, count, offset);
  }
  return error.fail(isNetTable(id) || isMadeProcessFile(id) ? EINVAL : EACCES);
}

// The path only selects how the listing is produced; the entries come through fd, which the caller
// must have opened already. Process directories, attr and net get an emulated listing, the fd,
// fdinfo and task directories the host's own.
SyscallReturn TargetLinuxProc::doGenericGetdents(pid_t pid, SyscallError error, uid_t, const char* path, int fd,
                                                 void* buffer, unsigned int count, bool is64) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  switch (id) {
    case PROC_PATH_HIDDEN:
      return error.fail(ENOENT);
    case PROC_PATH_PID:
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_NET: {
      // The emulated listings take an int, so a count above 0x7fffffff is limited instead of
      // becoming negative.
      const int room = static_cast<int>(count > 0x7fffffffu ? 0x7fffffffu : count);
      return is64 ? ProcEmulation::fillFakeDirents64(pid, error, id, fd, buffer, room)
                  : ProcEmulation::fillFakeDirents(pid, error, id, fd, buffer, room);
    }
    case PROC_PATH_PID_FD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
      return error.fromHost(hostCall(is64 ? SYS_getdents64 : SYS_getdents, fd, buffer, count));
    default:
      return unanswered(error, "TargetLinuxProc::doGenericGetdents", path, ENOENT);
  }
}

SyscallReturn TargetLinuxProc::doReadlink(pid_t, SyscallError error, uid_t user, const char* path, char* buffer,
                                          std::size_t size) {
  // This check has to precede the cwd and root case, which stores one byte without looking at size
  // again.
  if (size == 0) return error.fail(EINVAL);
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "TargetLinuxProc::doReadlink", path, &refused)) return refused;
  char host[PATH_BYTES];
  switch (name.kind) {
    case CWD:
    case ROOT:
      // Whatever follows: the world root, as the subject sees it.
      if (!rootOnly(user)) return error.fail(EACCES);
      // One byte and no NUL, as readlink answers: the returned length is all that marks the end.
      buffer[0] = '/';
      return 1;
    case EXE:
      // Every failure to find the program looks the same as a missing right, so the caller learns
      // only EACCES.
      if (!rootOnly(user) || initExecutable(path, host, sizeof host) != 0) return error.fail(EACCES);
      return ProcEmulation::copyLinkTarget(buffer, host, sizeLimit(size), false);
    case FD:
      // The user is checked before the descriptor, so for others than root the answer is EACCES
      // whether or not the descriptor exists.
      if (!rootOnly(user)) return error.fail(EACCES);
      if (int failure = checkDescriptor(path, name)) return error.fail(failure);
      break;
    default:
      break;
  }
  if (int failure = hostEntry(path, host, sizeof host)) return error.fail(failure);
  return ProcEmulation::readlinkTargetPath(error, host, buffer, sizeLimit(size));
}

SyscallReturn TargetLinuxProc::doStat64(pid_t, SyscallError error, uid_t user, const char* path, struct stat* buffer) {
  return statName(error, user, path, buffer, true);
}

SyscallReturn TargetLinuxProc::doLstat64(pid_t, SyscallError error, uid_t user, const char* path,
                                         struct stat* buffer) {
  return statName(error, user, path, buffer, false);
}

SyscallReturn TargetLinuxProc::doAccess(pid_t, SyscallError error, uid_t, const char* path, int mode, int flags) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "TargetLinuxProc::doAccess", path, &refused)) return refused;
  char object[PATH_BYTES];
  if (int failure = hostObject(name, path, object)) return error.fail(failure);
  // access has no flags argument, so faccessat is used once any are given; AT_FDCWD gives it the
  // same starting directory as access.
  if (flags != 0) return error.fromHost(faccessat(AT_FDCWD, object, mode, flags));
  return error.fromHost(access(object, mode));
}

SyscallReturn TargetLinuxProc::doStatfs64(pid_t, SyscallError error, uid_t, const char* path, void* buffer) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "TargetLinuxProc::doStatfs64", path, &refused)) return refused;
  char object[PATH_BYTES];
  if (int failure = hostObject(name, path, object)) return error.fail(failure);
  bool failed = false;
  // The host's record is written straight into the caller's buffer, which must hold
  // STATFS64_BYTES. Failure comes back in the flag and not through errno, hence fromNative here
  // where the other operations use fromHost.
  const long result = nativeStatfs64(&failed, nullptr, object, STATFS64_BYTES, buffer);
  return error.fromNative(failed, result);
}

// None of the three time operations looks at the path, so a hidden or missing name gets EACCES
// here, not the ENOENT of the other operations.
SyscallReturn TargetLinuxProc::doUtime(pid_t, SyscallError error, uid_t, const char*, const std::uint64_t*) {
  return error.fail(EACCES);
}

SyscallReturn TargetLinuxProc::doUtimes(pid_t, SyscallError error, uid_t, const char*, const struct timeval*) {
  return error.fail(EACCES);
}

SyscallReturn TargetLinuxProc::doUtimens(pid_t, SyscallError error, uid_t, const char*, const struct timespec*,
                                         int) {
  return error.fail(EACCES);
}

// Changes no directory itself: on 0, out holds the host path for the caller to act on. cwd and
// root are refused even to user 0, unlike in the stat family.
SyscallReturn TargetLinuxProc::doChdir(pid_t, SyscallError error, uid_t user, const char* path, char* out,
                                       std::size_t size) {
  const Name name = classify(path);
  SyscallReturn refused = 0;
  if (refusedName(error, name, "TargetLinuxProc::doChdir", path, &refused)) return refused;
  switch (name.kind) {
    case CWD:
    case ROOT:
      return error.fail(EACCES);
    case FD:
      if (!rootOnly(user)) return error.fail(EACCES);
      if (int failure = checkDescriptor(path, name)) return error.fail(failure);
      break;
    default:
      // What is left is a plain file, exe included, unless its id is in the list of process
      // directories.
      if (!isProcessDirectory(name.id)) return error.fail(ENOTDIR);
      break;
  }
  if (int failure = hostEntry(path, out, size)) return error.fail(failure);
  return 0;
}

namespace {

// The answers of the name operations by class, RESOLVE where the path the caller acts on
// is made below.
constexpr int RESOLVE = -1;

// The order is the order of the answers in every Resolver below, so a new column must be added at
// the same position in each table. The _MORE columns are for names with something further behind
// them, C_FD_N for an existing descriptor and C_NO_FD for one that init does not have. COLUMNS
// stays last because it sizes the array.
enum Column { C_HIDDEN, C_DIRECTORY, C_DIRECTORY_MORE, C_FILE, C_FILE_MORE, C_CWD, C_FD, C_FD_N, C_NO_FD, COLUMNS };

// One row of behaviour for resolve: the errno per class of name, the flags for jailing a path
// below cwd, and the name under which unserved paths are passed to unanswered. Because 0 in a
// slash field means no distinction, it cannot express an answer of its own.
struct Resolver {
  const char* operation;
  int answers[COLUMNS];
  int jailFlags;
  // unlink and link tell the name alone from the name with slashes after it (0: the same).
  int cwdSlash;  // cwd/
  int fdSlash;   // fd/
  int fdNSlash;  // fd/N/
};

// Read by column: a process directory gives EACCES, a name below it that is not known ENOENT,
// anything behind a file ENOTDIR, and fd/N ENOTDIR or ENOENT depending on whether the descriptor
// exists.
const Resolver RMDIR = {"TargetLinuxProc::doRmdir",
                        {ENOENT, EACCES, ENOENT, EACCES, ENOTDIR, EACCES, EACCES, ENOTDIR, ENOENT}, 1, 0, 0, 0};
// The three creating operations, mkdir, mknod and symlink, share the same answers: EEXIST for
// whatever is there already, ENOENT for what cannot be made and ENOTDIR behind a file.
const Resolver MKDIR = {"TargetLinuxProc::doMkdir",
                        {ENOENT, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST, ENOENT}, 1, 0, 0, 0};
const Resolver MKNOD = {"TargetLinuxProc::doMknod",
                        {ENOENT, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST, ENOENT}, 1, 0, 0, 0};
const Resolver SYMLINK = {"TargetLinuxProc::doNewpathSymlink",
                          {ENOENT, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST, ENOENT}, 1, 0, 0, 0};
// EXDEV presents the name as lying on another file system. The old name gets it for hidden names,
// cwd and fd, but EACCES for plain directories and files; the new name below gets it for those as
// well.
const Resolver OLD_RENAME = {"TargetLinuxProc::doOldpathRename",
                             {EXDEV, EACCES, ENOENT, EACCES, ENOTDIR, EXDEV, EXDEV, EXDEV, ENOENT}, 1, 0, 0, 0};
// The new names of rename and link are jailed with flag 2, all other tables use 1.
const Resolver NEW_RENAME = {"TargetLinuxProc::doNewpathRename",
                             {EXDEV, EXDEV, ENOENT, EXDEV, ENOTDIR, EXDEV, EXDEV, EXDEV, ENOENT}, 2, 0, 0, 0};
// The one table that uses all three slash fields: cwd gives EACCES but cwd/ ENOTDIR, fd gives
// EACCES but fd/ EISDIR, and fd/7 gives EPERM but fd/7/ ENOTDIR.
const Resolver UNLINK = {"TargetLinuxProc::doUnlink",
                         {ENOENT, EISDIR, ENOENT, EACCES, ENOTDIR, EACCES, EACCES, EPERM, ENOENT}, 1, ENOTDIR, EISDIR,
                         ENOTDIR};
// Only cwd is told apart here: EXDEV for the bare name, EPERM for cwd/.
const Resolver OLD_LINK = {"TargetLinuxProc::doOldpathLink",
                           {ENOENT, EPERM, ENOTDIR, EPERM, ENOTDIR, EXDEV, EPERM, EXDEV, ENOENT}, 1, EPERM, 0, 0};
const Resolver NEW_LINK = {"TargetLinuxProc::doNewpathLink",
                           {EXDEV, EEXIST, ENOENT, EEXIST, ENOTDIR, EXDEV, EXDEV, EXDEV, EXDEV}, 2, 0, 0, 0};

// The answer for a name alone, or for the same name with slashes behind it where the
// operation tells them apart.
int aloneOrSlashed(const char* rest, int alone, int slashed) { return rest[0] != '\0' && slashed != 0 ? slashed : alone; }

// Success is possible in one case alone, a path below cwd asked for by user 0, and only then does
// the caller have a path in out to act on. Every other name ends in an errno, mostly from the
// table, so the operation itself is never tried on init's entries.
SyscallReturn resolve(const Resolver& resolver, pid_t pid, SyscallError error, uid_t user, const char* path,
                      char* out, std::size_t size) {
  const Name name = classify(path);
  const int* answers = resolver.answers;
  // Tested ahead of unserved because the table may want another errno than ENOENT, such as EXDEV
  // for a rename.
  if (name.kind == HIDDEN) return error.fail(answers[C_HIDDEN]);
  if (unserved(name) || name.kind == FDINFO || name.kind == ROOT)
    return unanswered(error, resolver.operation, path, ENOENT);
  switch (name.kind) {
    case DIRECTORY:
      return error.fail(answers[name.alone ? C_DIRECTORY : C_DIRECTORY_MORE]);
    case CWD:
      if (name.alone) return error.fail(aloneOrSlashed(name.rest, answers[C_CWD], resolver.cwdSlash));
      // Below cwd: a path below the world root.
      if (!rootOnly(user)) return error.fail(EACCES);
      // jail is called directly and not through jailBelowRoot, which would reduce its errno to
      // EACCES.
      if (int failure = jail(name.rest, out, size, resolver.jailFlags)) return error.fail(failure);
      return 0;
    case FD: {
      if (name.alone) return error.fail(aloneOrSlashed(name.rest, answers[C_FD], resolver.fdSlash));
      const char* cursor = name.rest;
      int number = 0;
      // The look-up moves cursor past the number, so what remains is judged next. For unlink, fd/7
      // leaves nothing and gives EPERM, fd/7/ leaves a slash and gives ENOTDIR, and fd/7/x is
      // EACCES. A missing descriptor is reported before the user is checked, so others than root
      // also get the table's answer for it.
      if (lookUpDescriptor(pid, &cursor, &number) == nullptr) return error.fail(answers[C_NO_FD]);
      // Nothing below a descriptor of init is resolved.
      if (!rootOnly(user) || !onlySlashes(cursor)) return error.fail(EACCES);
      return error.fail(aloneOrSlashed(cursor, answers[C_FD_N], resolver.fdNSlash));
    }
    default:
      // The files, exe among them.
      return error.fail(answers[name.alone ? C_FILE : C_FILE_MORE]);
  }
}

}  // namespace

// The resolvers: each answers as its table says.
#define INIT_PROC_RESOLVER(operation, table)                                                                       \
  SyscallReturn TargetLinuxProc::operation(pid_t pid, SyscallError error, uid_t user, const char* path, char* out, \
                                           std::size_t size) {                                                     \
    return resolve(table, pid, error, user, path, out, size);                                                      \
  }

// These lines are the only tie between an operation and its table. All the tables have the same
// type, so a wrong pairing would compile and merely answer with the wrong errnos.
INIT_PROC_RESOLVER(doUnlink, UNLINK)
INIT_PROC_RESOLVER(doMkdir, MKDIR)
INIT_PROC_RESOLVER(doRmdir, RMDIR)
INIT_PROC_RESOLVER(doMknod, MKNOD)
INIT_PROC_RESOLVER(doNewpathSymlink, SYMLINK)
INIT_PROC_RESOLVER(doOldpathRename, OLD_RENAME)
INIT_PROC_RESOLVER(doNewpathRename, NEW_RENAME)
INIT_PROC_RESOLVER(doOldpathLink, OLD_LINK)
INIT_PROC_RESOLVER(doNewpathLink, NEW_LINK)

#undef INIT_PROC_RESOLVER

SyscallReturn TargetLinuxProc::makeExecPath(pid_t, SyscallError error, uid_t, const char* path, char* out,
                                            std::size_t size) {
  // The order narrows the names step by step: hidden, then unserved, then everything but exe, each
  // with its own errno.
  const Name name = classify(path);
  if (name.kind == HIDDEN) return error.fail(ENOENT);
  if (unserved(name)) return unanswered(error, "TargetLinuxProc::makeExecPath", path, ENOENT);
  // Nothing of init but its executable can be executed.
  if (name.kind != EXE) return error.fail(EACCES);
  char program[PATH_BYTES];
  // The program is resolved into a local buffer first, so out stays unchanged when init's
  // executable cannot be determined.
  if (int failure = initExecutable(path, program, sizeof program)) return error.fail(failure);
  boundedStringCopy(out, program, size);
  return 0;
}

// Only descriptors and paths through cwd or root have a path to give here; other names, exe among
// them, go to unanswered.
SyscallReturn TargetLinuxProc::canonicaliseSubjectProcPath(pid_t, SyscallError error, uid_t user, const char* path,
                                                           char* out, std::size_t size) {
  const Name name = classify(path);
  switch (name.kind) {
    case HIDDEN:
      return error.fail(ENOENT);
    case FD:
      if (int failure = checkDescriptor(path, name)) return error.fail(failure);
      // hostEntry and the path helpers below return 0 or an errno, and fromErrno takes either,
      // whereas fail is used only where a failure is already certain.
      return error.fromErrno(hostEntry(path, out, size));
    case CWD:
    case ROOT:
      if (!rootOnly(user)) return error.fail(EACCES);
      // The bare link becomes the world root itself, and a path behind it is jailed with flag 2,
      // the same pair of choices as in a following stat.
      if (name.alone) return error.fromErrno(copyPath(worldRoot(), out, size));
      return error.fromErrno(jailBelowRoot(name, 2, out, size));
    default:
      return unanswered(error, "TargetLinuxProc::canonicaliseSubjectProcPath", path, ENOENT);
  }
}
