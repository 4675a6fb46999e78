// sendmmsg and recvmmsg: arrays of message headers, each entry converted as sendmsg and
// recvmsg convert their one header, all of them given to the kernel in one host call.
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/syscalls-Slinux/SocketMessageHeaders.h"

namespace {

// The most entries one call takes, the kernel's limit for sendmmsg. recvmmsg, which the
// kernel does not limit, receives at most as many per call too: a later part of a longer
// array would need a second host call, and a signal that interrupted it would have the
// subject's call issued again over messages already received.
constexpr std::uint32_t MOST_MESSAGES = 1024;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;
constexpr std::uint64_t SUBJECT_ADDRESS_END = std::uint64_t{1} << 32;

int buildMessage(SentSocketMessage* message, SyscallError error, std::int32_t kind, const struct msghdr& subject) {
  return message->build(error, kind, subject);
}
// A name buffer the kernel could not write is refused before the receive: the messages of
// the entries after it arrive in the same host call.
int buildMessage(ReceivedSocketMessage* message, SyscallError error, std::int32_t kind, const struct msghdr& subject) {
  return message->build(error, kind, subject, true);
}

// The entries of one host call: the subject's entries from the first up to the first the
// kernel refuses, each as its record and as the host entry built from it.
template <typename Message>
struct MessageArray {
  std::vector<std::unique_ptr<Message>> messages;
  std::vector<struct mmsghdr> subject;
  std::vector<struct mmsghdr> host;
  // The errno of the entry after the last built, 0 when every entry asked for was built.
  int refused = 0;
  // The host array of no entries.
  struct mmsghdr none = {};
  // The last entry's length word cannot be written: the kernel sends its message and then
  // fails on the word, so that the message is not counted and no later one is sent.
  bool lastUncounted = false;

  MessageArray(ThreadContext* context, SyscallError error, std::int32_t kind, std::uint32_t array,
               std::uint32_t count) {
    constexpr bool sending = std::is_same<Message, SentSocketMessage>::value;
    const I386Record& record = i386record::MMSGHDR;
    const std::uint32_t headerBytes = i386record::MSGHDR.bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t entry = array + std::uint64_t{i} * record.bytes;
      const std::uint32_t at = static_cast<std::uint32_t>(entry);
      // A received header is written back too: like recvmsg's, it must be writable.
      if (entry + record.bytes > SUBJECT_ADDRESS_END ||
          !isSubjectExtentAccessible(context, at, headerBytes, true, !sending)) {
        refused = EFAULT;
        return;
      }
      const bool lengthWritable =
          isSubjectExtentAccessible(context, at + headerBytes, record.bytes - headerBytes, true, true);
      if (!sending && !lengthWritable) {
        refused = EFAULT;
        return;
      }
      struct mmsghdr read = {};
      if (lengthWritable) {
        getI386Records(record, at, &read);
      } else {
        getI386Records(i386record::MSGHDR, at, &read.msg_hdr);
      }
      auto message = std::make_unique<Message>(context);
      refused = buildMessage(message.get(), error, kind, read.msg_hdr);
      if (refused != 0) return;
      subject.push_back(read);
      struct mmsghdr built = {};
      built.msg_hdr = message->host;
      host.push_back(built);
      messages.push_back(std::move(message));
      if (!lengthWritable) {
        lastUncounted = true;
        return;
      }
    }
  }

  // The array and count the host call is given. When the first entry is refused with
  // EFAULT, an address the kernel cannot read stands for the array, so that the kernel
  // answers for the socket first and then EFAULT, as for the subject's array.
  long address(ThreadContext* context, std::uint32_t array) const {
    if (host.empty() && refused == EFAULT) return static_cast<long>(getInaccessibleTargetAddress(context, array));
    // An empty array is still given a host address: the emulator the tests run under
    // refuses a null one even for no entries.
    return reinterpret_cast<long>(host.empty() ? &none : host.data());
  }
  long length() const { return host.empty() && refused == EFAULT ? 1 : static_cast<long>(host.size()); }
  // Another errno for the first entry is answered without the host call.
  int refusedFirst() const { return host.empty() && refused != 0 && refused != EFAULT ? refused : 0; }
};

}  // namespace

SyscallReturn SocketFileDescriptor::doSendmmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const std::uint32_t array = words[1];
  const std::uint32_t wanted = words[2] < MOST_MESSAGES ? words[2] : MOST_MESSAGES;
  MessageArray<SentSocketMessage> messages(context, error, kind, array, wanted);
  if (const int refused = messages.refusedFirst()) return error.fail(refused);
  const long sent = hostSocketcall(context, error, SOCKET_OP_SENDMMSG, true,
                                   {fd, messages.address(context, array), messages.length(),
                                    static_cast<long>(words[3] & ~SOCKET_COMPATIBILITY_FLAG)});
  if (error.isSet()) return static_cast<SyscallReturn>(sent);
  std::uint32_t count = static_cast<std::uint32_t>(sent);
  if (messages.lastUncounted && count == messages.host.size()) {
    --count;
    if (count == 0) return error.fail(EFAULT);
  }
  for (std::uint32_t i = 0; i < count; ++i) messages.subject[i].msg_len = messages.host[i].msg_len;
  putI386Records(i386record::MMSGHDR, array, messages.subject.data(), count);
  return static_cast<SyscallReturn>(count);
}

SyscallReturn SocketFileDescriptor::doRecvmmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  // The timeout is read and checked before the descriptor, as the kernel does.
  const std::uint32_t timeoutAddress = words[4];
  struct timespec timeout = {};
  if (timeoutAddress != 0) {
    if (!isSubjectExtentAccessible(context, timeoutAddress, i386record::TIMESPEC.bytes, true, false))
      return error.fail(EFAULT);
    getI386Records(i386record::TIMESPEC, timeoutAddress, &timeout);
    if (timeout.tv_sec < 0 || timeout.tv_nsec < 0 || timeout.tv_nsec >= NANOSECONDS_PER_SECOND)
      return error.fail(EINVAL);
  }
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const std::uint32_t array = words[1];
  const std::uint32_t wanted = words[2] < MOST_MESSAGES ? words[2] : MOST_MESSAGES;
  MessageArray<ReceivedSocketMessage> messages(context, error, kind, array, wanted);
  if (const int refused = messages.refusedFirst()) return error.fail(refused);
  const long received = hostSocketcall(context, error, SOCKET_OP_RECVMMSG, true,
                                       {fd, messages.address(context, array), messages.length(),
                                        static_cast<long>(words[3] & ~SOCKET_COMPATIBILITY_FLAG),
                                        timeoutAddress != 0 ? reinterpret_cast<long>(&timeout) : 0});
  if (error.isSet()) return static_cast<SyscallReturn>(received);
  // Each received entry goes to the subject in order; one whose name cannot be written
  // ends the count there, as it ends the kernel's.
  std::uint32_t count = 0;
  int failure = 0;
  for (; count < static_cast<std::uint32_t>(received); ++count) {
    struct mmsghdr& entry = messages.host[count];
    ReceivedSocketMessage& message = *messages.messages[count];
    message.host = entry.msg_hdr;
    failure = message.finish(entry.msg_len, &messages.subject[count].msg_hdr);
    if (failure != 0) break;
    messages.subject[count].msg_len = entry.msg_len;
  }
  putI386Records(i386record::MMSGHDR, array, messages.subject.data(), count);
  if (count == 0) return failure != 0 ? error.fail(failure) : 0;
  // The time left goes back to the subject once messages arrived.
  if (timeoutAddress != 0) {
    if (!isSubjectExtentAccessible(context, timeoutAddress, i386record::TIMESPEC.bytes, false, true))
      return error.fail(EFAULT);
    putI386Records(i386record::TIMESPEC, timeoutAddress, &timeout);
  }
  return static_cast<SyscallReturn>(count);
}
