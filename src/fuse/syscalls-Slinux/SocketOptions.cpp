// setsockopt and getsockopt: option numbers of the socket level that differ between i386
// and the host, and values converted by their record: integers, times, credentials,
// multicast requests, packet-filter programs and the peer's address.
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The subject's socket-level options, numbered as i386 has them; the host numbers its 16
// to 21 otherwise.
constexpr int SUBJECT_SO_PASSCRED = 16, SUBJECT_SO_PEERCRED = 17, SUBJECT_SO_RCVLOWAT = 18, SUBJECT_SO_SNDLOWAT = 19,
              SUBJECT_SO_RCVTIMEO = 20, SUBJECT_SO_SNDTIMEO = 21;
constexpr int SUBJECT_SO_LINGER = 13, SUBJECT_SO_ATTACH_FILTER = 26, SUBJECT_SO_PEERNAME = 28, SUBJECT_SO_PEERSEC = 31;
// The TCP option read only, and the level no socket here serves.
constexpr int TCP_INFO_OPTION = 11;
constexpr int UNSERVED_LEVEL = 271;
constexpr std::uint32_t MOST_OPTION_BYTES = 4096;

int hostSocketOption(int option) {
  switch (option) {
    case SUBJECT_SO_PASSCRED:
      return SO_PASSCRED;
    case SUBJECT_SO_PEERCRED:
      return SO_PEERCRED;
    case SUBJECT_SO_RCVLOWAT:
      return SO_RCVLOWAT;
    case SUBJECT_SO_SNDLOWAT:
      return SO_SNDLOWAT;
    case SUBJECT_SO_RCVTIMEO:
      return SO_RCVTIMEO;
    case SUBJECT_SO_SNDTIMEO:
      return SO_SNDTIMEO;
    default:
      return option;
  }
}

bool isTimeOption(int level, int option) {
  return level == SOL_SOCKET && (option == SUBJECT_SO_RCVTIMEO || option == SUBJECT_SO_SNDTIMEO);
}

bool isMembership(int level, int option) {
  return level == IPPROTO_IP &&
         (option == IP_ADD_MEMBERSHIP || option == IP_DROP_MEMBERSHIP || option == IP_MULTICAST_IF);
}

// The record of a multicast group request of the IPv6 level (and, for the
// protocol-independent requests, of the IPv4 level too), or null.
const I386Record* groupRequestOf(int level, int option) {
  if (level == IPPROTO_IPV6 && (option == IPV6_ADD_MEMBERSHIP || option == IPV6_DROP_MEMBERSHIP))
    return &i386record::IPV6_MREQ;
  if (level != IPPROTO_IP && level != IPPROTO_IPV6) return nullptr;
  switch (option) {
    case MCAST_JOIN_GROUP:
    case MCAST_LEAVE_GROUP:
      return &i386record::GROUP_REQ;
    case MCAST_JOIN_SOURCE_GROUP:
    case MCAST_LEAVE_SOURCE_GROUP:
    case MCAST_BLOCK_SOURCE:
    case MCAST_UNBLOCK_SOURCE:
      return &i386record::GROUP_SOURCE_REQ;
    default:
      return nullptr;
  }
}

// The room of a socket address of any family (struct sockaddr_storage) on both sides.
constexpr std::uint32_t SOCKET_STORAGE_BYTES = 128;

// The host form of a group request: its numbers and bytes by the record, and each socket
// address it holds (its opaque fields of a socket address's room) by the address's family.
void groupRequestToHost(const I386Record& request, const std::uint8_t* subject, unsigned char* host) {
  i386RecordToHost(request, subject, host);
  for (std::uint32_t i = 0; i < request.count; ++i) {
    const I386Field& field = request.fields[i];
    if (field.kind != I386FieldKind::BYTES || field.subjectBytes != SOCKET_STORAGE_BYTES) continue;
    const std::uint8_t* address = subject + field.subject;
    const std::uint16_t family = i386HalfWordAt(address);
    const I386Record& form = family == AF_INET    ? i386record::SOCKADDR_IN
                             : family == AF_INET6 ? i386record::SOCKADDR_IN6
                                                  : i386record::SOCKADDR;
    i386RecordToHost(form, address, host + field.host);
  }
}

// The levels whose options are converted here.
bool isServedLevel(int level) {
  return level == SOL_SOCKET || level == IPPROTO_IP || level == IPPROTO_TCP || level == IPPROTO_UDP ||
         level == IPPROTO_IPV6 || level == IPPROTO_ICMPV6 || level == IPPROTO_RAW;
}

// Integers, 4 bytes each, reversed; a shorter value (one byte) passes unchanged.
void integersToHost(const std::uint8_t* subject, std::uint32_t length, unsigned char* host) {
  if (length < 4) {
    std::memcpy(host, subject, length);
    return;
  }
  for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
    const std::uint32_t value = i386WordAt(subject + i);
    std::memcpy(host + i, &value, 4);
  }
}

void integersToSubject(const unsigned char* host, std::uint32_t length, std::uint8_t* subject) {
  if (length < 4) {
    std::memcpy(subject, host, length);
    return;
  }
  for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
    std::uint32_t value;
    std::memcpy(&value, host + i, 4);
    putI386WordAt(subject + i, value);
  }
}

// Options whose value is bytes: addresses, names.
bool isByteOption(int level, int option) {
  return level == SOL_SOCKET && (option == SO_BINDTODEVICE || option == SUBJECT_SO_PEERSEC);
}

}  // namespace

SyscallReturn SocketFileDescriptor::doSetsockopt(ThreadContext* context, SyscallError error,
                                                 const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const int level = static_cast<int>(words[1]);
  const int option = static_cast<int>(words[2]);
  const std::uint32_t value = words[3];
  const std::uint32_t length = words[4];
  if (socketDescriptorKind(context, fd) == FDT_INVALID) return error.fail(EBADF);
  if (level == UNSERVED_LEVEL) return error.fail(ENOPROTOOPT);
  if (!isServedLevel(level)) {
    reportLogRecord("Unimplemented level %d", level);
    return error.fail(ENOPROTOOPT);
  }
  if (value == 0) return error.fail(EFAULT);
  if (length > MOST_OPTION_BYTES) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, value, length, true, false)) return error.fail(EFAULT);
  if (level == IPPROTO_TCP && option == TCP_INFO_OPTION) return error.fail(ENOPROTOOPT);
  std::vector<std::uint8_t> subject(length + 1);
  copyBytesFromSubject(value, subject.data(), length);
  alignas(8) unsigned char host[MOST_OPTION_BYTES + 16] = {};
  std::uint32_t hostLength = length;
  // The filter's instructions, kept until the host call.
  std::vector<struct sock_filter> instructions;
  struct sock_fprog program = {};
  if (isTimeOption(level, option)) {
    if (length < i386record::TIMEVAL.bytes) return error.fail(EINVAL);
    i386RecordToHost(i386record::TIMEVAL, subject.data(), host);
    hostLength = sizeof(struct timeval);
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_LINGER && length >= i386record::LINGER.bytes) {
    i386RecordToHost(i386record::LINGER, subject.data(), host);
    hostLength = sizeof(struct linger);
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_ATTACH_FILTER) {
    if (length != i386record::SOCK_FPROG.bytes) return error.fail(EINVAL);
    i386RecordToHost(i386record::SOCK_FPROG, subject.data(), &program);
    const std::uint32_t filter = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(program.filter));
    const std::uint32_t bytes = program.len * i386record::SOCK_FILTER.bytes;
    if (program.len != 0 && !isSubjectExtentAccessible(context, filter, bytes, true, false)) return error.fail(EFAULT);
    instructions.resize(program.len);
    if (program.len != 0) getI386Records(i386record::SOCK_FILTER, filter, instructions.data(), program.len);
    program.filter = instructions.data();
    std::memcpy(host, &program, sizeof program);
    hostLength = sizeof program;
  } else if (const I386Record* request = groupRequestOf(level, option);
             request != nullptr && length >= request->bytes) {
    groupRequestToHost(*request, subject.data(), host);
    hostLength = static_cast<std::uint32_t>(request->hostBytes);
  } else if (isMembership(level, option) && length >= i386record::IP_MREQN.bytes) {
    i386RecordToHost(i386record::IP_MREQN, subject.data(), host);
    hostLength = sizeof(struct ip_mreqn);
  } else if (level == IPPROTO_IP && option == IP_OPTIONS) {
    getIPOptionData(host, subject.data(), length);
  } else if (isMembership(level, option) || isByteOption(level, option)) {
    std::memcpy(host, subject.data(), length);
  } else {
    integersToHost(subject.data(), length, host);
  }
  const int hostOption = level == SOL_SOCKET ? hostSocketOption(option) : option;
  return static_cast<SyscallReturn>(
      hostSocketcall(context, error, SOCKET_OP_SETSOCKOPT, false,
                     {fd, level, hostOption, reinterpret_cast<long>(host), static_cast<long>(hostLength)}));
}

SyscallReturn SocketFileDescriptor::doGetsockopt(ThreadContext* context, SyscallError error,
                                                 const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const int level = static_cast<int>(words[1]);
  const int option = static_cast<int>(words[2]);
  const std::uint32_t value = words[3];
  const std::uint32_t lengthPointer = words[4];
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  if (level == UNSERVED_LEVEL) return error.fail(EOPNOTSUPP);
  if (!isServedLevel(level)) {
    reportLogRecord("Unimplemented level %d", level);
    return error.fail(ENOPROTOOPT);
  }
  if (!isSubjectExtentAccessible(context, lengthPointer, 4, true, true)) return error.fail(EFAULT);
  const std::int32_t given = static_cast<std::int32_t>(getSubjectWord(lengthPointer));
  if (given < 0) return error.fail(EINVAL);
  if (value == 0) return error.fail(EFAULT);
  std::uint32_t length = static_cast<std::uint32_t>(given);
  if (length > MOST_OPTION_BYTES) length = MOST_OPTION_BYTES;
  if (length != 0 && !isSubjectExtentAccessible(context, value, length, false, true)) return error.fail(EFAULT);
  alignas(8) unsigned char host[MOST_OPTION_BYTES + 16] = {};
  // The host's value may be larger than the subject's (times, the peer's address).
  unsigned int hostLength = length;
  if (isTimeOption(level, option)) hostLength = sizeof(struct timeval);
  if (level == SOL_SOCKET && option == SUBJECT_SO_PEERNAME) hostLength = SOCKET_ADDRESS_BYTES;
  const int hostOption = level == SOL_SOCKET ? hostSocketOption(option) : option;
  const long result =
      hostSocketcall(context, error, SOCKET_OP_GETSOCKOPT, false,
                     {fd, level, hostOption, reinterpret_cast<long>(host), reinterpret_cast<long>(&hostLength)});
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  std::vector<std::uint8_t> subject(MOST_OPTION_BYTES + 16, 0);
  std::uint32_t told = hostLength;
  if (isTimeOption(level, option)) {
    hostRecordToI386(i386record::TIMEVAL, host, subject.data());
    told = i386record::TIMEVAL.bytes;
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_PEERCRED && hostLength >= sizeof(struct ucred)) {
    hostRecordToI386(i386record::UCRED, host, subject.data());
    told = i386record::UCRED.bytes;
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_LINGER && hostLength >= sizeof(struct linger)) {
    hostRecordToI386(i386record::LINGER, host, subject.data());
    told = i386record::LINGER.bytes;
  } else if (level == IPPROTO_TCP && option == TCP_INFO_OPTION && hostLength >= i386record::TCP_STATE_INFO.bytes) {
    hostRecordToI386(i386record::TCP_STATE_INFO, host, subject.data());
    // The bit fields of bytes 6 and 7 run from the other end of each byte on the host: the
    // window scales' halves change places, and the one-bit and two-bit flags are moved.
    subject[6] = static_cast<std::uint8_t>((host[6] >> 4) | (host[6] << 4));
    subject[7] = static_cast<std::uint8_t>(((host[7] >> 7) & 1) | (((host[7] >> 5) & 3) << 1));
    told = i386record::TCP_STATE_INFO.bytes;
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_PEERNAME) {
    std::uint32_t room = length;
    if (room != 0) putSockaddrFromType(value, host, hostLength, kind, &room);
    putSubjectWord(lengthPointer, room);
    return static_cast<SyscallReturn>(result);
  } else if (level == SOL_SOCKET && option == SUBJECT_SO_PEERSEC) {
    // A security label: up to its first NUL.
    const void* end = std::memchr(host, 0, hostLength);
    if (end != nullptr) told = static_cast<std::uint32_t>(static_cast<const unsigned char*>(end) - host);
    std::memcpy(subject.data(), host, told);
  } else if (level == IPPROTO_IP && option == IP_OPTIONS) {
    putIPOptionData(subject.data(), host, hostLength);
  } else if (isMembership(level, option) || isByteOption(level, option)) {
    std::memcpy(subject.data(), host, hostLength);
  } else {
    integersToSubject(host, hostLength, subject.data());
  }
  const std::uint32_t written = told < length ? told : length;
  if (written != 0) copyToSubject(value, subject.data(), written);
  putSubjectWord(lengthPointer, told < length ? told : length);
  return static_cast<SyscallReturn>(result);
}
