// POSIX message queues: the host's queues, their descriptors entered in the subject's
// table with the queue name; attributes, timeouts and notifications converted. The send
// and receive go through the interruptible wrapper, so that a pending subject signal ends
// a wait.
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mqueue.h>
#include <vector>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/QueueNotifications.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

// A queue name is read up to its NUL, at most this many bytes with it.
constexpr std::uint32_t NAME_ROOM = 4097;
// The sigev_notify values mq_notify accepts. Its switch answers any other value with EINVAL before
// the host is asked.
constexpr std::int32_t NOTIFY_SIGNAL = 0, NOTIFY_NONE = 1, NOTIFY_THREAD = 2;

// Host call arguments travel as longs. The result carries no ownership, so whatever it points to
// must outlive the call that receives it.
long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

// Whether the host answered mq_notify with ENOSYS: the flag is cleared, and the
// process's own notifications serve the call.
bool hostLacksNotifications(SyscallError error, long answer) {
  // When the flag is set the answer is the positive errno itself, hence the comparison with ENOSYS
  // and not with its negative.
  if (!error.isSet() || answer != ENOSYS) return false;
  *error.flag = 0;
  // From here the caller must produce a new answer: with the flag cleared, the old ENOSYS value
  // would pass for a successful result.
  return true;
}

// The name at a subject address as the C library hands it to the kernel (without its
// leading slash), kept behind a slash: an emulating host reads the byte before the name
// as the host C library's mq_open expects it. False when its first byte is unreadable or
// it runs into unreadable memory before its NUL.
struct QueueName {
  // Index 0 is the slash and the name starts at index 1. Code that fills or trims the vector has
  // to count that extra byte. Pointers from name() and argument() end with the next resize that
  // reallocates, so they are taken only after copyName has finished.
  std::vector<char> bytes{'/'};

  const char* name() const { return bytes.data() + 1; }
  long argument() const { return hostAddress(name()); }
};

// Copies as many bytes as are readable, up to NAME_ROOM, and then looks for the NUL in the copy,
// so the search touches no subject memory. On false the contents of name are not a usable name.
bool copyName(ThreadContext* context, std::uint32_t address, QueueName* name) {
  const std::uint32_t readable = accessibleSubjectLength(context, address, NAME_ROOM, true, false);
  if (readable == 0) return false;
  std::vector<char>& bytes = name->bytes;
  bytes.resize(1 + readable);
  copyFromSubject(bytes.data() + 1, address, readable);
  // The name occupies indices 1 to readable, so the bound is inclusive. For "q" the vector holds
  // slash, q, NUL; the NUL is found at i = 2 and the vector is cut to 3 bytes.
  for (std::uint32_t i = 1; i <= readable; i++) {
    if (bytes[i] == '\0') {
      bytes.resize(i + 1);
      return true;
    }
  }
  // Fewer than NAME_ROOM readable bytes and no NUL among them means that the name runs into
  // unreadable memory. With all 4097 readable it is merely too long, and the host is left to say
  // so.
  if (readable < NAME_ROOM) return false;
  // Overwriting the last copied byte ends the string inside the vector: 4097 bytes without a NUL
  // become a name of 4096 characters.
  bytes.back() = '\0';  // the host refuses a name this long
  return true;
}

// A timeout of a send or receive: null, the host's timespec, or (unreadable) the address
// the host refuses.
long hostTimeout(ThreadContext* context, std::uint32_t address, struct timespec* host) {
  // A null timeout means waiting without a limit, so it must reach the host as null and not as a
  // zeroed timespec.
  if (address == 0) return 0;
  if (!isSubjectExtentAccessible(context, address, i386record::TIMESPEC.bytes, true, false))
    return static_cast<long>(getInaccessibleTargetAddress(context, address));
  // The converted time lives in the caller's variable, which therefore has to stay in scope until
  // the host call has returned.
  getI386Records(i386record::TIMESPEC, address, host);
  return hostAddress(host);
}

// Shared by the send and the receive, which both take five arguments. When error's flag is set
// afterwards, the returned value is an errno and not a count.
long interruptibleHostCall(ThreadContext* context, SyscallError error, long number, long a1, long a2, long a3,
                           long a4, long a5) {
  long result = 0;
  invokeNativeSyscall5(&result, error.flag, error.passedOn, context, number, a1, a2, a3, a4, a5);
  return result;
}

}  // namespace

SyscallReturn SyscallHandler::mq_open(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t nameAddress = call.argument(1);
  const std::uint32_t flags = call.argument(2);
  const std::uint32_t mode = call.argument(3);
  const std::uint32_t attributes = call.argument(4);
  // Zeroed first, then filled from the subject's record. The host sees it only if the subject
  // passed attributes.
  struct mq_attr hostAttributes {};
  if (attributes != 0) {
    // The attributes are checked whenever the pointer is not null, whatever the flags say, so a
    // bad pointer is EFAULT even for an open that creates nothing.
    if (!isSubjectExtentAccessible(context, attributes, i386record::MQ_ATTR.bytes, true, false))
      return error.fail(EFAULT);
    getI386Records(i386record::MQ_ATTR, attributes, &hostAttributes);
  }
  QueueName name;
  if (!copyName(context, nameAddress, &name)) return error.fail(EFAULT);
  // Open flags are numbered for i386 in the subject's call and have to be converted. The mode bits
  // go to the host as they are.
  const auto hostFlags = static_cast<std::int32_t>(convertOpenFlagsToHost(flags));
  const long fd = directHostCall(error, SYS_mq_open, name.argument(), hostFlags, mode,
                                 attributes != 0 ? hostAddress(&hostAttributes) : 0);
  // After a failure fd holds an errno. Without this return, that number would be entered in the
  // table as if it were a descriptor.
  if (error.isSet()) return static_cast<SyscallReturn>(fd);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The lookup of the slot count and the installation happen under one hold of the table lock, so
  // no other thread can change the table between them.
  acquireStaticLock(&table->tableLock, context);
  // The index is compared before installing because the table has only slotCount slots. The entry
  // gets the name without the slash kept in front of it.
  if (static_cast<std::uint64_t>(fd) < table->slotCount) table->installEntry(static_cast<int>(fd), FDT_MESSAGE_QUEUE, name.name());
  releaseStaticLock(&table->tableLock, context);
  return static_cast<SyscallReturn>(fd);
}

SyscallReturn SyscallHandler::mq_unlink(ThreadContext* context, SyscallCall call, SyscallError error) {
  QueueName name;
  // Only the name is removed. Table entries of descriptors still open on the queue are untouched,
  // as a queue lives on until its last descriptor is closed.
  if (!copyName(context, call.argument(1), &name)) return error.fail(EFAULT);
  return static_cast<SyscallReturn>(directHostCall(error, SYS_mq_unlink, name.argument()));
}

SyscallReturn SyscallHandler::mq_timedsend(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t mqdes = call.signedArgument(1);
  const std::uint32_t message = call.argument(2);
  const std::uint32_t length = call.argument(3);
  const std::uint32_t priority = call.argument(4);
  struct timespec timeout;
  const long hostTime = hostTimeout(context, call.argument(5), &timeout);
  void* buffer = nullptr;
  // Starts as an address the host refuses and is replaced only if the message can be copied. An
  // unreadable message thus still reaches the host, which chooses between EFAULT and its other
  // errors, such as EBADF for a bad descriptor.
  long hostMessage = static_cast<long>(getInaccessibleTargetAddress(context, message));
  // An empty message has nothing to copy, so no buffer is allocated and the pointer stays as set
  // above.
  if (length != 0 && isSubjectExtentAccessible(context, message, length, true, false)) {
    buffer = fuseIoBuffers::allocateTargetBufferFromSubject(context, message, length);
    if (buffer == nullptr) return error.fail(ENOMEM);
    hostMessage = hostAddress(buffer);
  }
  const long result =
      interruptibleHostCall(context, error, SYS_mq_timedsend, mqdes, hostMessage, length, priority, hostTime);
  // Freed after success and failure alike, but not before the host call has returned, since the
  // host reads the message from this buffer.
  if (buffer != nullptr) fuseIoBuffers::freeTargetBufferFromSubject(context, buffer);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::mq_timedreceive(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t mqdes = call.signedArgument(1);
  const std::uint32_t message = call.argument(2);
  const std::uint32_t length = call.argument(3);
  const std::uint32_t priorityAddress = call.argument(4);
  struct timespec timeout;
  const long hostTime = hostTimeout(context, call.argument(5), &timeout);
  std::vector<std::uint8_t> buffer;
  long hostMessage = static_cast<long>(getInaccessibleTargetAddress(context, message));
  // Here the subject's memory must be writable. The host receives into a buffer of its own, so
  // subject memory changes only after a successful call.
  if (isSubjectExtentAccessible(context, message, length, false, true)) {
    buffer.resize(length);
    hostMessage = hostAddress(buffer.data());
  }
  std::uint32_t priority = 0;
  long hostPriority = 0;
  // The priority is optional: a null pointer goes on as null, a writable one is replaced by the
  // local variable, and an unwritable one becomes an address the host refuses.
  if (priorityAddress != 0) {
    hostPriority = isSubjectExtentAccessible(context, priorityAddress, 4, false, true)
                       ? hostAddress(&priority)
                       : static_cast<long>(getInaccessibleTargetAddress(context, priorityAddress));
  }
  const long received =
      interruptibleHostCall(context, error, SYS_mq_timedreceive, mqdes, hostMessage, length, hostPriority, hostTime);
  if (error.isSet()) return static_cast<SyscallReturn>(received);
  // Copies the bytes received, not the length offered: a 5-byte message taken into an 8192-byte
  // buffer changes 5 bytes of the subject's memory.
  copyToSubject(message, buffer.data(), static_cast<std::uint32_t>(received));
  if (priorityAddress != 0) {
    putSubjectWord(priorityAddress, priority);
  }
  return static_cast<SyscallReturn>(received);
}

SyscallReturn SyscallHandler::mq_notify(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t mqdes = call.signedArgument(1);
  const std::uint32_t notification = call.argument(2);
  // A null notification removes the registration. The host is tried first, and the process's own
  // list is used only when the host has no such call.
  if (notification == 0) {
    const long removed = directHostCall(error, SYS_mq_notify, mqdes, 0);
    if (!hostLacksNotifications(error, removed)) return static_cast<SyscallReturn>(removed);
    return error.fromErrno(queuenotifications::remove(mqdes));
  }
  if (!isSubjectExtentAccessible(context, notification, i386record::SIGEVENT.extent, true, false))
    return error.fail(EFAULT);
  const struct sigevent subject = getI386Record<struct sigevent>(i386record::SIGEVENT, notification);
  // Zeroed so that fields the chosen case does not set stay 0; for NOTIFY_NONE both the signal and
  // the value remain 0.
  struct sigevent host {};
  host.sigev_notify = subject.sigev_notify;
  switch (subject.sigev_notify) {
    case NOTIFY_SIGNAL:
      host.sigev_value.sival_int = subject.sigev_value.sival_int;
      host.sigev_signo = subject.sigev_signo;
      break;
    case NOTIFY_NONE:
      break;
    case NOTIFY_THREAD: {
      // The value names the subject's notification buffer, the signal number the
      // descriptor the host notifies through.
      const auto buffer = static_cast<std::uint32_t>(subject.sigev_value.sival_int);
      // The buffer's address fills the low 32 bits and the identifier of its address space the
      // high ones: buffer 0x08050000 in space 2 gives 0x0000000208050000.
      host.sigev_value.sival_ptr = reinterpret_cast<void*>(
          static_cast<std::uintptr_t>(buffer) | static_cast<std::uintptr_t>(getAddressSpaceIDOfPage(buffer)) << 32);
      host.sigev_signo = subject.sigev_signo;
      SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
      acquireStaticLock(&table->tableLock, context);
      const bool open = table->entryOf(subject.sigev_signo) != nullptr;
      releaseStaticLock(&table->tableLock, context);
      // Tested after the lock is released, so the error return cannot leave the table locked.
      if (!open) return error.fail(EBADF);
      break;
    }
    default:
      return error.fail(EINVAL);
  }
  const long registered = directHostCall(error, SYS_mq_notify, mqdes, hostAddress(&host));
  if (!hostLacksNotifications(error, registered) || subject.sigev_notify == NOTIFY_THREAD) {
    return static_cast<SyscallReturn>(registered);
  }
  // Only the signal and none kinds get here, because the thread kind has already returned above.
  const queuenotifications::Kind kind =
      subject.sigev_notify == NOTIFY_SIGNAL ? queuenotifications::SIGNAL : queuenotifications::NONE;
  return error.fromErrno(queuenotifications::add(mqdes, kind, host.sigev_signo, host.sigev_value.sival_int));
}

SyscallReturn SyscallHandler::mq_getsetattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t mqdes = call.signedArgument(1);
  const std::uint32_t newAttributes = call.argument(2);
  const std::uint32_t oldAttributes = call.argument(3);
  const std::uint32_t bytes = i386record::MQ_ATTR.bytes;
  struct mq_attr hostNew {};
  struct mq_attr hostOld {};
  if (newAttributes != 0) {
    if (!isSubjectExtentAccessible(context, newAttributes, bytes, true, false)) return error.fail(EFAULT);
    getI386Records(i386record::MQ_ATTR, newAttributes, &hostNew);
  }
  // The result's address is checked before the host call, because that call may change the
  // attributes; finding it unwritable afterwards would report EFAULT for a change already made.
  if (oldAttributes != 0 && !isSubjectExtentAccessible(context, oldAttributes, bytes, false, true))
    return error.fail(EFAULT);
  const long result = directHostCall(error, SYS_mq_getsetattr, mqdes, newAttributes != 0 ? hostAddress(&hostNew) : 0,
                                     oldAttributes != 0 ? hostAddress(&hostOld) : 0);
  // The old attributes are written only after success, so a refused call leaves the subject's
  // record as it was.
  if (!error.isSet() && oldAttributes != 0) putI386Records(i386record::MQ_ATTR, oldAttributes, &hostOld);
  return static_cast<SyscallReturn>(result);
}
