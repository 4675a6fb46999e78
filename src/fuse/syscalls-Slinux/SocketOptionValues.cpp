// getsockopt: each level's options asked of the host by their row of the level's table, and
// the host's value written back in the subject's form, never past the length it gave.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/NetFilter.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/syscalls-Slinux/SocketOptionTables.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

constexpr int LEVEL_IP = 0, LEVEL_SOCKET = 1, LEVEL_IPIP = 4, LEVEL_TCP = 6, LEVEL_UDP = 17, LEVEL_IPV6 = 41,
              LEVEL_RAW = 255, LEVEL_PACKET = 263;
// Levels above this one are no socket's.
constexpr int LAST_SERVED_LEVEL = 270;
// The most of a value the host is asked for.
constexpr std::uint32_t MOST_OPTION_BYTES = 4096;
// The multicast interface's address, and the three integers of option 1153.
constexpr std::uint32_t ADDRESS_BYTES = 4, THREE_INTEGER_BYTES = 12;
// The IP level's option read with its own 12-byte buffer.
constexpr int THREE_INTEGER_OPTION = 1153;

bool isIpv6Kind(std::int32_t kind) { return kind >= FDT_INET6_TCP && kind <= FDT_INET6_UDP; }

// The table of a level's values read back, or null for a level getsockopt does not serve.
const OptionTable* getTableOf(int level) {
  switch (level) {
    case LEVEL_SOCKET:
      return &getOptions::SOCKET;
    case LEVEL_IP:
    case LEVEL_IPIP:
      return &getOptions::IP;
    case LEVEL_TCP:
      return &getOptions::TCP;
    case LEVEL_UDP:
      return &getOptions::UDP;
    case LEVEL_IPV6:
      return &getOptions::IPV6;
    case LEVEL_PACKET:
      return &getOptions::PACKET;
    default:
      return nullptr;
  }
}

// Integers from the host: the number when the host gave four bytes or more (count of them),
// else its bytes as they are.
std::uint32_t integersToSubject(const unsigned char* host, std::uint32_t hostLength, std::uint32_t count,
                                std::uint8_t* subject) {
  if (hostLength < 4) {
    std::memcpy(subject, host, hostLength);
    return hostLength;
  }
  std::uint32_t words = std::min<std::uint32_t>(hostLength / 4, count);
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint32_t value;
    std::memcpy(&value, host + 4 * i, 4);
    putI386WordAt(subject + 4 * i, value);
  }
  return 4 * words;
}

// The subject's image of the host's value in the row's form; the image's length, or -1
// when the form's writer did the writing itself (the peer's name).
std::uint32_t subjectImage(const OptionRow& row, const unsigned char* host, std::uint32_t hostLength,
                           std::uint8_t* subject) {
  switch (row.form) {
    case OptionForm::INTEGER:
      return integersToSubject(host, hostLength, 1, subject);
    case OptionForm::THREE_INTEGERS:
      return integersToSubject(host, hostLength, 3, subject);
    case OptionForm::BYTE_OR_INTEGER:
      if (hostLength < 4) {
        std::memcpy(subject, host, hostLength);
        return hostLength;
      }
      return integersToSubject(host, hostLength, 1, subject);
    case OptionForm::LINGER:
    case OptionForm::CREDENTIALS:
    case OptionForm::TIME:
    case OptionForm::RECORD: {
      const I386Record& record = row.form == OptionForm::LINGER        ? i386record::LINGER
                                 : row.form == OptionForm::CREDENTIALS ? i386record::UCRED
                                 : row.form == OptionForm::TIME        ? i386record::TIMEVAL
                                                                       : *row.record;
      hostRecordToI386(record, host, subject);
      // A time is the subject's two words whatever the host's length; other records as
      // far as the host gave them.
      return row.form == OptionForm::TIME ? record.bytes : std::min<std::uint32_t>(hostLength, record.bytes);
    }
    case OptionForm::TCP_INFO: {
      hostRecordToI386(i386record::TCP_STATE_INFO, host, subject);
      // The bit fields of bytes 6 and 7 run from the other end of each byte on the host: the
      // window scales' halves change places, and the one-bit and two-bit flags are moved.
      subject[6] = static_cast<std::uint8_t>((host[6] >> 4) | (host[6] << 4));
      subject[7] = static_cast<std::uint8_t>(((host[7] >> 7) & 1) | (((host[7] >> 5) & 3) << 1));
      return std::min<std::uint32_t>(hostLength, i386record::TCP_STATE_INFO.bytes);
    }
    case OptionForm::PEER_LABEL: {
      // A security label: up to its first NUL.
      const void* end = std::memchr(host, 0, hostLength);
      const std::uint32_t told =
          end != nullptr ? static_cast<std::uint32_t>(static_cast<const unsigned char*>(end) - host) : hostLength;
      std::memcpy(subject, host, told);
      return told;
    }
    case OptionForm::IP_OPTION_LIST:
      SocketFileDescriptor::putIPOptionData(subject, host, hostLength);
      return hostLength;
    case OptionForm::MULTICAST_INTERFACE:
      std::memcpy(subject, host, std::min<std::uint32_t>(hostLength, ADDRESS_BYTES));
      return std::min<std::uint32_t>(hostLength, ADDRESS_BYTES);
    default:
      std::memcpy(subject, host, hostLength);
      return hostLength;
  }
}

// Writes the image of the host's value at `value`: at most *length bytes, which must be
// writable (else EFAULT, nothing written); *length becomes the length the subject is told.
int putByRow(ThreadContext* context, const OptionRow& row, std::uint32_t value, const unsigned char* host,
             std::uint32_t hostLength, std::uint32_t* length) {
  std::uint8_t subject[MOST_OPTION_BYTES + 16] = {};
  const std::uint32_t image = subjectImage(row, host, std::min<std::uint32_t>(hostLength, MOST_OPTION_BYTES), subject);
  const std::uint32_t written = std::min<std::uint32_t>(image, *length);
  if (written != 0 && !isSubjectExtentAccessible(context, value, written, false, true)) return EFAULT;
  if (written != 0) copyToSubject(value, subject, written);
  *length = written;
  return 0;
}

// The host's value at `value` by the level's table (the caller found the option's row).
int putByTable(ThreadContext* context, const OptionTable& table, std::uint32_t value, const unsigned char* host,
               int option, std::uint32_t hostLength, std::uint32_t* length) {
  return putByRow(context, optionRowOf(table, option), value, host, hostLength, length);
}

}  // namespace

int SocketFileDescriptor::putSolSocketOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                             int option, std::uint32_t hostLength, std::uint32_t* length,
                                             std::int32_t kind) {
  if (optionRowOf(getOptions::SOCKET, option).form == OptionForm::PEER_NAME) {
    const std::uint32_t room = *length;
    if (room != 0 && !isSubjectExtentAccessible(context, value, room, false, true)) return EFAULT;
    if (room != 0) putSockaddrFromType(value, host, hostLength, kind, length);
    return 0;
  }
  return putByTable(context, getOptions::SOCKET, value, host, option, hostLength, length);
}

int SocketFileDescriptor::putSolIPOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                         int option, std::uint32_t hostLength, std::uint32_t* length) {
  return putByTable(context, getOptions::IP, value, host, option, hostLength, length);
}

int SocketFileDescriptor::putSolIpv6OptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                           int option, std::uint32_t hostLength, std::uint32_t* length) {
  return putByTable(context, getOptions::IPV6, value, host, option, hostLength, length);
}

int SocketFileDescriptor::putSolTCPOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                          int option, std::uint32_t hostLength, std::uint32_t* length) {
  return putByTable(context, getOptions::TCP, value, host, option, hostLength, length);
}

int SocketFileDescriptor::putSolPacketOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                             int option, std::uint32_t hostLength, std::uint32_t* length) {
  return putByTable(context, getOptions::PACKET, value, host, option, hostLength, length);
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
  if (!isSubjectExtentAccessible(context, lengthPointer, 4, true, true)) return error.fail(EFAULT);
  if (level < 0 || level > LAST_SERVED_LEVEL) return error.fail(EOPNOTSUPP);
  if (option < 0) return error.fail(ENOPROTOOPT);
  const std::int32_t given = static_cast<std::int32_t>(getSubjectWord(lengthPointer));
  if (given < 0) return error.fail(EINVAL);
  if (level == LEVEL_RAW && isIpv6Kind(kind)) {
    reportLogRecord("Level %d unimplemented for IPV6 (type = %d) (optName = %d)", level, kind, option);
    return error.fail(ENOPROTOOPT);
  }
  const OptionTable* table = getTableOf(level);
  if (table == nullptr) {
    reportLogRecord("Unimplemented level %d", level);
    return error.fail(ENOPROTOOPT);
  }
  if ((level == LEVEL_IP || level == LEVEL_IPIP) && (kind == FDT_INET6_RAW_TCP || kind == FDT_INET6_RAW_ICMPV6))
    return error.fail(ENOPROTOOPT);
  const OptionRow row = optionRowOf(*table, option);
  if (row.form == OptionForm::REFUSED) return error.fail(ENOPROTOOPT);
  std::uint32_t length = static_cast<std::uint32_t>(given);
  const bool wanted = value != 0 && length != 0;
  // A value that cannot be written at all is refused before the host is asked; how far it
  // must be writable is known once the host has answered.
  if (wanted && accessibleSubjectLength(context, value, 1, false, true) == 0) return error.fail(EFAULT);
  // Without a value the host is asked as the subject asked (and answers as it would).
  alignas(8) unsigned char host[MOST_OPTION_BYTES + 16] = {};
  unsigned int hostLength = length;
  if (wanted) {
    switch (row.form) {
      case OptionForm::REPORTED:
        reportLogRecord("Unimplemented option %d", option);
        return error.fail(ENOPROTOOPT);
      case OptionForm::PACKET_FILTER_TABLE:
        return doNetfilterGetsockopt(context, error, fd, level, option, value, lengthPointer);
      case OptionForm::TIME:
        if (length >= i386record::TIMEVAL.bytes) hostLength = static_cast<unsigned int>(i386record::TIMEVAL.hostBytes);
        break;
      case OptionForm::PEER_NAME:
        hostLength = SOCKET_ADDRESS_BYTES;
        break;
      case OptionForm::MULTICAST_INTERFACE:
        // The host's buffer starts as the subject's value.
        if (length < ADDRESS_BYTES) {
          reportLogRecord("Unimplemented case (optlen %d).", given);
          return error.fail(EINVAL);
        }
        if (!isSubjectExtentAccessible(context, value, ADDRESS_BYTES, true, false)) return error.fail(EFAULT);
        copyBytesFromSubject(value, host, ADDRESS_BYTES);
        hostLength = ADDRESS_BYTES;
        break;
      case OptionForm::THREE_INTEGERS:
        hostLength = THREE_INTEGER_BYTES;
        break;
      default:
        hostLength = std::min<std::uint32_t>(length, MOST_OPTION_BYTES);
        break;
    }
  }
  const int hostOption = level == LEVEL_SOCKET ? hostSocketOption(option) : option;
  const long address = value != 0 ? reinterpret_cast<long>(host) : 0;
  const long result =
      hostSocketcall(context, error, SOCKET_OP_GETSOCKOPT, false,
                     {fd, level, hostOption, address, reinterpret_cast<long>(&hostLength)});
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  if (!wanted) {
    putSubjectWord(lengthPointer, std::min<std::uint32_t>(hostLength, length));
    return static_cast<SyscallReturn>(result);
  }
  int failed = 0;
  switch (level) {
    case LEVEL_SOCKET:
      failed = putSolSocketOptVal(context, value, host, option, hostLength, &length, kind);
      break;
    case LEVEL_IP:
    case LEVEL_IPIP:
      failed = putSolIPOptVal(context, value, host, option, hostLength, &length);
      break;
    case LEVEL_TCP:
      failed = putSolTCPOptVal(context, value, host, option, hostLength, &length);
      break;
    case LEVEL_IPV6:
      failed = putSolIpv6OptVal(context, value, host, option, hostLength, &length);
      break;
    case LEVEL_PACKET:
      failed = putSolPacketOptVal(context, value, host, option, hostLength, &length);
      break;
    default:
      failed = putByTable(context, *table, value, host, option, hostLength, &length);
      break;
  }
  if (failed != 0) return error.fail(failed);
  putSubjectWord(lengthPointer, length);
  return static_cast<SyscallReturn>(result);
}
