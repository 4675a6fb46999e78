// The /proc descriptor type: opening, reading with the entry's snapshot, writing, seeking,
// the stat calls, statfs and directory listings from the entry's listing cache, for the
// paths the own-process provider serves, those of other translated processes, which their
// peer provider serves, and those of init, which its own provider serves; the simple type's
// host open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/StringCopy.h"

namespace {

// The most a /proc path below the world root may hold.
constexpr std::size_t PROC_PATH_BYTES = 4096;
// The first size of a listing's buffer; doubled while the provider answers EINVAL.
constexpr unsigned int FIRST_LISTING_BYTES = 4096;
// The form of an entry's listing, kept in its type word: getdents64's records or getdents's.
constexpr std::uint32_t LISTING_WIDE = 1;
constexpr std::uint32_t LISTING_NARROW = 2;
// Room for one host directory record (a name of at most 255 bytes).
constexpr std::size_t HOST_RECORD_BYTES = 19 + 256 + 8;

// How a path of the own process is served.
enum Road {
  HOST_ROAD,         // opened on the host, a native descriptor
  CONTENTS_AT_OPEN,  // a snapshot made at open and at every new pass
  CONTENTS_PER_READ, // made for every read
  DIRECTORY_ROAD,    // listed from the provider's records
};

// True for an empty rest as well as for slashes alone, so a directory path with trailing slashes
// is still listed.
bool onlySlashes(const char* text) {
  while (*text == '/') ++text;
  return *text == '\0';
}

// A directory with a name below it that the classifier kept for it (net/foo, attr/foo,
// fd/3) is the host's.
Road roadOf(ProcPathId id, const char* rest) {
  // For a listed directory the result depends on rest: nothing or slashes behind the name gives
  // DIRECTORY_ROAD, while /foo gives HOST_ROAD, so that doOpen opens the host's file for it.
  switch (procContentKind(id)) {
    case PROC_CONTENTS_AT_OPEN:
      return CONTENTS_AT_OPEN;
    case PROC_CONTENTS_PER_READ:
      return CONTENTS_PER_READ;
    case PROC_FAKE_LISTING:
      // The classifier leaves rest meaningless for /proc and /proc/sys/fs.
      return id == PROC_PATH_ROOT || id == PROC_PATH_SYS_FS || onlySlashes(rest) ? DIRECTORY_ROAD : HOST_ROAD;
    default:
      return HOST_ROAD;
  }
}

// How a path of init is served: its links and its files without contents are read through
// its provider, and so is a name below its fd (one of its descriptors); what the own
// process lists, init lists too.
Road initRoadOf(ProcPathId id, const char* rest) {
  // Starts from the own process's road and changes nothing but HOST_ROAD. Paths that are not
  // emulated and the rewritten host tables keep even that.
  const Road road = roadOf(id, rest);
  if (road != HOST_ROAD || id == PROC_PATH_NOT_EMULATED || isRewrittenHostTable(id)) return road;
  // A listed directory has HOST_ROAD here because of a name below it. Only names below fd go on to
  // init's provider; those below the other listed directories stay with the host.
  if (procContentKind(id) == PROC_FAKE_LISTING && id != PROC_PATH_PID_FD) return HOST_ROAD;
  return CONTENTS_PER_READ;
}

// Whether path names init's directory (cheaply, before its route is asked).
bool namesInit(const char* path) { return std::strncmp(path, "/proc/1", 7) == 0 && (path[7] == '/' || path[7] == '\0'); }

// The host file behind a served path: the product files are backed by cpuinfo and maps.
const char* hostFileOf(ProcPathId id, const char* subjectPath) {
  // doOpen needs a host file behind the descriptor number it gives out. These two names borrow
  // one, while the contents are asked of the provider under the served name.
  if (id == PROC_PATH_PRODUCT_INFO) return "/proc/cpuinfo";
  if (id == PROC_PATH_PID_PRODUCT_INFO) return "/proc/self/maps";
  return subjectPath;
}

// Whether id is a thread of this process.
bool isOwnThread(long id) {
  // The longest text is 16 characters of prefix, 20 for a long and the terminator, 37 in all, so
  // it fits. Only this process's threads have a directory below /proc/self/task, which makes a
  // successful stat the test.
  char task[64];
  std::snprintf(task, sizeof task, "/proc/self/task/%ld", id);
  struct stat status;
  return stat(task, &status) == 0;
}

// Whether an entry names another translated process, and the host start time of the
// process it was opened on.
struct PeerMark {
  // The defaults describe a descriptor that is not a peer's, which is what callers see when
  // takeEntryPath finds no entry.
  bool peer = false;
  std::uint64_t startTime = 0;
};

// The entry's pid and a copy of its path (refreshed first unless fixed), read under the
// table lock; false without an entry or a path.
bool takeEntryPath(ThreadContext* context, int fd, std::uint32_t* pid, char* path, std::int64_t* position,
                   PeerMark* mark = nullptr) {
  // Everything is copied out under the lock, so callers can go on to provider calls without
  // holding it and without a pointer into an entry that may be closed meanwhile.
  LockedEntry entry(context, fd);
  if (!entry || entry->path == nullptr) return false;
  if (!entry->pathIsFixed) tryUpdateCachedPath(fd, &entry->path);
  *pid = entry->processId;
  boundedStringCopy(path, entry->path, PROC_PATH_BYTES);
  if (position != nullptr) *position = entry->position;
  if (mark != nullptr) {
    // procPeerOpen stands for the whole set of peer links. Callers that see peer true call
    // procPeerPread, procPeerStat and the like without a null test, so the set must be installed
    // together.
    mark->peer = entry->namesPeer != 0 && FuseLinks::procPeerOpen != nullptr;
    mark->startTime = entry->processStartTime;
  }
  return true;
}

// Moves the entry's position on by moved (nothing without an entry).
void moveEntryPosition(ThreadContext* context, int fd, std::int64_t moved) {
  LockedEntry entry(context, fd);
  if (entry) entry->position += moved;
}

// Remakes the entry's snapshot; called and returning with the entry locked (the lock let
// go while the contents are made). EBADF when the descriptor was closed or reused meanwhile.
SyscallReturn regenerateSnapshot(ThreadContext* context, SyscallError error, LockedEntry& entry, int fd) {
  // What the provider call needs is copied here, because the entry must not be used between
  // release and retake. remembered keeps the address of the cache, to tell afterwards whether the
  // number still means the same open file.
  const std::uint32_t pid = entry->processId;
  char path[PROC_PATH_BYTES];
  boundedStringCopy(path, entry->path, sizeof path);
  CachedData* remembered = entry->contentCache;
  const bool peer = entry->namesPeer != 0 && FuseLinks::procPeerOpen != nullptr;
  const std::uint64_t startTime = entry->processStartTime;
  entry.release();
  char* data = nullptr;
  // A separate flag holds the provider's failure back, so the caller's flag is set only after the
  // entry has been looked at again and its snapshot put in order.
  int flag = 0;
  SyscallError own{&flag, error.passedOn};
  const SyscallReturn size =
      peer ? FuseLinks::procPeerOpen(context, own, static_cast<pid_t>(pid), startTime, fd, path, &data)
           : ProcFileDescriptor::doSingleOpen(context, own, pid, path, &data);
  // Takes over the provider's new[] buffer, so it is released on every way out, the early EBADF
  // included.
  std::unique_ptr<char[]> contents(data);
  if (entry.retake() == nullptr || entry->contentCache != remembered) return error.fail(EBADF);
  // With the flag set, size is an errno; a negative size without it becomes EIO. Either way the
  // old contents are dropped and the position goes back to 0, so that the next read tries to make
  // the snapshot again.
  if (flag != 0 || size < 0) {
    entry->contentCache->size = 0;
    entry->position = 0;
    return error.fail(flag != 0 ? size : EIO);
  }
  // An empty snapshot still gets one byte, since realloc to size 0 may answer null and would then
  // look like a lack of memory. The new pointer is stored only on success, as a failed realloc
  // leaves the old block valid and the entry still owns it.
  void* grown = std::realloc(entry->contentCache->data, size == 0 ? 1 : static_cast<std::size_t>(size));
  if (grown == nullptr) return error.fail(ENOMEM);
  entry->contentCache->data = grown;
  entry->contentCache->size = static_cast<std::size_t>(size);
  std::memcpy(grown, contents.get(), static_cast<std::size_t>(size));
  return 0;
}

// At most count bytes of the entry's snapshot from offset into buffer (nothing at or past
// its end); the length copied. Called with the table lock held.
SyscallReturn copyFromSnapshot(const SubjectFileDescriptor* entry, std::size_t offset, void* buffer,
                               std::size_t count) {
  // For a snapshot of 5000 bytes, offset 4096 and count 4096 give 904 bytes, and offset 5000 gives
  // 0, which the reader sees as the end of the file.
  const std::size_t size = entry->contentCache->size;
  std::size_t part = offset < size ? size - offset : 0;
  if (part > count) part = count;
  if (part > 0) std::memcpy(buffer, static_cast<const char*>(entry->contentCache->data) + offset, part);
  return static_cast<SyscallReturn>(part);
}

// Sets the entry's position; a new position other than 0 remakes the snapshot first.
SyscallReturn setPosition(ThreadContext* context, SyscallError error, int fd, std::int64_t position) {
  if (position < 0) return error.fail(EINVAL);
  LockedEntry entry(context, fd);
  if (!entry) return error.fail(EBADF);
  SyscallReturn result = 0;
  // A seek to 0 needs no remaking here, because doRead remakes the snapshot whenever the position
  // is 0. A seek to the current position keeps the contents the reader is in the middle of.
  if (position != 0 && position != entry->position && entry->contentCache != nullptr) {
    result = regenerateSnapshot(context, error, entry, fd);
  }
  // The flag is tested before entry is touched, since a failed regenerateSnapshot may come back
  // without a valid entry.
  if (!error.isSet()) entry->position = position;
  return result;
}

// A seek (SEEK_SET, SEEK_CUR, SEEK_END): the new position through position, or the errno
// with the error flag set.
SyscallReturn seek(ThreadContext* context, SyscallError error, int fd, std::int64_t offset, int whence,
                   std::int64_t* position) {
  std::uint32_t pid = 0;
  std::int64_t current = 0;
  char path[PROC_PATH_BYTES];
  if (!takeEntryPath(context, fd, &pid, path, &current)) return error.fail(EBADF);
  // Entries below fdinfo refuse a seek whatever whence is, so this test comes before whence is
  // looked at.
  if (std::strncmp(path, "/proc", 5) == 0 && classifyProcPath(path, nullptr) == PROC_PATH_PID_FDINFO_FD)
    return error.fail(ESPIPE);
  if (whence == SEEK_CUR) {
    *position = current + offset;
    setEntryPosition(context, fd, *position);
    return 0;
  }
  if (whence == SEEK_SET) {
    *position = offset;
  } else if (whence == SEEK_END) {
    struct stat status;
    // The end is the st_size that doFstat64 reports, not the length of the snapshot. With st_size
    // 0 and offset 0 the new position is thus 0, and the next read of an entry with a snapshot
    // makes fresh contents.
    const SyscallReturn result = ProcFileDescriptor::doFstat64(context, error, fd, &status);
    if (error.isSet()) return result;
    *position = status.st_size + offset;
  } else {
    return error.fail(EINVAL);
  }
  return setPosition(context, error, fd, *position);
}

}  // namespace

// Decides who answers for a path and sets *pid to the process the provider is asked about.
// procProcessKind answers below 0 for a process that is gone, 0 for the own one, 1 for a peer and
// 2 for init; without it, a number that is neither the own pid nor one of its threads counts as
// kind 1. Paths without a number, and kind 0, are settled by namesOwnProcess, which may change
// *pid to a thread's number.
ProcFileDescriptor::ProcRoute ProcFileDescriptor::routeOf(ThreadContext* context, const char* path,
                                                           std::uint32_t* pid) {
  *pid = static_cast<std::uint32_t>(hostCall(SYS_getpid));
  if (std::strncmp(path, "/proc/", 6) == 0 && path[6] >= '0' && path[6] <= '9') {
    std::uint32_t named = 0;
    parseProcPid(path, nullptr, &named);
    const std::int32_t role = context != nullptr ? static_cast<std::int32_t>(context->processRelation) : 0;
    std::int32_t kind;
    if (FuseLinks::procProcessKind != nullptr)
      kind = FuseLinks::procProcessKind(static_cast<std::int32_t>(named), role);
    else
      kind = named == *pid || isOwnThread(named) ? 0 : 1;
    // *pid takes the named process only for the gone, peer and init routes. A peer without a peer
    // link goes to the host and leaves the own pid there.
    if (kind < 0 || (kind == 1 && FuseLinks::procPeerOpen != nullptr) || kind == 2) *pid = named;
    if (kind < 0) return PROC_ROUTE_GONE;
    if (kind == 1 && FuseLinks::procPeerOpen != nullptr) return PROC_ROUTE_PEER;
    if (kind == 2) return PROC_ROUTE_INIT;
    if (kind != 0) return PROC_ROUTE_HOST;
  }
  return namesOwnProcess(path, pid) ? PROC_ROUTE_OWN : PROC_ROUTE_HOST;
}

// A path without a number counts as the own process. A number passes if it is the own pid or one
// of this process's threads. *pid is left alone when the answer is false, so the default routeOf
// stored survives.
bool ProcFileDescriptor::namesOwnProcess(const char* path, std::uint32_t* pid) {
  const std::uint32_t own = static_cast<std::uint32_t>(hostCall(SYS_getpid));
  std::uint32_t named = own;
  std::uint32_t length = 0;
  if (std::strncmp(path, "/proc/", 6) != 0 || parseProcPid(path, &length, &named) == 0) named = own;
  if (named != own && !isOwnThread(named)) return false;
  // A thread's directory below task names that thread.
  const char* task = path + 6 + length;
  // length is 0 when no number was parsed, and testing it first keeps task from being read behind
  // a short path. With own pid 1234 and a thread 1240, /proc/1234/task/1240/stat sets *pid to
  // 1240; a task number that is no own thread makes the answer false.
  if (length > 0 && std::strncmp(task, "/task/", 6) == 0 && task[6] >= '0' && task[6] <= '9') {
    const long thread = std::strtol(task + 6, nullptr, 10);
    if (thread != static_cast<long>(own) && !isOwnThread(thread)) return false;
    named = static_cast<std::uint32_t>(thread);
  }
  if (pid != nullptr) *pid = named;
  return true;
}

// Puts the calling thread's number in place of the link, so that the classifier and routeOf see a
// plain process path: for thread 1240, /proc/thread-self/stat becomes /proc/1240/task/1240/stat.
// The thread id also stands in the process's place, which namesOwnProcess accepts for an own
// thread. False means another path or a result that does not fit in size, and out must then not be
// used.
bool ProcFileDescriptor::threadSelfPath(const char* path, char* out, std::size_t size) {
  constexpr std::size_t LENGTH = sizeof "/proc/thread-self" - 1;
  if (std::strncmp(path, "/proc/thread-self", LENGTH) != 0 || (path[LENGTH] != '/' && path[LENGTH] != '\0'))
    return false;
  const long thread = hostCall(SYS_gettid);
  const int written = std::snprintf(out, size, "/proc/%ld/task/%ld%s", thread, thread, path + LENGTH);
  return written >= 0 && static_cast<std::size_t>(written) < size;
}

// Settles who serves the path, opens a host file to get a real descriptor number, asks the
// provider whether the path can be opened, and only then records the entry. The order matters:
// when the provider refuses, the host descriptor is closed before the table has heard of it.
SyscallReturn ProcFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                                         unsigned int mode) {
  char thread[PROC_PATH_BYTES];
  const char* subject = threadSelfPath(hostPathOf(path), thread, sizeof thread) ? thread : hostPathOf(path);
  const char* rest = subject;
  const ProcPathId id = classifyProcPath(subject, &rest);
  if (id == PROC_PATH_HIDDEN) return error.fail(ENOENT);
  std::uint32_t pid = 0;
  const ProcRoute route = routeOf(context, subject, &pid);
  if (route == PROC_ROUTE_GONE) return error.fail(ENOENT);
  const bool init = route == PROC_ROUTE_INIT && FuseLinks::procInitOpen != nullptr;
  // The host serves the path when its road says so, when the own provider is needed but not
  // linked, or when the route is neither own, peer nor a served init. path is handed on unchanged,
  // so a thread-self path is then resolved by the host.
  if ((init ? initRoadOf(id, rest) : roadOf(id, rest)) == HOST_ROAD ||
      (!init && FuseLinks::procOwnOpen == nullptr) ||
      (route != PROC_ROUTE_OWN && route != PROC_ROUTE_PEER && !init))
    return ProcSimpleFileDescriptor::doOpen(context, error, path, flags, mode);
  const bool peer = route == PROC_ROUTE_PEER;
  // The process the descriptor is opened on, told from one that takes its pid later.
  const std::uint64_t startTime =
      peer && FuseLinks::procPeerStartTime != nullptr ? FuseLinks::procPeerStartTime(static_cast<pid_t>(pid)) : 0;

  // flags go to the host as given, so the access mode that writeAt later reads with F_GETFL is the
  // one the subject asked for.
  const int fd = open(hostFileOf(id, subject), flags, mode);
  if (fd < 0) return error.fail(errno);
  // A null data pointer asks for no contents yet. The result tells the kinds apart: 0 or more
  // calls for a snapshot, while a negative one with the flag clear means contents made for every
  // read.
  const SyscallReturn validated = doSingleOpen(context, error, pid, subject, nullptr);
  if (error.isSet()) {
    close(fd);
    return validated;
  }
  if (!registerSubjectDescriptor(context, fd, FDT_PROC, subject)) return error.fail(EMFILE);
  LockedEntry entry(context, fd);
  if (entry) {
    entry->processId = pid;
    // The entry keeps the subject's name, so it is marked fixed to stop takeEntryPath from
    // refreshing it. For the product files the host descriptor belongs to a file of another name.
    entry->pathIsFixed = 1;
    entry->position = 0;
    entry->namesPeer = peer ? 1 : 0;
    entry->processStartTime = startTime;
    if (validated >= 0) {
      // The cache starts with size 0 and one allocated byte, and is filled by a later read. Its
      // mere presence sends doRead, doPread64 and setPosition down the snapshot way.
      entry->contentCache = static_cast<CachedData*>(std::calloc(1, sizeof(CachedData)));
      if (entry->contentCache != nullptr) entry->contentCache->data = std::malloc(1);
    }
  }
  return fd;
}

// Makes the contents for regenerateSnapshot and, with a null data, the check for doOpen. The cheap
// test for /proc/1 comes first, so routeOf runs only for paths that can be init's. Without a
// provider the result is -1 with the flag clear, which doOpen takes as no snapshot and
// regenerateSnapshot as EIO.
SyscallReturn ProcFileDescriptor::doSingleOpen(ThreadContext* context, SyscallError error, std::uint32_t pid,
                                               const char* subjectPath, char** data) {
  std::uint32_t named = 0;
  if (namesInit(subjectPath) && FuseLinks::procInitOpen != nullptr &&
      routeOf(context, subjectPath, &named) == PROC_ROUTE_INIT)
    return FuseLinks::procInitOpen(static_cast<pid_t>(pid), error, geteuid(), subjectPath, data);
  if (FuseLinks::procOwnOpen == nullptr) return -1;
  return FuseLinks::procOwnOpen(static_cast<pid_t>(pid), error, geteuid(), subjectPath, data);
}

// Reads without a snapshot, trying init's provider, then the own provider, then the host
// descriptor. The route is worked out again at each call, so a path that is not the own process's
// falls through to nativePread64. The offset is explicit in each case, and moving the position is
// left to doRead.
SyscallReturn ProcFileDescriptor::doPread(ThreadContext* context, SyscallError error, std::uint32_t pid,
                                          const char* subjectPath, int fd, void* buffer, std::size_t count,
                                          loff_t offset) {
  const char* rest = subjectPath;
  std::uint32_t named = 0;
  if (namesInit(subjectPath) && FuseLinks::procInitPread != nullptr &&
      initRoadOf(classifyProcPath(subjectPath, &rest), rest) != HOST_ROAD &&
      routeOf(context, subjectPath, &named) == PROC_ROUTE_INIT)
    return FuseLinks::procInitPread(static_cast<pid_t>(pid), error, geteuid(), subjectPath, buffer, count, offset);
  if (offset < 0) return error.fail(EINVAL);
  const bool served = std::strncmp(subjectPath, "/proc", 5) == 0 && FuseLinks::procOwnPread != nullptr &&
                      roadOf(classifyProcPath(subjectPath, &rest), rest) != HOST_ROAD &&
                      routeOf(context, subjectPath, &named) == PROC_ROUTE_OWN;
  if (served) return FuseLinks::procOwnPread(static_cast<pid_t>(pid), error, geteuid(), subjectPath, buffer, count,
                                             offset);
  bool failed = false;
  const long result = nativePread64(&failed, nullptr, context, fd, buffer, count, offset);
  return error.fromNative(failed, result);
}

// An entry with a snapshot is served under the lock. Others are read through the peer provider or
// doPread at the position kept in the entry; the host descriptor's own position is not used.
SyscallReturn ProcFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                         std::size_t count) {
  {
    LockedEntry entry(context, fd);
    if (!entry) return error.fail(EBADF);
    if (entry->contentCache != nullptr) {
      SyscallReturn result = 0;
      // Position 0 starts a new pass and remakes the contents, and later reads go on in the same
      // snapshot, so that one pass gives one consistent text. With 5000 bytes and a count of 4096
      // the reads give 4096, 904 and 0.
      if (entry->position == 0) result = regenerateSnapshot(context, error, entry, fd);
      if (!error.isSet()) {
        result = copyFromSnapshot(entry.get(), static_cast<std::size_t>(entry->position), buffer, count);
        entry->position += result;
      }
      return result;
    }
  }

  std::uint32_t pid = 0;
  std::int64_t position = 0;
  // path starts empty because the answer of takeEntryPath is not tested: without a recorded path
  // no provider matches and the read goes to the host descriptor.
  char path[PROC_PATH_BYTES] = "";
  PeerMark mark;
  takeEntryPath(context, fd, &pid, path, &position, &mark);
  const SyscallReturn result =
      mark.peer ? FuseLinks::procPeerPread(context, error, static_cast<pid_t>(pid), mark.startTime, fd, path, buffer,
                                           count, position)
                : doPread(context, error, pid, path, fd, buffer, count, position);
  // The position is moved under a new lock after the call, so the table is not held while the
  // provider makes the contents.
  if (!error.isSet() && result > 0) moveEntryPosition(context, fd, result);
  return result;
}

// positioned tells who keeps the position. It is true when a provider took the bytes at the
// entry's position, which is then moved here, and false when the host's write has moved the
// descriptor's own or the peer provider wants no move.
SyscallReturn ProcFileDescriptor::doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                          std::size_t count) {
  bool positioned = false;
  const SyscallReturn result = writeAt(context, error, fd, buffer, count, nullptr, &positioned);
  if (error.isSet() || result <= 0 || !positioned) return result;
  moveEntryPosition(context, fd, result);
  return result;
}

SyscallReturn ProcFileDescriptor::doPwrite64(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                             std::size_t count, loff_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  bool positioned = false;
  // A pointer to the offset, even to an offset of 0, is what marks a positioned write for writeAt.
  // positioned is not looked at afterwards, since pwrite moves nothing.
  const std::int64_t at = offset;
  return writeAt(context, error, fd, buffer, count, &at, &positioned);
}

// A null offset means a write at the entry's position. This method only reports through positioned
// whether that position has to go on; moving it is the caller's part.
SyscallReturn ProcFileDescriptor::writeAt(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                          std::size_t count, const std::int64_t* offset, bool* positioned) {
  std::uint32_t pid = 0;
  std::int64_t position = 0;
  char path[PROC_PATH_BYTES];
  PeerMark mark;
  if (!takeEntryPath(context, fd, &pid, path, &position, &mark)) return error.fail(EBADF);
  // The providers do not go through the host's write, so the check that the descriptor was opened
  // for writing is made here and answers EBADF for O_RDONLY, as the kernel does.
  const int access = fcntl(fd, F_GETFL);
  if (access < 0) return error.fail(errno);
  if ((access & O_ACCMODE) == O_RDONLY) return error.fail(EBADF);
  if (mark.peer) {
    // The peer provider says through moves whether the position goes on, and an explicit offset
    // overrides it.
    bool moves = false;
    const SyscallReturn result =
        FuseLinks::procPeerPwrite(context, error, static_cast<pid_t>(pid), mark.startTime, fd, path, buffer, count,
                                  offset != nullptr ? *offset : position, &moves);
    *positioned = moves && offset == nullptr;
    return result;
  }
  std::uint32_t named = 0;
  // The route is worked out again at every write instead of being kept in the entry. The pid given
  // to the provider is still the entry's; named only takes what routeOf stores.
  const ProcRoute route = std::strncmp(path, "/proc", 5) == 0 ? routeOf(context, path, &named) : PROC_ROUTE_HOST;
  if (route == PROC_ROUTE_INIT && FuseLinks::procInitPwrite != nullptr) {
    *positioned = true;
    return FuseLinks::procInitPwrite(context, static_cast<pid_t>(pid), error, geteuid(), path, buffer, count,
                                     offset != nullptr ? *offset : position);
  }
  if (FuseLinks::procOwnPwrite == nullptr || route != PROC_ROUTE_OWN) {
    // A descriptor of another process's entry (inherited): the host's file.
    if (offset == nullptr) return doNativeWrite(context, error, fd, buffer, count);
    bool failed = false;
    const long result = nativePwrite64(&failed, nullptr, context, fd, buffer, count, *offset);
    return error.fromNative(failed, result);
  }
  *positioned = true;
  return FuseLinks::procOwnPwrite(context, static_cast<pid_t>(pid), error, geteuid(), path, buffer, count,
                                  offset != nullptr ? *offset : position);
}

// The file position plays no part in choosing the bytes: offset 0 remakes the snapshot, and other
// offsets read the contents that are there. The snapshot is the one doRead uses, so a pread at 0
// also changes the text that a following read continues in.
SyscallReturn ProcFileDescriptor::doPread64(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                            std::size_t count, loff_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  {
    LockedEntry entry(context, fd);
    if (!entry) return error.fail(EBADF);
    if (entry->contentCache != nullptr) {
      SyscallReturn result = 0;
      if (offset == 0) result = regenerateSnapshot(context, error, entry, fd);
      if (!error.isSet()) result = copyFromSnapshot(entry.get(), static_cast<std::size_t>(offset), buffer, count);
      return result;
    }
  }
  std::uint32_t pid = 0;
  char path[PROC_PATH_BYTES] = "";
  PeerMark mark;
  takeEntryPath(context, fd, &pid, path, nullptr, &mark);
  if (mark.peer)
    return FuseLinks::procPeerPread(context, error, static_cast<pid_t>(pid), mark.startTime, fd, path, buffer, count,
                                    offset);
  return doPread(context, error, pid, path, fd, buffer, count, offset);
}

// Only a /proc source is copied through reads, because the host descriptor would give the host's
// bytes instead of the provider's. Other sources go to the host's sendfile in one call.
SyscallReturn ProcFileDescriptor::doSendfile64(ThreadContext* context, SyscallError error, int outFd, int inFd,
                                               loff_t* offset, std::size_t count) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // The type is read under the lock, which is let go before the transfer, since doRead and
  // doPread64 take it themselves.
  const std::int32_t inType = table->lookupType(inFd);
  releaseStaticLock(&table->tableLock, context);
  if (inType != FDT_PROC) {
    long result = 0;
    invokeNativeSyscall4(&result, error.flag, error.passedOn, context, SYS_sendfile, outFd, inFd,
                         reinterpret_cast<long>(offset), static_cast<long>(count));
    return static_cast<SyscallReturn>(result);
  }
  return sendThroughReads(context, error, outFd, inFd, offset, count, &doPread64, &doRead, &doNativeWrite);
}

SyscallReturn ProcFileDescriptor::doSendfile(ThreadContext* context, SyscallError error, int outFd, int inFd,
                                             off_t* offset, std::size_t count) {
  return sendfileThroughWide<&doSendfile64>(context, error, outFd, inFd, offset, count);
}

// The new position is itself the result, so the error flag alone tells a failure from a position.
SyscallReturn ProcFileDescriptor::doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset,
                                          int whence) {
  std::int64_t position = 0;
  const SyscallReturn result = seek(context, error, fd, offset, whence, &position);
  return error.isSet() ? result : static_cast<SyscallReturn>(position);
}

SyscallReturn ProcFileDescriptor::doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset,
                                           loff_t* position, int whence) {
  std::int64_t reached = 0;
  const SyscallReturn result = seek(context, error, fd, offset, whence, &reached);
  if (error.isSet()) return result;
  *position = reached;
  return 0;
}

SyscallReturn ProcFileDescriptor::doStat64(ThreadContext* context, SyscallError error, const char* path,
                                           struct stat* buffer) {
  return statPath(context, error, path, buffer, true);
}

SyscallReturn ProcFileDescriptor::doLstat64(ThreadContext* context, SyscallError error, const char* path,
                                            struct stat* buffer) {
  return statPath(context, error, path, buffer, false);
}

// Serves both stat calls. The own and init providers have a separate link for lstat, while the
// peer provider gets the choice as its last argument: 0 to follow, 1 not to, and doFstat64 passes
// 2. The start time is 0 because a path, unlike a descriptor, is not tied to a process it was
// opened on.
SyscallReturn ProcFileDescriptor::statPath(ThreadContext* context, SyscallError error, const char* path,
                                           struct stat* buffer, bool follow) {
  char thread[PROC_PATH_BYTES];
  const char* subject = threadSelfPath(hostPathOf(path), thread, sizeof thread) ? thread : hostPathOf(path);
  // Hidden names answer ENOENT before the route is asked, as doOpen does for a hidden path.
  if (std::strncmp(subject, "/proc/", 6) == 0 && isHiddenProcName(subject)) return error.fail(ENOENT);
  std::uint32_t pid = 0;
  const ProcRoute route = routeOf(context, subject, &pid);
  if (route == PROC_ROUTE_GONE) return error.fail(ENOENT);
  if (route == PROC_ROUTE_PEER)
    return FuseLinks::procPeerStat(context, error, static_cast<pid_t>(pid), 0, subject, buffer, follow ? 0 : 1);
  auto provider = route == PROC_ROUTE_INIT ? (follow ? FuseLinks::procInitStat : FuseLinks::procInitLstat)
                                            : (follow ? FuseLinks::procOwnStat : FuseLinks::procOwnLstat);
  if ((route == PROC_ROUTE_OWN || route == PROC_ROUTE_INIT) && provider != nullptr)
    return provider(static_cast<pid_t>(pid), error, geteuid(), subject, buffer);
  return error.fromHost(follow ? stat(path, buffer) : lstat(path, buffer));
}

// Works from the recorded path, so a provider's answer comes before that of the host file behind
// the number, which for the product files is another one. The host's fstat remains for paths
// outside /proc and for routes without a provider. seek takes the end of the file from here.
SyscallReturn ProcFileDescriptor::doFstat64(ThreadContext* context, SyscallError error, int fd, struct stat* buffer) {
  std::uint32_t pid = 0;
  char path[PROC_PATH_BYTES];
  PeerMark mark;
  if (!takeEntryPath(context, fd, &pid, path, nullptr, &mark)) return error.fail(EBADF);
  if (mark.peer) return FuseLinks::procPeerStat(context, error, static_cast<pid_t>(pid), mark.startTime, path, buffer, 2);
  std::uint32_t named = 0;
  const ProcRoute route = std::strncmp(path, "/proc", 5) == 0 ? routeOf(context, path, &named) : PROC_ROUTE_HOST;
  if (route == PROC_ROUTE_INIT && FuseLinks::procInitStat != nullptr)
    return FuseLinks::procInitStat(static_cast<pid_t>(pid), error, geteuid(), path, buffer);
  if (FuseLinks::procOwnStat != nullptr && route == PROC_ROUTE_OWN)
    return FuseLinks::procOwnStat(static_cast<pid_t>(pid), error, geteuid(), path, buffer);
  return error.fromHost(fstat(fd, buffer));
}

SyscallReturn ProcFileDescriptor::doStatfs(ThreadContext* context, SyscallError error, const char* path,
                                           std::size_t size, struct statfs* buffer) {
  char thread[PROC_PATH_BYTES];
  const char* subject = threadSelfPath(hostPathOf(path), thread, sizeof thread) ? thread : hostPathOf(path);
  return statfsPath(context, error, subject, size, buffer);
}

// Peers are asked here with the recorded start time, and a path outside /proc goes to the
// descriptor. Both must come before statfsPath, which works from a name alone and gives 0 as the
// start time.
SyscallReturn ProcFileDescriptor::doFstatfs(ThreadContext* context, SyscallError error, int fd, std::size_t size,
                                            struct statfs* buffer) {
  std::uint32_t pid = 0;
  char path[PROC_PATH_BYTES];
  PeerMark mark;
  if (!takeEntryPath(context, fd, &pid, path, nullptr, &mark)) return error.fail(EBADF);
  if (mark.peer)
    return FuseLinks::procPeerStatfs(context, error, static_cast<pid_t>(pid), mark.startTime, path, buffer);
  if (std::strncmp(path, "/proc", 5) != 0) return doNativeFstatfs64(context, error, fd, size, buffer);
  return statfsPath(context, error, path, size, buffer);
}

// Common end of doStatfs and doFstatfs. If no provider serves the route the host is asked about
// subject, and size is used only there.
SyscallReturn ProcFileDescriptor::statfsPath(ThreadContext* context, SyscallError error, const char* subject,
                                             std::size_t size, struct statfs* buffer) {
  if (std::strncmp(subject, "/proc/", 6) == 0 && isHiddenProcName(subject)) return error.fail(ENOENT);
  std::uint32_t pid = 0;
  const ProcRoute route = routeOf(context, subject, &pid);
  if (route == PROC_ROUTE_GONE) return error.fail(ENOENT);
  if (route == PROC_ROUTE_PEER)
    return FuseLinks::procPeerStatfs(context, error, static_cast<pid_t>(pid), 0, subject, buffer);
  if (route == PROC_ROUTE_OWN && FuseLinks::procOwnStatfs != nullptr)
    return FuseLinks::procOwnStatfs(static_cast<pid_t>(pid), error, geteuid(), subject, buffer);
  if (route == PROC_ROUTE_INIT && FuseLinks::procInitStatfs != nullptr)
    return FuseLinks::procInitStatfs(static_cast<pid_t>(pid), error, geteuid(), subject, buffer);
  bool failed = false;
  const long result = nativeStatfs64(&failed, nullptr, subject, size, buffer);
  return error.fromNative(failed, result);
}

// The host call and the change of the table happen under one lock, so a thread that takes it
// cannot find the new number still with its old entry.
SyscallReturn ProcFileDescriptor::doDup3(ThreadContext* context, SyscallError error, int oldfd, int newfd,
                                         int flags) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const long made = hostCall(SYS_dup3, oldfd, newfd, flags);
  // Saved at once, because the calls below may change errno.
  const int number = errno;
  if (made >= 0) {
    // The old entry of newfd goes first, then both numbers share one entry and with it one
    // position and one snapshot. Equal numbers do not get here, since dup3 refuses them with
    // EINVAL.
    table->releaseEntry(newfd);
    table->shareEntry(oldfd, newfd);
  }
  releaseStaticLock(&table->tableLock, context);
  return made >= 0 ? static_cast<SyscallReturn>(made) : error.fail(number);
}

SyscallReturn ProcFileDescriptor::doGetdents64(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                               unsigned int count) {
  return doGenericGetdents(context, error, fd, buffer, count, true);
}

SyscallReturn ProcFileDescriptor::doGetdents(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                             unsigned int count) {
  return doGenericGetdents(context, error, fd, buffer, count, false);
}

// makeListing puts the whole directory into the entry and serveListing cuts pieces from it, so a
// listing spread over several calls comes from a single state of the directory. When served stays
// false the host descriptor is listed instead.
SyscallReturn ProcFileDescriptor::doGenericGetdents(ThreadContext* context, SyscallError error, int fd,
                                                    void* buffer, unsigned int count, bool is64) {
  bool served = false;
  const SyscallReturn made = makeListing(context, error, fd, is64, &served);
  if (error.isSet()) return made;
  if (!served) return is64 ? doNativeGetdents64(context, error, fd, buffer, count)
                           : doNativeGetdents(context, error, fd, buffer, count);
  return serveListing(context, error, fd, buffer, count, false, nullptr);
}

// Gives one record per call, answering 1 for a record and 0 at the end. It walks the same cached
// listing and position as the getdents calls.
SyscallReturn ProcFileDescriptor::doReaddir(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                            unsigned int count) {
  bool served = false;
  const SyscallReturn made = makeListing(context, error, fd, true, &served);
  if (error.isSet()) return made;
  if (!served) return doNativeReaddir(context, error, fd, buffer, count);
  // One record, rewritten as the host's old record: inode, offset, name length, name.
  char record[HOST_RECORD_BYTES];
  bool wide = true;
  const SyscallReturn got = serveListing(context, error, fd, record, sizeof record, true, &wide);
  if (error.isSet() || got == 0) return got;
  // Both forms hold the inode in bytes 0 to 7, the offset in 8 to 15 and the record length in 16
  // and 17. The wide form has a type byte at 18, so its name starts at 19 instead of 18. The
  // listing can be narrow although a wide one was asked for, when an earlier getdents made it.
  const std::size_t nameAt = wide ? 19 : 18;
  std::uint16_t length;
  std::memcpy(&length, record + 16, sizeof length);
  // A record may be padded behind the name, so the name is measured up to its terminator and no
  // further than the record's end.
  const std::size_t name = strnlen(record + nameAt, length - nameAt);
  // A name of three letters needs 18 + 3 + 1 = 22 bytes.
  if (count < 18 + name + 1) return error.fail(EINVAL);
  auto* out = static_cast<char*>(buffer);
  std::memcpy(out, record, 16);
  const std::uint16_t nameLength = static_cast<std::uint16_t>(name);
  std::memcpy(out + 16, &nameLength, sizeof nameLength);
  std::memcpy(out + 18, record + nameAt, name);
  out[18 + name] = '\0';
  return 1;
}

// Fills the entry's auxiliaryCache once and tells through served whether a provider lists this
// descriptor at all. When it does not, the result is 0 with the flag clear, so callers must look
// at served as well. A listing already present is kept.
SyscallReturn ProcFileDescriptor::makeListing(ThreadContext* context, SyscallError error, int fd, bool is64,
                                              bool* served) {
  std::uint32_t pid = 0;
  char path[PROC_PATH_BYTES];
  PeerMark mark;
  if (!takeEntryPath(context, fd, &pid, path, nullptr, &mark)) return error.fail(EBADF);
  const char* rest = path;
  std::uint32_t named = 0;
  const bool init = !mark.peer && namesInit(path) && FuseLinks::procInitGetdents != nullptr &&
                    routeOf(context, path, &named) == PROC_ROUTE_INIT;
  *served = std::strncmp(path, "/proc", 5) == 0 && (init || FuseLinks::procOwnGetdents != nullptr) &&
            roadOf(classifyProcPath(path, &rest), rest) == DIRECTORY_ROAD &&
            (mark.peer || init || routeOf(context, path, &named) == PROC_ROUTE_OWN);
  if (!*served) return 0;
  const auto provider = init ? FuseLinks::procInitGetdents : FuseLinks::procOwnGetdents;

  {
    LockedEntry entry(context, fd);
    if (entry && entry->auxiliaryCache != nullptr) return 0;
  }
  // The whole listing at once, in a buffer doubled until it fits.
  std::size_t size = FIRST_LISTING_BYTES;
  std::unique_ptr<char[]> records;
  SyscallReturn length;
  for (;;) {
    records.reset(new char[size]);
    int flag = 0;
    SyscallError own{&flag, error.passedOn};
    length = mark.peer ? FuseLinks::procPeerGetdents(context, own, static_cast<pid_t>(pid), mark.startTime, fd, path,
                                                     records.get(), static_cast<unsigned int>(size), is64)
                       : provider(static_cast<pid_t>(pid), own, geteuid(), path, fd, records.get(),
                                  static_cast<unsigned int>(size), is64);
    if (flag == 0) break;
    // EINVAL means that the buffer was too small, and the size goes from 4096 to 8192, 16384 and
    // so on; another errno ends the call. The separate flag keeps these trial failures from the
    // caller.
    if (length != EINVAL) return error.fail(length);
    size *= 2;
  }
  CachedData* listing = static_cast<CachedData*>(std::calloc(1, sizeof(CachedData)));
  if (listing == nullptr) return error.fail(ENOMEM);
  // One byte for an empty listing, as malloc(0) may answer null and would be taken for a failure.
  listing->data = std::malloc(length == 0 ? 1 : static_cast<std::size_t>(length));
  if (listing->data == nullptr) {
    std::free(listing);
    return error.fail(ENOMEM);
  }
  std::memcpy(listing->data, records.get(), static_cast<std::size_t>(length));
  listing->size = static_cast<std::size_t>(length);
  {
    LockedEntry entry(context, fd);
    // The lock was free while the provider ran, so another thread may have stored a listing or the
    // descriptor may be closed. The first listing stays. listing is set to null when the entry
    // takes it over, so the release below applies only to one that was not needed.
    if (entry && entry->auxiliaryCache == nullptr) {
      entry->auxiliaryCache = listing;
      entry->typeWord = is64 ? LISTING_WIDE : LISTING_NARROW;
      listing = nullptr;
    }
  }
  freeCachedData(listing);
  return 0;
}

// Copies whole records from the entry's position, which counts bytes in the cached listing, and
// leaves the position behind the last one copied. one stops the walk after the first record.
SyscallReturn ProcFileDescriptor::serveListing(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                               unsigned int count, bool one, bool* wide) {
  LockedEntry entry(context, fd);
  if (!entry || entry->auxiliaryCache == nullptr) return error.fail(EBADF);
  if (wide != nullptr) *wide = entry->typeWord != LISTING_NARROW;
  const char* data = static_cast<const char*>(entry->auxiliaryCache->data);
  const std::size_t size = entry->auxiliaryCache->size;
  // A negative position counts as the end of the listing.
  std::size_t start = entry->position < 0 ? size : static_cast<std::size_t>(entry->position);
  std::size_t end = start;
  // The fixed part read here is 18 bytes, with the record's length in the last two. For records of
  // 24, 24 and 32 bytes and a count of 60, the first two fit and the third would make 80, so the
  // call gives 48 and the next one starts at the third. A zero length ends the walk, which could
  // not move on otherwise.
  while (end + 18 <= size) {
    std::uint16_t length;
    std::memcpy(&length, data + end + 16, sizeof length);
    if (length == 0 || end + length > size || end + length - start > count) break;
    end += length;
    if (one) break;
  }
  if (end > start) std::memcpy(buffer, data + start, end - start);
  entry->position = static_cast<std::int64_t>(end);
  return static_cast<SyscallReturn>(end - start);
}

// Gives an entry that did not come from doOpen the fields the other methods rely on. Its path
// loses the world root, so that it can begin with /proc as those of doOpen do, and processId
// becomes the number in the path or else the own pid.
void ProcFileDescriptor::handlePreviouslyOpenedFile(ThreadContext* context, unsigned int fd) {
  LockedEntry entry(context, static_cast<int>(fd));
  if (entry && entry->path != nullptr) {
    if (!entry->pathIsFixed) tryUpdateCachedPath(static_cast<int>(fd), &entry->path);
    const long prefix = BaseFuse::worldRootPrefixLength(entry->path, BaseFuse::BASE_WORLD_ROOT);
    const char* subject = entry->path + (prefix < 0 ? 0 : prefix);
    // The root is removed only where a component ends, so a longer name that merely begins with it
    // is left alone. Source and destination overlap in one buffer, hence memmove, and the + 1
    // takes the terminator along.
    if (prefix > 0 && (*subject == '/' || *subject == '\0'))
      std::memmove(entry->path, subject, std::strlen(subject) + 1);
    std::uint32_t pid = static_cast<std::uint32_t>(hostCall(SYS_getpid));
    const bool namesProcess =
        std::strncmp(entry->path, "/proc/", 6) == 0 && entry->path[6] >= '0' && entry->path[6] <= '9';
    if (namesProcess) parseProcPid(entry->path, nullptr, &pid);
    entry->processId = pid;
    // An entry of another translated process (or of one that has ended meanwhile) stays its
    // peer provider's, opened on the process that has the pid now.
    if (namesProcess && FuseLinks::procPeerOpen != nullptr && FuseLinks::procProcessKind != nullptr) {
      const std::int32_t role = context != nullptr ? static_cast<std::int32_t>(context->processRelation) : 0;
      const std::int32_t kind = FuseLinks::procProcessKind(static_cast<std::int32_t>(pid), role);
      if (kind == 1 || kind == -1) {
        entry->namesPeer = 1;
        entry->processStartTime =
            FuseLinks::procPeerStartTime != nullptr ? FuseLinks::procPeerStartTime(static_cast<pid_t>(pid)) : 0;
      }
    }
  }
}

// Registers the descriptor as FDT_NATIVE, not FDT_PROC, so it counts as a plain host descriptor
// with no snapshot or provider. The root is removed for the open, while the path is registered as
// given.
SyscallReturn ProcSimpleFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path,
                                               int flags, unsigned int mode) {
  const int fd = open(hostPathOf(path), flags, mode);
  if (fd < 0) return error.fail(errno);
  if (!registerSubjectDescriptor(context, fd, FDT_NATIVE, path)) return error.fail(EMFILE);
  return fd;
}
