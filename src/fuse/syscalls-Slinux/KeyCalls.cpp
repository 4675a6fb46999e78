// The key-management calls keyctl, add_key and request_key. The host's keyrings are the
// subject's; what the kernel writes in the host's byte order (the serials of a keyring's
// content) is reversed on the way into subject memory.
#include "fuse/syscalls-Slinux/KeyCalls.h"

#include <linux/keyctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"

namespace {

// A key type's name and its NUL: the kernel takes at most 31 characters.
constexpr std::uint32_t KEY_TYPE_BYTES = 32;
constexpr std::uint32_t LAST_COMMAND = KEYCTL_ASSUME_AUTHORITY;
constexpr std::uint32_t SERIAL_BYTES = 4;

long signedWord(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// The key type named at address, copied into type (KEY_TYPE_BYTES) as the kernel copies it:
// 0; EFAULT when readable memory ends before its NUL; EINVAL when it is empty or longer
// than 31 characters.
int copyKeyType(ThreadContext* context, std::uint32_t address, char* type) {
  const std::uint32_t readable = accessibleSubjectLength(context, address, KEY_TYPE_BYTES, true, false);
  copyFromSubject(type, address, readable);
  const void* end = std::memchr(type, 0, readable);
  if (end == nullptr) return readable < KEY_TYPE_BYTES ? EFAULT : EINVAL;
  return end == type ? EINVAL : 0;
}

bool isKeyring(std::int32_t key) {
  int flag = 0;
  const std::unique_ptr<char[]> type = describeKeyType(key, SyscallError{&flag, nullptr});
  return type != nullptr && std::strcmp(type.get(), "keyring") == 0;
}

// KEYCTL_READ: the host reads into a buffer of the call's length; what it wrote (never more)
// reaches the subject, a keyring's serials each in the subject's byte order.
SyscallReturn readKey(ThreadContext* context, SyscallError error, std::int32_t key, std::uint32_t buffer,
                      std::uint32_t length) {
  if (static_cast<std::int32_t>(length) < 0) return error.fail(EFAULT);
  if (length > 0 && !isSubjectExtentAccessible(context, buffer, length, false, true)) return error.fail(EFAULT);
  std::unique_ptr<std::uint8_t, decltype(&std::free)> data(static_cast<std::uint8_t*>(std::malloc(length + 1)),
                                                            &std::free);
  if (data == nullptr) return error.fail(ENOMEM);
  const long result =
      directHostCall(error, SYS_keyctl, KEYCTL_READ, key, length > 0 ? reinterpret_cast<long>(data.get()) : 0, length);
  if (error.isSet() || length == 0) return static_cast<SyscallReturn>(result);
  std::uint32_t copied = static_cast<std::uint64_t>(result) < length ? static_cast<std::uint32_t>(result) : length;
  if (isKeyring(key)) {
    // The buffer comes from malloc, aligned for the serials the host wrote into it.
    putSubjectWords(buffer, reinterpret_cast<const std::uint32_t*>(data.get()), copied / SERIAL_BYTES);
  } else {
    copyToSubject(buffer, data.get(), copied);
  }
  return static_cast<SyscallReturn>(result);
}

}  // namespace

std::unique_ptr<char[]> describeKeyType(std::int32_t key, SyscallError error) {
  const long size = directHostCall(error, SYS_keyctl, KEYCTL_DESCRIBE, key, 0, 0);
  if (error.isSet()) return nullptr;
  std::unique_ptr<char[]> description(new char[size + 1]());
  directHostCall(error, SYS_keyctl, KEYCTL_DESCRIBE, key, reinterpret_cast<long>(description.get()), size);
  if (error.isSet()) return nullptr;
  description[size] = '\0';
  const std::size_t typeLength = std::strcspn(description.get(), ";");
  std::unique_ptr<char[]> type(new char[typeLength + 1]);
  std::memcpy(type.get(), description.get(), typeLength);
  type[typeLength] = '\0';
  return type;
}

SyscallReturn SyscallHandler::keyctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t command = call.argument(1);
  const std::uint32_t second = call.argument(2);
  const std::uint32_t third = call.argument(3);
  const std::uint32_t fourth = call.argument(4);
  const std::uint32_t fifth = call.argument(5);
  if (command == KEYCTL_SEARCH) {
    char type[KEY_TYPE_BYTES];
    if (int failure = copyKeyType(context, third, type)) return error.fail(failure);
    return static_cast<SyscallReturn>(directHostCall(error, SYS_keyctl, command, second,
                                                     reinterpret_cast<long>(type), fourth, fifth));
  }
  if (command == KEYCTL_READ) return readKey(context, error, static_cast<std::int32_t>(second), third, fourth);
  if (command <= LAST_COMMAND) {
    return static_cast<SyscallReturn>(directHostCall(error, SYS_keyctl, command, second, third, fourth, fifth));
  }
  // The kernel's answer to a command it does not know.
  reportLogRecord("command %d not recognised.", static_cast<int>(command));
  return error.fail(EOPNOTSUPP);
}

// A keyring of the same type and description found in the destination is unlinked from it
// first; a destination that is no keyring is refused before the host makes the key.
SyscallReturn SyscallHandler::add_key(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t typeAddress = call.argument(1);
  const std::uint32_t description = call.argument(2);
  const std::uint32_t payload = call.argument(3);
  const std::uint32_t payloadLength = call.argument(4);
  const std::uint32_t destination = call.argument(5);
  char type[KEY_TYPE_BYTES];
  if (int failure = copyKeyType(context, typeAddress, type)) return error.fail(failure);
  const long typeText = reinterpret_cast<long>(type);

  int flag = 0;
  const SyscallError quiet{&flag, nullptr};
  const long found = directHostCall(quiet, SYS_keyctl, KEYCTL_SEARCH, signedWord(destination), typeText, description, 0);
  if (flag == 0 && found > 0) {
    if (isKeyring(static_cast<std::int32_t>(found))) {
      directHostCall(quiet, SYS_keyctl, KEYCTL_UNLINK, found, signedWord(destination));
    }
  } else {
    flag = 0;
    const std::unique_ptr<char[]> destinationType = describeKeyType(static_cast<std::int32_t>(destination), quiet);
    if (destinationType != nullptr && std::strcmp(destinationType.get(), "keyring") != 0) {
      return error.fail(ENOTDIR);
    }
  }
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_add_key, typeText, description, payload, payloadLength, destination));
}

SyscallReturn SyscallHandler::request_key(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_request_key, call.argument(1),
                                                   call.argument(2), call.argument(3),
                                                   call.argument(4)));
}
