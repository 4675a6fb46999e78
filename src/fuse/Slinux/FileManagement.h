#pragma once

#include <cstdint>

#include "fuse/Slinux/SpecialFileDispatch.h"
#include "fuse/syscalls-Slinux/SubjectFileDescriptorTable.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ThreadContext;

// The kind of a subject descriptor, kept in its table entry. Codes 23 to 52 are socket
// kinds, given by the socket classifier.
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
  FDT_SOCKET_LAST = 52,
  FDT_INOTIFY = 53,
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
// a new entry of that type under tableLock, and a fresh identity (flags 0). A descriptor
// at or beyond slotCount is closed and false returned: the caller answers EMFILE.
bool registerSubjectDescriptor(ThreadContext* context, int fd, std::int32_t type, const char* name);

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
