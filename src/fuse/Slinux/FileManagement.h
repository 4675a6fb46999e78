#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "fuse/Slinux/SpecialFileDispatch.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The kind of a subject descriptor, kept in its table entry. The socket kinds (23-52, 54-56,
// 74 and 75) are given by socketKindOf (SocketKinds.h).
enum FileDescriptorType : std::int32_t {
  FDT_INVALID = -1,
  FDT_NATIVE = 0,
  FDT_ANONYMOUS = 1,
  FDT_MESSAGE_QUEUE = 2,
  FDT_PROC = 3,
  FDT_PIPE = 4,
  FDT_FUTEX = 5,
  FDT_UTMP = 6,
  FDT_DEV_NULL = 7,
  FDT_SOUND_DSP = 8,
  FDT_RTC = 9,
  FDT_TERMINAL = 10,
  FDT_PSEUDO_TERMINAL = 11,
  FDT_DEV_URANDOM = 12,
  FDT_DEV_RANDOM = 13,
  FDT_DEV_ZERO = 14,
  FDT_BLOCK_DEVICE_A = 15,
  FDT_NVRAM = 16,
  FDT_BLOCK_DEVICE_B = 17,
  FDT_CHARACTER_DEVICE_A = 18,
  FDT_BLOCK_DEVICE_C = 19,
  FDT_DEVICE_MAPPER = 20,
  FDT_DEV_MEM = 21,
  FDT_TUN = 22,
  FDT_SOCKET_FIRST = 23,
  FDT_UNIX_SOCKET = 23,
  FDT_UNIX_RAW = 24,
  FDT_PACKET_DGRAM = 25,
  FDT_PACKET_RAW = 26,
  FDT_PACKET_RAW_ALL = 27,
  FDT_PACKET_RAW_PPPOE = 28,
  FDT_PACKET_SOCK_PACKET = 29,
  FDT_INET_SOCK_PACKET = 30,
  FDT_INET_TCP = 31,
  FDT_INET_RAW = 32,
  FDT_INET_RAW_TCP = 33,
  FDT_INET_RAW_ICMP = 34,
  FDT_INET_RAW_RAW = 35,
  FDT_INET_UDP = 36,
  FDT_INET6_TCP = 37,
  FDT_INET6_RAW_TCP = 38,
  FDT_INET6_RAW_ICMPV6 = 39,
  FDT_INET6_RAW_RAW = 40,
  FDT_INET6_RAW = 41,
  FDT_INET6_UDP = 42,
  FDT_NETLINK_ROUTE = 43,
  FDT_NETLINK_AUDIT = 44,
  FDT_NETLINK_USERSOCK = 45,
  FDT_APPLETALK = 46,
  FDT_IPX = 47,
  FDT_BT_RFCOMM = 48,
  FDT_BT_HCI = 49,
  FDT_BT_L2CAP = 50,
  FDT_BT_BNEP = 51,
  FDT_BT_HIDP = 52,
  // The last of the run 23-52; the socket kinds go on at 54-56, 74 and 75 (isSocketKind).
  FDT_SOCKET_LAST = 52,
  FDT_INOTIFY = 53,
  FDT_NETLINK_SELINUX = 54,
  FDT_NETLINK_INET_DIAG = 55,
  FDT_NETLINK_ISCSI = 56,
  FDT_DEV_FULL = 57,
  FDT_PASSWD = 58,
  FDT_GROUP = 59,
  FDT_SHADOW = 60,
  FDT_GROUP_SHADOW = 61,
  FDT_RESOLV_CONF = 62,
  FDT_DEV_INITCTL = 63,
  FDT_PROC_KMSG = 64,
  FDT_DEV_LOG = 65,
  FDT_PROC_MEM = 66,
  FDT_CHARACTER_DEVICE_B = 67,
  FDT_DEV_PORT = 68,
  FDT_RAW_DEVICE = 69,
  FDT_USB = 70,
  FDT_EVENT = 71,
  FDT_TIMER = 72,
  FDT_SIGNAL = 73,
  FDT_NETLINK_CONNECTOR = 74,
  FDT_NETLINK_GENERIC = 75,
};

// The process's descriptor table, held by the thread context.
SubjectFileDescriptorTable* getSubjectFileDescriptorTable(ThreadContext* context);

// The operation of the first row whose path test accepts the target path, or null when no
// row does or that row's slot is empty.
SpecialFileOperation getMethodForPath(FileSyscallType operation, const char* path);
// The operation of the first row carrying the descriptor's code (-1 without an entry),
// read under tableLock; null for code 0, a code no row carries, or an empty slot.
SpecialFileOperation getMethodForDescriptor(ThreadContext* context, FileSyscallType operation, int fd);
// The slot of a type's method table; a strict type's empty slot is logged as
// "Unimplemented command %d." and then treated as not special.
SpecialFileOperation specialFileMethodOf(const SpecialFileOperation* methods, FileSyscallType operation, bool strict);
// dup2 and dup3: a newfd at or beyond slotCount (compared signed) is answered here with
// EMFILE when every slot is in use, else EBADF; true then.
bool answerNewDescriptorBeyondTable(ThreadContext* context, SyscallError error, SyscallReturn* result, int newfd);

// Records a descriptor a handler has just made: its name from the host when name is null,
// a new entry of that type (with the file system's statfs f_type, 0 when unknown) under
// tableLock, and a fresh identity (flags 0). A descriptor at or beyond slotCount is closed
// and false returned: the caller answers EMFILE.
bool registerSubjectDescriptor(ThreadContext* context, int fd, std::int32_t type, const char* name,
                               std::int64_t fileSystemType = 0);

// Subject paths made into target paths.

// The answer of the two transformations: PATH_TRANSFORMED, or minus an errno.
using PathType = int;
constexpr PathType PATH_TRANSFORMED = 2;
// Target paths, NUL included, fit buffers of this size: a subject path of the kernel's
// 4,095 bytes below a world root of as many. The host is handed such a path only through
// an anchored path (see AnchoredPath), which is short whatever the target's length.
constexpr std::size_t TARGET_PATH_BYTES = 8192;

// An absolute or relative subject path (already copied out of subject memory) jailed
// into target (TARGET_PATH_BYTES), a last symbolic link followed when follow is set. An
// empty path gives -ENOENT.
PathType checkAndTransformPath(ThreadContext* context, const char* subjectPath, char* target, bool follow);

// The same for a path relative to a directory descriptor (AT_FDCWD for the working
// directory). target receives the path to use with dirfd on the host; *absolute a new[]
// copy of the full target path (the caller deletes it; null when none was made). An
// empty path gives -ENOENT, a dirfd without entry or recorded path -EBADF, one that is no
// directory -ENOTDIR.
PathType checkAndTransformPathAt(ThreadContext* context, int dirfd, const char* subjectPath, char* target,
                                 char** absolute, bool follow);

// A new[] copy of the path recorded in fd's entry, refreshed first unless it is fixed, read
// under tableLock; null without an entry or a path.
char* copyRecordedPath(ThreadContext* context, int fd);

// The process emulation's path transformation: a target path whose part below world root
// 0 is "/proc" or lies below it goes to the /proc rewriter; any other is copied (bounded by
// size, terminated) and answered PROC_PATH_UNCHANGED.
int transformProcPath(ThreadContext* context, const char* path, char* out, std::size_t size, int extra);

// Where AF_UNIX sockets bound or connected at "/dev/log" of the world really live.
extern const char* devLogPath;
// A socket path (buffer of size bytes) whose part below world root 0 is "/dev/log" is
// replaced by devLogPath; true.
bool redirectDevLogSocketPath(char* path, std::size_t size);

// Escape symlinks: links inside the world whose text is their own subject path, standing
// for that host object.

// The link text's length when target is an escape symlink (the text, NUL included, put
// into output of outputSize bytes, which may be target itself; host, when given,
// receives the host object's lstat); 0 for a link that is none; minus readlink's errno
// (-EINVAL for no link); -ENAMETOOLONG for a text of 4096 bytes or more or one that does
// not fit output.
int readEscapeSymlink(ThreadContext* context, const char* target, char* output, int outputSize, struct stat* host);

// rename and renameat once no special type took the call: an escape symlink as old path
// is refused with EBUSY (the link is the host's object, not the subject's to move); one as
// new path has the old path renamed onto the host object. True when the call was
// answered here (*result and the flag set), false when the caller renames on the host.
bool attemptToRenameEscapeSymlink(ThreadContext* context, SyscallReturn* result, SyscallError error,
                                  const char* oldTarget, const char* newTarget, const char* newSubjectPath);

// The same for renameat: the old path is oldHost relative to oldDirfd on the host, the
// two target paths are absolute.
bool attemptToRenameEscapeSymlinkAt(ThreadContext* context, SyscallReturn* result, SyscallError error, int oldDirfd,
                                    const char* oldHost, const char* oldTarget, const char* newTarget);

// Whether lstat of the target path shows a directory (a link is none).
bool isTargetPathDirectory(const char* target);
// Whether lstat of the target path shows a symbolic link.
bool isTargetPathSymlink(const char* target);

// Removes the escape symlink itself (logged); the unlink's result, or the errno with the
// flag set.
int attemptToUnlinkThisEscapeSymlink(const char* target, SyscallError error);

// Whether directory/name is an escape symlink (host receives the host object's lstat);
// the directory is taken below world root 0 unless it already lies there.
bool isDirectoryEntryEscapeSymlink(const char* directory, const char* name, struct stat* host);
// Whether directory/name is an escape symlink to a host directory.
bool isEscapedSubdirectory(const char* directory, const char* name);
// A directory's link count with one more for each escape symlink to a host directory in
// it; the count unchanged when the directory cannot be read.
long correctLinkCountForEscapedSubdirs(const char* directory, long linkCount);

// Test hook: while it lives, the row's method table is the given one (for recording
// operations).
class ScopedSpecialFileMethods {
 public:
  ScopedSpecialFileMethods(int row, const SpecialFileOperation* methods);
  ~ScopedSpecialFileMethods();
  ScopedSpecialFileMethods(const ScopedSpecialFileMethods&) = delete;
  ScopedSpecialFileMethods& operator=(const ScopedSpecialFileMethods&) = delete;

 private:
  int row;
  const SpecialFileOperation* saved;
};
