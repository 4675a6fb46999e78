#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "fuse/Slinux/AbstractMergeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileDispatch.h"
#include "fuse/Slinux/SpecialFileOperations.h"

class ThreadContext;

// The special-file types of the type table, in its row order. Each type's path test looks
// at the part of a target path that follows world root 0; its method table and its
// getMethod and getTypeName come from the special-file description.
#define VEXA_SPECIAL_FILE_TYPE_MEMBERS                     \
  static bool matchesPath(const char* path);               \
  static SpecialFileOperation getMethod(FileSyscallType);  \
  static const char* getTypeName();

// /proc/kmsg: root gets a host descriptor that never yields a kernel message, a bound,
// unconnected datagram socket with an abstract name of the translator's own (the name
// text, a dot and a counter 0-99); names and attributes are the host's /proc/kmsg.
class ProcKmsgFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static const char* const path;
  // The fixed 17 characters of the abstract names.
  static const char* const socketName;
  static constexpr int SOCKET_NAMES = 100;
  // A socket bound to the first free name; -1 with errno (ENFILE when every name is taken).
  static int createSocketAndBind();
  // EEXIST with O_CREAT and O_EXCL, EACCES for an effective user other than root, ENFILE
  // without a socket.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  // 0 for a count of 0, EAGAIN when opened non-blocking, else the socket's read (which
  // waits for ever).
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  static SyscallReturn doReadv(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                               int count);
  // EBADF when opened read-only, else EINVAL.
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doWritev(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                                int count);
  // SEEK_SET and SEEK_END set the position to the offset, SEEK_CUR adds it.
  static SyscallReturn doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
  static SyscallReturn doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                                int whence);
  // The host's stat of /proc/kmsg, whatever the descriptor.
  static SyscallReturn doFstat(ThreadContext* context, SyscallError error, int fd, struct stat* buffer);
};

// /dev/log: every path call acts on the redirect path (devLogPath) instead; descriptor
// calls pass to the host.
class DevLogFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // The redirect path opened; the entry records the path the subject named.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  // statfs of /dev.
  static SyscallReturn doStatfs(ThreadContext* context, SyscallError error, const char* path, std::size_t size,
                                struct statfs* buffer);
};

// The per-device files of the USB device file system.
class UsbFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // The host's own file (the target path without world root 0); the new descriptor gets an
  // entry of this type.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  // The device file's content with the device descriptor's 16-bit words in USB order,
  // fetched again for a read at offset 0 (at most its first 4096 bytes); EINVAL beyond it.
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                               loff_t offset);
  // doPread at the entry's position, which moves on by what was read.
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  static SyscallReturn doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
  static SyscallReturn doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                                int whence);
};

// The memory file of a process under /proc (/proc/<pid>/mem, and /proc/<pid>/task/<tid>/mem
// for one of its threads): a tracer reads the subject memory of a traced process through
// it. The subject's memory lies at the host addresses of its subject addresses in its
// translator, whose host memory file the descriptor is; only the subject's 4 GiB are read.
// A running tracee is stopped at host level for the read and resumed; a process the host
// shows stopped (or ended) is read as it is; this process's own file, process 1 and a
// running process that is not one of the calling thread's tracees answer EIO. The file is
// read-only: writes answer EIO (a debugger writes through PTRACE_POKEDATA, which discards
// the translations of what it writes).
class ProcMemFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // Whether the subject path is a memory file, and the process or thread it names (this
  // process's id for "self") through pid when given.
  static bool processOfPath(const char* subject, std::uint32_t* pid);
  // The host's own memory file opened with the caller's flags; the entry records the
  // process or thread named and the flags.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                               loff_t offset);
  // This process's own file: the host's read at the position. Another's: doPread at the
  // position, which moves on by what was read.
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doPwrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                std::size_t count, loff_t offset);
  static SyscallReturn doWritev(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                                int count);
};

// /proc files the process emulation answers. Paths of the subject's own process (and those
// without a process) whose contents the own-process provider makes are opened on the host
// file (the product files on cpuinfo and maps) and tagged with this type: contents made at
// open are kept as the entry's snapshot, remade by a read at position 0 and by a seek to a
// new position; the others are made for every read. The provider's directories are listed
// once per descriptor from its records. Every other /proc path opens as a native descriptor
// (ProcSimpleFileDescriptor::doOpen). Names the subject never sees do not exist. Without the
// provider (FuseLinks) every path opens natively.
class ProcFileDescriptor : public SpecialFileOperations<ProcFileDescriptor> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // Where a /proc path (below the world root) is served: this process's provider, the
  // host's own entry (another process without a peer provider), the provider of another
  // translated process, nowhere (no thread group has the id), or init's (process 1).
  enum ProcRoute { PROC_ROUTE_OWN, PROC_ROUTE_HOST, PROC_ROUTE_GONE, PROC_ROUTE_PEER, PROC_ROUTE_INIT };
  // The route of path and, for this process or another translated one, the process or
  // thread it names through pid.
  static ProcRoute routeOf(ThreadContext* context, const char* path, std::uint32_t* pid);
  // Run once for each descriptor of this type found at start-up: the entry's path without
  // world root 0, and the process it names.
  static void handlePreviouslyOpenedFile(ThreadContext* context, unsigned int fd);
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  // The provider's write at the position, which moves on by what was written; the
  // snapshot is not touched. A descriptor opened for reading only: EBADF.
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doPwrite64(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                  std::size_t count, loff_t offset);
  // The old readdir: the listing's next record as the host's old record (1), 0 at its end.
  static SyscallReturn doReaddir(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                 unsigned int count);
  // dup3 shares the entry as dup2 does.
  static SyscallReturn doDup3(ThreadContext* context, SyscallError error, int oldfd, int newfd, int flags);
  // A read at offset that leaves the position as it is (offset 0 begins a new pass).
  static SyscallReturn doPread64(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                                 loff_t offset);
  // The contents copied to outFd as the reads above give them, from the position (moved
  // on) or from *offset (moved on instead).
  static SyscallReturn doSendfile64(ThreadContext* context, SyscallError error, int outFd, int inFd, loff_t* offset,
                                    std::size_t count);
  static SyscallReturn doSendfile(ThreadContext* context, SyscallError error, int outFd, int inFd, off_t* offset,
                                  std::size_t count);
  static SyscallReturn doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
  static SyscallReturn doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                                int whence);
  // ENOENT for hidden names and ids no process has; the provider's record for this
  // process's names, the host's for others.
  static SyscallReturn doStat64(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
  static SyscallReturn doLstat64(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
  static SyscallReturn doFstat64(ThreadContext* context, SyscallError error, int fd, struct stat* buffer);
  // The host's 120-byte statfs64 record of the object the name stands for.
  static SyscallReturn doStatfs(ThreadContext* context, SyscallError error, const char* path, std::size_t size,
                                struct statfs* buffer);
  static SyscallReturn doFstatfs(ThreadContext* context, SyscallError error, int fd, std::size_t size,
                                 struct statfs* buffer);
  static SyscallReturn doGetdents64(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                    unsigned int count);
  static SyscallReturn doGetdents(ThreadContext* context, SyscallError error, int fd, void* buffer, unsigned int count);
  // Whole host records of the listing from the entry's position (a byte offset), as many as
  // fit count; 0 at its end or when the next record does not fit.
  static SyscallReturn doGenericGetdents(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                         unsigned int count, bool is64);
  // The contents of a /proc path (below the world root) of process pid into *data (array
  // new); with data null it only validates. -1: the path has no contents at open.
  static SyscallReturn doSingleOpen(ThreadContext* context, SyscallError error, std::uint32_t pid,
                                    const char* subjectPath, char** data);
  // One read of a path without contents at open; a descriptor the provider does not serve
  // (an inherited one) reads its host file.
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, std::uint32_t pid,
                               const char* subjectPath, int fd, void* buffer, std::size_t count, loff_t offset);

  // The path calls. A name is answered or resolved by the provider of the process it
  // names: this process's, another translated process's translator (its fake entries while
  // it cannot answer), init's; the host call then acts on the resolved path.
  static SyscallReturn doReadlink(ThreadContext* context, SyscallError error, const char* path, char* buffer,
                                  std::size_t size);
  static SyscallReturn doAccess(ThreadContext* context, SyscallError error, const char* path, int mode, int flags);
  static SyscallReturn doChdir(ThreadContext* context, SyscallError error, const char* path);
  static SyscallReturn doFchdir(ThreadContext* context, SyscallError error, int fd);
  static SyscallReturn doUnlink(ThreadContext* context, SyscallError error, const char* path);
  static SyscallReturn doMkdir(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
  static SyscallReturn doRmdir(ThreadContext* context, SyscallError error, const char* path);
  static SyscallReturn doMknod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode,
                               dev_t device);
  static SyscallReturn doSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                                 const char* newPath);
  static SyscallReturn doRename(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
  static SyscallReturn doLink(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
  static SyscallReturn doUtime(ThreadContext* context, SyscallError error, const char* path,
                               const struct utimbuf* times);
  static SyscallReturn doUtimes(ThreadContext* context, SyscallError error, const char* path,
                                const struct timeval* times);
  static SyscallReturn doUtimensat(ThreadContext* context, SyscallError error, const char* path,
                                   const struct timespec* times, int flags);
  // The host path of the object a /proc name (below the world root) stands for, into out
  // (4096 bytes), from the provider of the process it names.
  static SyscallReturn canonicaliseSubjectProcPath(ThreadContext* context, SyscallError error, const char* path,
                                                   char* out);
  // /proc itself is the host's; any other name's object as the provider names it.
  static SyscallReturn doChmod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
  // /proc itself is the host's; below it EOPNOTSUPP.
  static SyscallReturn doChown(ThreadContext* context, SyscallError error, const char* path, uid_t owner,
                               gid_t group);
  // Extended attributes by the name's class.
  static SyscallReturn doSetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                  const void* value, std::size_t size, int flags);
  static SyscallReturn doLsetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                   const void* value, std::size_t size, int flags);

  // Whether a /proc path (below the world root) names this process: "self",
  // "thread-self", its id or one of its threads' ids, or no process at all; the id through
  // pid (this process's for the words and for paths without one).
  static bool namesOwnProcess(const char* path, std::uint32_t* pid);
  // A path below "/proc/thread-self" (or that name alone) as the same path of the calling
  // thread's directory, "/proc/<tid>/task/<tid>...", in out (size bytes); false for any
  // other path or one that does not fit.
  static bool threadSelfPath(const char* path, char* out, std::size_t size);

 private:
  // A write at *offset, or at the entry's position when offset is null; *positioned says
  // whether the entry's position is the one to move on (the provider wrote).
  static SyscallReturn writeAt(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count, const std::int64_t* offset, bool* positioned);
  static SyscallReturn statPath(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer,
                                bool follow);
  static SyscallReturn statfsPath(ThreadContext* context, SyscallError error, const char* subject, std::size_t size,
                                  struct statfs* buffer);
  // The entry's listing made once (served: the provider lists the path, else the host does).
  static SyscallReturn makeListing(ThreadContext* context, SyscallError error, int fd, bool is64, bool* served);
  // Records of the listing from the entry's position: as many as fit count, or one; *wide
  // says whether they are getdents64's.
  static SyscallReturn serveListing(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                    unsigned int count, bool one, bool* wide);
};

// Any other path under /proc (by path only).
class ProcSimpleFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // The host's own /proc file (the target path without world root 0) opened with the
  // caller's flags; the descriptor is native, recorded with the target path.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
};

// The login records /var/run/utmp and /var/log/wtmp: the host's files (world root 0
// removed), their 384-byte records converted between the host's byte order and the
// subject's on every read and write, the subject's position kept in the entry. Calls that
// would rename, remove, re-own or replace the two files are refused or answered without
// a change.
class UtmpFileDescriptor : public SpecialFileOperations<UtmpFileDescriptor> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static constexpr std::size_t RECORD_SIZE = 384;
  // One record converted between the two layouts (the same swaps both ways); padding and
  // reserved bytes zero.
  static void convertRecord(const std::uint8_t* from, std::uint8_t* to);
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  // Bytes of converted records from the position (the host offset moved on alike).
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  // The same at offset; the position and the host offset stay.
  static SyscallReturn doPread(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                               loff_t offset);
  // Whole records only: fewer than 384 bytes, or a position inside a record, give EINVAL;
  // bytes after the last whole record are ignored.
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doPwrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                std::size_t count, loff_t offset);
  static SyscallReturn doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
  static SyscallReturn doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                                int whence);
  // Owner -1, or a host effective user 0: success without a change; else EPERM.
  static SyscallReturn doChown(ThreadContext* context, SyscallError error, const char* path, uid_t owner,
                               gid_t group);
  static SyscallReturn doFchown(ThreadContext* context, SyscallError error, int fd, uid_t owner, gid_t group);
  // The file's owner: success without a change; else EPERM.
  static SyscallReturn doChmod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
  static SyscallReturn doFchmod(ThreadContext* context, SyscallError error, int fd, unsigned int mode);
  // EPERM.
  static SyscallReturn doUnlink(ThreadContext* context, SyscallError error, const char* path);
  // EEXIST when the path exists, else EPERM.
  static SyscallReturn doMkdir(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
  static SyscallReturn doMknod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode,
                               dev_t device);
  // ENOTDIR when the path exists, else ENOENT.
  static SyscallReturn doRmdir(ThreadContext* context, SyscallError error, const char* path);
  // ENOTDIR.
  static SyscallReturn doChdir(ThreadContext* context, SyscallError error, const char* path);
  static SyscallReturn doFchdir(ThreadContext* context, SyscallError error, int fd);
  // EACCES, whether a utmp name is the old path or the new one.
  static SyscallReturn doRename(ThreadContext* context, SyscallError error, const char* oldPath,
                                const char* newPath);
  // A link whose text names a utmp file is made; otherwise EEXIST when the new path
  // exists, else EPERM.
  static SyscallReturn doSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                                 const char* newPath);
};

// Numbers without an entry (by descriptor only).
class InvalidFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // Every descriptor operation on a number without an entry: EBADF.
  template <typename... Arguments>
  static SyscallReturn doBadDescriptor(ThreadContext*, SyscallError error, Arguments...) {
    return error.fail(EBADF);
  }
};

// Inotify instances (by descriptor only).
class InotifyFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // The host's event records with their four header words in the subject's byte order.
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
};

// The merged /etc/passwd (type code 58).
class PasswdFileDescriptor : public MergedAccountFile<PasswdFileDescriptor, 58> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static void mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile);
};

// The merged /etc/group (type code 59).
class GroupFileDescriptor : public MergedAccountFile<GroupFileDescriptor, 59> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static void mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile);
};

// The merged /etc/shadow (type code 60).
class ShadowFileDescriptor : public MergedAccountFile<ShadowFileDescriptor, 60> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static void mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile);
};

// The merged /etc/gshadow (type code 61).
class GroupShadowFileDescriptor : public MergedAccountFile<GroupShadowFileDescriptor, 61> {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  static void mergeBuffers(TextFileBuffer* x86File, TextFileBuffer* hostFile);
};

// /etc/resolv.conf: the world's file is opened, but its content and size are the host's
// file as it was at open. The view is read-only: every change through it is refused.
class ResolvConfFileDescriptor : public AbstractMergeFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // Run once for each descriptor of this type found at start-up: the host's content (the
  // world's file stays when the host's cannot be read).
  static void handlePreviouslyOpenedFile(ThreadContext* context, unsigned int fd);
  // The subject path that selects the type and the host file whose content is shown.
  static const char* resolvConfPath;
  // The whole host file (array new), its length in *sizeOrErrno; null with the errno there.
  static char* readResolvConf(std::size_t* sizeOrErrno);
  // st_size of the host file; 0 with the flag set when it cannot be examined.
  static std::size_t getResolvConfSize(SyscallError error);
  // Write access, O_TRUNC or a creating open: EACCES (ENOENT for a missing file without
  // O_CREAT). Close-on-exec, O_NOFOLLOW, O_NONBLOCK and O_NOATIME reach the host.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  static SyscallReturn doAccess(ThreadContext* context, SyscallError error, const char* path, int mode, int flags);
  // The host file's size, no write bit.
  static SyscallReturn doStat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
  static SyscallReturn doLstat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
  static SyscallReturn doFstat(ThreadContext* context, SyscallError error, int fd, struct stat* buffer);
  // EBADF.
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
  static SyscallReturn doPwrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                std::size_t count, loff_t offset);
  static SyscallReturn doWritev(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                                int count);
  // EACCES, for all four truncations.
  template <typename Target, typename Length>
  static SyscallReturn doTruncate(ThreadContext*, SyscallError error, Target, Length) {
    return error.fail(EACCES);
  }
  // EPERM.
  static SyscallReturn doLink(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
  static SyscallReturn doRename(ThreadContext* context, SyscallError error, const char* oldPath,
                                const char* newPath);
  static SyscallReturn doUnlink(ThreadContext* context, SyscallError error, const char* path);
  // EPERM for a mode with a write bit.
  static SyscallReturn doChmod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
  static SyscallReturn doFchmod(ThreadContext* context, SyscallError error, int fd, unsigned int mode);
};

// /dev/initctl: the x86 world's file is never opened (a subject would talk to the host's
// init through it); the path calls act on it as on any file of the world.
class DevInitctlFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // EPERM always.
  static SyscallReturn doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                              unsigned int mode);
  // The host's stat and lstat of the target path.
  static SyscallReturn doStat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
  static SyscallReturn doLstat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
};

// Eventfd descriptors (by descriptor only). The counter is an unsigned 64-bit value, in
// the host's byte order on the host's side and in the subject's on the subject's.
class EventFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // A count below 8 is EINVAL; otherwise the 8-byte counter, reversed, and the result 8 (as
  // the kernel fills 8 bytes of a larger buffer).
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
  // A count other than 8 is EINVAL; otherwise the 8 bytes, reversed, are added to the counter.
  static SyscallReturn doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                               std::size_t count);
};

// Timerfd descriptors (by descriptor only).
class TimerFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // The expiration count, read as EventFileDescriptor::doRead reads the counter.
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
};

// Signalfd descriptors (by descriptor only).
class SignalFileDescriptor {
 public:
  VEXA_SPECIAL_FILE_TYPE_MEMBERS
  // Whole 128-byte signal records, each with its twelve 32-bit and four 64-bit fields in the
  // subject's byte order and its reserved bytes left as they were; a count below one record
  // is EINVAL. The signals of the descriptor's mask that the translator queued while the
  // subject blocked them come first (they never reach the host descriptor); without them the
  // host descriptor is read.
  static SyscallReturn doRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
};

#undef VEXA_SPECIAL_FILE_TYPE_MEMBERS
