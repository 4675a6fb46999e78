// The extended-attribute calls: setxattr, getxattr, listxattr and removexattr in their
// path, no-follow and descriptor forms. Names and values are byte strings, the same on
// both sides: the handlers move them between subject memory and host buffers, convert the
// paths into the world, offer special files to the file layer and otherwise call the
// host.
#include <fcntl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace fuseIoBuffers;
using namespace pathcall;

namespace {

// The kernel's bounds: a value holds at most this many bytes, and a get or list buffer
// larger than it is used only up to it.
constexpr std::uint32_t MOST_ATTRIBUTE_BYTES = 65536;

// How a call names its file: a path whose last link is followed, a path whose last link
// is not, or a descriptor.
enum Road { FOLLOWING, NOT_FOLLOWING, DESCRIPTOR };

// The file of one call: the converted path or the descriptor.
struct AttributeObject {
  Road road;
  int fd = -1;
  CallPath path;

  explicit AttributeObject(Road road) : road(road) {}

  // Copies the subject's path (or takes the descriptor); 0 or the errno.
  int copy(ThreadContext* context, std::uint32_t argument) {
    if (road == DESCRIPTOR) {
      fd = static_cast<int>(argument);
      return 0;
    }
    return path.copy(context, argument);
  }

  // Converts the path into the world; 0 or the errno.
  int convert(ThreadContext* context) {
    return road == DESCRIPTOR ? 0 : path.transform(context, AT_FDCWD, road == FOLLOWING);
  }

  SyscallReturn special(SyscallReturn result) const {
    return road == DESCRIPTOR ? result : specialResult(result, path.absolute);
  }

  // Takes the path to the host's side: a no-follow call acts on the host object an escape
  // symlink at the end stands for, and the host is given the anchored path. 0 or an errno.
  int prepareHostArgument(ThreadContext* context) {
    if (road == DESCRIPTOR) return 0;
    if (road == NOT_FOLLOWING) path.replaceEscapeSymlink(context);
    return anchorCallPath(context, path, road == NOT_FOLLOWING ? ANCHOR_LAST_NAMED : ANCHOR_LAST_FOLLOWED);
  }

  // The first argument of the host call, once prepared.
  long hostArgument() const { return road == DESCRIPTOR ? fd : reinterpret_cast<long>(path.host); }
};

// An attribute name: copied as a path is, but a name without NUL in its first 4096 bytes
// is out of range, as the kernel answers.
int copyName(ThreadContext* context, std::uint32_t address, char* name) {
  const int failure = copySubjectPath(context, address, name);
  return failure == ENAMETOOLONG ? ERANGE : failure;
}

// A value the host reads: none for size 0 (the kernel reads nothing then) and none for a
// size beyond the kernel's bound (the host answers E2BIG); otherwise a copy of the size
// bytes, which must be readable over their whole extent.
struct ValueFromSubject {
  void* buffer = nullptr;
  ThreadContext* context = nullptr;

  ValueFromSubject() = default;
  ValueFromSubject(const ValueFromSubject&) = delete;
  ValueFromSubject& operator=(const ValueFromSubject&) = delete;
  ~ValueFromSubject() {
    if (buffer != nullptr) freeTargetBufferFromSubject(context, buffer);
  }

  int take(ThreadContext* caller, std::uint32_t address, std::uint32_t size) {
    if (size == 0 || size > MOST_ATTRIBUTE_BYTES) return 0;
    if (!isSubjectExtentAccessible(caller, address, size, true, false)) return EFAULT;
    context = caller;
    buffer = allocateTargetBufferFromSubject(caller, address, size);
    return buffer == nullptr ? ENOMEM : 0;
  }
};

// A value or name list the host fills. A non-null subject buffer must be writable at its
// first byte before the call; the host buffer holds at most the kernel's bound. A null
// subject buffer with a positive size gets the inaccessible address, so the host answers
// as the kernel does. After success the result's bytes are stored only when they are
// writable over their whole extent; else the call fails with EFAULT and nothing is written.
struct BufferForSubject {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t hostSize = 0;
  void* buffer = nullptr;
  void* hostPointer = nullptr;
  ThreadContext* context = nullptr;

  BufferForSubject() = default;
  BufferForSubject(const BufferForSubject&) = delete;
  BufferForSubject& operator=(const BufferForSubject&) = delete;
  ~BufferForSubject() {
    if (buffer != nullptr) freeTargetBufferForSubject(context, buffer);
  }

  int take(ThreadContext* caller, std::uint32_t subjectAddress, std::uint32_t subjectSize) {
    context = caller;
    address = subjectAddress;
    size = subjectSize;
    hostSize = std::min(size, MOST_ATTRIBUTE_BYTES);
    if (address == 0) {
      if (size != 0) hostPointer = reinterpret_cast<void*>(getInaccessibleTargetAddress(context, address));
      return 0;
    }
    if (!isSubjectRangeAccessible(context, address, false, true)) return EFAULT;
    buffer = allocateTargetBufferForSubject(context, address, hostSize);
    hostPointer = buffer;
    return buffer == nullptr ? ENOMEM : 0;
  }

  // The call's answer, after its bytes reached the subject. A size query writes nothing.
  SyscallReturn store(SyscallError error, SyscallReturn result) {
    if (buffer == nullptr || error.isSet() || size == 0 || result <= 0) return result;
    const std::uint32_t length = std::min(static_cast<std::uint32_t>(result), hostSize);
    if (accessibleSubjectLength(context, address, length, false, true) < length) return error.fail(EFAULT);
    copyTargetBufferToSubjectAndFree(context, buffer, address, static_cast<SyscallReturn>(length), error);
    buffer = nullptr;
    return result;
  }
};

SyscallReturn hostCall(SyscallError error, long number, long first, long second, long third = 0, long fourth = 0,
                       long fifth = 0) {
  return static_cast<SyscallReturn>(directHostCall(error, number, first, second, third, fourth, fifth));
}

SyscallReturn doSetxattr(ThreadContext* context, SyscallCall call, SyscallError error, Road road) {
  static constexpr long HOST_CALLS[] = {SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr};
  const std::uint32_t size = call.argument(4);
  const int flags = static_cast<int>(call.argument(5));
  AttributeObject object(road);
  char name[SUBJECT_PATH_COPY_BYTES];
  ValueFromSubject value;
  if (int failure = object.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = copyName(context, call.argument(2), name)) return error.fail(failure);
  if (int failure = value.take(context, call.argument(3), size)) return error.fail(failure);
  if (int failure = object.convert(context)) return error.fail(failure);
  SyscallReturn result = 0;
  bool special = false;
  if (road == FOLLOWING) {
    special = dispatchSpecialFileSetxattr(context, error, &result, object.path.absolute, name, value.buffer, size, flags);
  } else if (road == NOT_FOLLOWING) {
    special =
        dispatchSpecialFileLsetxattr(context, error, &result, object.path.absolute, name, value.buffer, size, flags);
  } else {
    special = dispatchSpecialFileFsetxattr(context, error, &result, object.fd, name, value.buffer, size, flags);
  }
  if (special) return object.special(result);
  if (int failure = object.prepareHostArgument(context)) return error.fail(failure);
  return hostCall(error, HOST_CALLS[road], object.hostArgument(), reinterpret_cast<long>(name),
                  reinterpret_cast<long>(value.buffer), size, flags);
}

SyscallReturn doGetxattr(ThreadContext* context, SyscallCall call, SyscallError error, Road road) {
  static constexpr long HOST_CALLS[] = {SYS_getxattr, SYS_lgetxattr, SYS_fgetxattr};
  AttributeObject object(road);
  char name[SUBJECT_PATH_COPY_BYTES];
  BufferForSubject value;
  if (int failure = object.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = copyName(context, call.argument(2), name)) return error.fail(failure);
  if (int failure = object.convert(context)) return error.fail(failure);
  if (int failure = value.take(context, call.argument(3), call.argument(4)))
    return error.fail(failure);
  SyscallReturn result = 0;
  bool special = false;
  if (road == FOLLOWING) {
    special =
        dispatchSpecialFileGetxattr(context, error, &result, object.path.absolute, name, value.hostPointer, value.hostSize);
  } else if (road == NOT_FOLLOWING) {
    special = dispatchSpecialFileLgetxattr(context, error, &result, object.path.absolute, name, value.hostPointer,
                                           value.hostSize);
  } else {
    special = dispatchSpecialFileFgetxattr(context, error, &result, object.fd, name, value.hostPointer, value.hostSize);
  }
  if (special) {
    result = object.special(result);
  } else {
    if (int failure = object.prepareHostArgument(context)) return error.fail(failure);
    result = hostCall(error, HOST_CALLS[road], object.hostArgument(), reinterpret_cast<long>(name),
                      reinterpret_cast<long>(value.hostPointer), value.hostSize);
  }
  return value.store(error, result);
}

SyscallReturn doListxattr(ThreadContext* context, SyscallCall call, SyscallError error, Road road) {
  static constexpr long HOST_CALLS[] = {SYS_listxattr, SYS_llistxattr, SYS_flistxattr};
  AttributeObject object(road);
  BufferForSubject list;
  if (int failure = object.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = object.convert(context)) return error.fail(failure);
  if (int failure = list.take(context, call.argument(2), call.argument(3)))
    return error.fail(failure);
  char* const host = static_cast<char*>(list.hostPointer);
  SyscallReturn result = 0;
  bool special = false;
  if (road == FOLLOWING) {
    special = dispatchSpecialFileListxattr(context, error, &result, object.path.absolute, host, list.hostSize);
  } else if (road == NOT_FOLLOWING) {
    special = dispatchSpecialFileLlistxattr(context, error, &result, object.path.absolute, host, list.hostSize);
  } else {
    special = dispatchSpecialFileFlistxattr(context, error, &result, object.fd, host, list.hostSize);
  }
  if (special) {
    result = object.special(result);
  } else {
    if (int failure = object.prepareHostArgument(context)) return error.fail(failure);
    result = hostCall(error, HOST_CALLS[road], object.hostArgument(), reinterpret_cast<long>(host),
                      list.hostSize);
  }
  return list.store(error, result);
}

SyscallReturn doRemovexattr(ThreadContext* context, SyscallCall call, SyscallError error, Road road) {
  static constexpr long HOST_CALLS[] = {SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr};
  AttributeObject object(road);
  char name[SUBJECT_PATH_COPY_BYTES];
  if (int failure = object.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = copyName(context, call.argument(2), name)) return error.fail(failure);
  if (int failure = object.convert(context)) return error.fail(failure);
  SyscallReturn result = 0;
  bool special = false;
  if (road == FOLLOWING) {
    special = dispatchSpecialFileRemovexattr(context, error, &result, object.path.absolute, name);
  } else if (road == NOT_FOLLOWING) {
    special = dispatchSpecialFileLremovexattr(context, error, &result, object.path.absolute, name);
  } else {
    special = dispatchSpecialFileFremovexattr(context, error, &result, object.fd, name);
  }
  if (special) return object.special(result);
  if (int failure = object.prepareHostArgument(context)) return error.fail(failure);
  return hostCall(error, HOST_CALLS[road], object.hostArgument(), reinterpret_cast<long>(name));
}

}  // namespace

SyscallReturn SyscallHandler::setxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSetxattr(context, call, error, FOLLOWING);
}

SyscallReturn SyscallHandler::lsetxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSetxattr(context, call, error, NOT_FOLLOWING);
}

SyscallReturn SyscallHandler::fsetxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSetxattr(context, call, error, DESCRIPTOR);
}

SyscallReturn SyscallHandler::getxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doGetxattr(context, call, error, FOLLOWING);
}

SyscallReturn SyscallHandler::lgetxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doGetxattr(context, call, error, NOT_FOLLOWING);
}

SyscallReturn SyscallHandler::fgetxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doGetxattr(context, call, error, DESCRIPTOR);
}

SyscallReturn SyscallHandler::listxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doListxattr(context, call, error, FOLLOWING);
}

SyscallReturn SyscallHandler::llistxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doListxattr(context, call, error, NOT_FOLLOWING);
}

SyscallReturn SyscallHandler::flistxattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doListxattr(context, call, error, DESCRIPTOR);
}

SyscallReturn SyscallHandler::removexattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doRemovexattr(context, call, error, FOLLOWING);
}

SyscallReturn SyscallHandler::lremovexattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doRemovexattr(context, call, error, NOT_FOLLOWING);
}

SyscallReturn SyscallHandler::fremovexattr(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doRemovexattr(context, call, error, DESCRIPTOR);
}
