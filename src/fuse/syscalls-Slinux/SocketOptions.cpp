// setsockopt: each level's options converted by their row of the level's table, and every
// option no row lists refused before the host is asked.
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// The levels setsockopt knows, numbered as on every Linux.
constexpr int LEVEL_IP = 0, LEVEL_SOCKET = 1, LEVEL_TCP = 6, LEVEL_UDP = 17, LEVEL_IPV6 = 41, LEVEL_ICMPV6 = 58,
              LEVEL_RAW = 255, LEVEL_PACKET = 263, LEVEL_NETLINK = 270;
// Levels from this one on are no socket's.
constexpr int FIRST_UNSERVED_LEVEL = 271;
// The most a value of bytes may have.
constexpr std::uint32_t MOST_OPTION_BYTES = 4096;
// IP options: at most 40 bytes.
constexpr std::uint32_t MOST_IP_OPTION_BYTES = 40;
// The IPv4 membership request: 8 bytes, or 12 with an interface index.
constexpr std::uint32_t SHORT_MEMBERSHIP_BYTES = 8;

// The room of a socket address of any family (struct sockaddr_storage) on both sides.
constexpr std::uint32_t SOCKET_STORAGE_BYTES = 128;

// The host form of a group request: its numbers and bytes by the record, and each socket
// address it holds (its opaque fields of a socket address's room) by the address's family.
void groupRequestToHost(const I386Record& request, const std::uint8_t* subject, unsigned char* host) {
  // This pass must come first: it also writes the address fields as plain bytes, and the loop
  // below then overwrites those with their converted form. Run the other way round, it would undo
  // the conversion.
  i386RecordToHost(request, subject, host);
  for (std::uint32_t i = 0; i < request.count; ++i) {
    const I386Field& field = request.fields[i];
    // A socket address is recognised by being a byte field of exactly 128 bytes. Other fields keep
    // what the record pass wrote.
    if (field.kind != I386FieldKind::BYTES || field.subjectBytes != SOCKET_STORAGE_BYTES) continue;
    const std::uint8_t* address = subject + field.subject;
    // The family is the first half-word of the address and is read from the subject's bytes, so it
    // is in i386 order whatever the host's order.
    const std::uint16_t family = i386HalfWordAt(address);
    // A family other than IPv4 or IPv6 takes the generic form, so an unknown family is converted
    // and left for the host to judge.
    const I386Record& form = family == AF_INET    ? i386record::SOCKADDR_IN
                             : family == AF_INET6 ? i386record::SOCKADDR_IN6
                                                  : i386record::SOCKADDR;
    i386RecordToHost(form, address, host + field.host);
  }
}

// One integer to the host: four bytes or more give the number, fewer pass as they are.
void integersToHost(const std::uint8_t* subject, std::uint32_t length, unsigned char* host) {
  // Of the integer forms only INTEGER gets here with fewer than four bytes, since convertValue
  // settles short values of the other three itself. Bytes 01 00 with length 2 reach the host as 01
  // 00, while 01 00 00 00 is read as 1 and stored as the host's own int 1.
  if (length < 4) {
    std::memcpy(host, subject, length);
    return;
  }
  const std::uint32_t value = i386WordAt(subject);
  std::memcpy(host, &value, 4);
}

// The value of one setsockopt on its way to the host.
struct HostValue {
  // Zero-filled, so whatever a conversion leaves unwritten reaches the host as 0. The alignment
  // lets host records with 8-byte numbers or pointers be built in place.
  alignas(8) unsigned char bytes[MOST_OPTION_BYTES + 16] = {};
  // The length the host is told, which can differ from the subject's when the host's record has
  // another size.
  std::uint32_t length = 0;
  bool none = false;  // the host is given no value
  // A filter program's instructions, kept until the host call.
  std::vector<struct sock_filter> instructions;
};

// The subject's first `count` bytes of the value, after the check that they are readable:
// false (EFAULT) when they are not.
bool readValue(ThreadContext* context, std::uint32_t value, std::uint32_t count, std::uint8_t* into) {
  // With nothing to read the address is not checked, so a bad pointer with length 0 passes here.
  if (count == 0) return true;
  if (!isSubjectExtentAccessible(context, value, count, true, false)) return false;
  copyBytesFromSubject(value, into, count);
  return true;
}

// The host's value of the row's form: 0, or the errno the call gets without a host call.
int convertValue(ThreadContext* context, const OptionRow& row, std::uint32_t value, std::uint32_t length,
                 HostValue* host) {
  // Zero-filled because several forms read less than a whole record and still convert all of it:
  // the missing tail then counts as 0.
  std::uint8_t subject[MOST_OPTION_BYTES + 16] = {};
  // The subject's length is the default. Forms whose host value has another size replace it below;
  // byte strings and IP option lists keep it.
  host->length = length;
  switch (row.form) {
    case OptionForm::SOCKET_INTEGER:
    case OptionForm::INTEGER:
    case OptionForm::NETLINK_INTEGER:
    case OptionForm::SMALL_INTEGER: {
      if (row.form == OptionForm::SOCKET_INTEGER && length < 4) return EINVAL;
      // An empty small integer becomes a null address with length 0 in setByTable, and the
      // subject's pointer is never looked at.
      if (row.form == OptionForm::SMALL_INTEGER && length == 0) {
        host->none = true;
        return 0;
      }
      // A short netlink integer is not read at all: the host gets four zero bytes, which is the
      // number 0, and an unreadable address goes unnoticed.
      if (row.form == OptionForm::NETLINK_INTEGER && length < 4) {
        host->length = 4;
        return 0;
      }
      // At most four bytes are read, so a length of 100 needs only the first four to be readable
      // and is passed on as 4.
      if (!readValue(context, value, std::min<std::uint32_t>(length, 4), subject)) return EFAULT;
      // A short small integer counts by its first byte alone, while the length stays as given:
      // bytes 05 01 with length 2 go out as 05 00 with length 2.
      if (row.form == OptionForm::SMALL_INTEGER && length < 4) {
        host->bytes[0] = subject[0];
        return 0;
      }
      integersToHost(subject, std::min<std::uint32_t>(length, 4), host->bytes);
      host->length = std::min<std::uint32_t>(length, 4);
      return 0;
    }
    case OptionForm::BYTES:
      // The limit is tested before the read because the bytes go straight into the fixed buffer,
      // with no conversion on the way.
      if (length > MOST_OPTION_BYTES) return EINVAL;
      if (!readValue(context, value, length, host->bytes)) return EFAULT;
      return 0;
    case OptionForm::IP_OPTION_LIST:
      // Longer lists are refused before any subject memory is touched. An accepted one is
      // rewritten by getIPOptionData and keeps its length.
      if (length > MOST_IP_OPTION_BYTES) return EINVAL;
      if (!readValue(context, value, length, subject)) return EFAULT;
      SocketFileDescriptor::getIPOptionData(host->bytes, subject, length);
      return 0;
    case OptionForm::LINGER:
    case OptionForm::TIME:
    case OptionForm::RECORD:
    case OptionForm::PARTIAL_RECORD:
    case OptionForm::GROUP_REQUEST: {
      // LINGER and TIME have fixed records. The other three forms take theirs from the row, so a
      // table row of such a form must carry a record.
      const I386Record& record = row.form == OptionForm::LINGER ? i386record::LINGER
                                 : row.form == OptionForm::TIME ? i386record::TIMEVAL
                                                                : *row.record;
      // Only a partial record may be shorter than its i386 form; its missing fields are converted
      // as zeros.
      if (row.form != OptionForm::PARTIAL_RECORD && length < record.bytes) return EINVAL;
      if (!readValue(context, value, std::min<std::uint32_t>(length, record.bytes), subject)) return EFAULT;
      if (row.form == OptionForm::GROUP_REQUEST)
        groupRequestToHost(record, subject, host->bytes);
      else
        i386RecordToHost(record, subject, host->bytes);
      // A full record is sent with the host's size, a partial one with the subject's length capped
      // at that size. If a record has 8 subject bytes and 16 host bytes, length 8 sends 16 for a
      // full record and 8 for a partial one.
      host->length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(record.hostBytes));
      if (row.form != OptionForm::PARTIAL_RECORD) host->length = static_cast<std::uint32_t>(record.hostBytes);
      return 0;
    }
    case OptionForm::MULTICAST_INTERFACE:
      // The request; or an address, which the host reads as the interface's; or nothing,
      // which the host takes as no interface.
      if (!readValue(context, value, std::min<std::uint32_t>(length, i386record::IP_MREQN.bytes), subject)) return EFAULT;
      // From 12 bytes on the whole request is converted. With 4 to 11 only the address is copied,
      // as raw bytes because it is in network order on both sides. Below 4 the host's bytes stay
      // zero.
      if (length >= i386record::IP_MREQN.bytes)
        i386RecordToHost(i386record::IP_MREQN, subject, host->bytes);
      else if (length >= 4)
        std::memcpy(host->bytes, subject, 4);
      host->length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(sizeof(struct ip_mreqn)));
      return 0;
    case OptionForm::MEMBERSHIP:
      if (length < SHORT_MEMBERSHIP_BYTES) return EINVAL;
      if (!readValue(context, value, std::min<std::uint32_t>(length, i386record::IP_MREQN.bytes), subject)) return EFAULT;
      // The 8-byte form leaves the interface's index 0.
      i386RecordToHost(i386record::IP_MREQN, subject, host->bytes);
      // The length sent is either 12 or 8, nothing between. With a length of 10 two bytes of the
      // index are read and converted, but the host is told 8 and does not look at them.
      host->length =
          length >= i386record::IP_MREQN.bytes ? static_cast<std::uint32_t>(sizeof(struct ip_mreqn)) : SHORT_MEMBERSHIP_BYTES;
      return 0;
    case OptionForm::ATTACH_FILTER: {
      // The length must match exactly; a longer value is refused too, unlike the record forms
      // above.
      if (length != i386record::SOCK_FPROG.bytes) return EINVAL;
      if (!readValue(context, value, length, subject)) return EFAULT;
      struct sock_fprog program = {};
      i386RecordToHost(i386record::SOCK_FPROG, subject, &program);
      // The converted record still holds the subject's address in its pointer field. It is
      // narrowed back to 32 bits for the check and the copy, and must not be followed as a host
      // pointer.
      const std::uint32_t filter = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(program.filter));
      // This cannot overflow: the count is a 16-bit field, so at most 65535 instructions of 8
      // bytes give 524280.
      const std::uint32_t bytes = program.len * i386record::SOCK_FILTER.bytes;
      // An empty program skips both the check and the copy, so its filter address does not matter.
      if (program.len != 0 && !isSubjectExtentAccessible(context, filter, bytes, true, false)) return EFAULT;
      host->instructions.resize(program.len);
      if (program.len != 0) getI386Records(i386record::SOCK_FILTER, filter, host->instructions.data(), program.len);
      // The program now points into the vector owned by the HostValue. That object must therefore
      // outlive the host call, and the vector must not be resized after this line.
      program.filter = host->instructions.data();
      std::memcpy(host->bytes, &program, sizeof program);
      host->length = sizeof program;
      return 0;
    }
    case OptionForm::DETACH_FILTER:
      // The subject's value is ignored: the host gets four zero bytes whatever address or length
      // was given.
      host->length = 4;
      return 0;
    default:
      return ENOPROTOOPT;
  }
}

// setsockopt of one option by its level's table.
SyscallReturn setByTable(ThreadContext* context, SyscallError error, int fd, int level, const OptionTable& table,
                         int option, std::uint32_t value, std::uint32_t length) {
  const OptionRow row = optionRowOf(table, option);
  // These forms are settled without building a host value. ACCEPTED reports success and ignores
  // the value, and the packet filter tables get the subject's own address and length to convert
  // themselves.
  switch (row.form) {
    case OptionForm::REFUSED:
      return error.fail(ENOPROTOOPT);
    case OptionForm::REPORTED:
      reportLogRecord("Unimplemented option %d", option);
      return error.fail(ENOPROTOOPT);
    case OptionForm::ACCEPTED:
      return 0;
    case OptionForm::PACKET_FILTER_TABLE:
      return doNetfilterSetsockopt(context, error, fd, level, option, value, length);
    default:
      break;
  }
  // Lives on this stack frame until the host call returns, which keeps both the bytes and any
  // filter instructions valid for the host.
  HostValue host;
  if (const int refused = convertValue(context, row, value, length, &host); refused != 0) return error.fail(refused);
  // Only socket-level options are renumbered for the host. The table lookup above and the report
  // use the subject's number, so the translation has to come after them.
  const int hostOption = level == LEVEL_SOCKET ? hostSocketOption(option) : option;
  const long address = host.none ? 0 : reinterpret_cast<long>(host.bytes);
  return static_cast<SyscallReturn>(hostSocketcall(context, error, SOCKET_OP_SETSOCKOPT, false,
                                                   {fd, level, hostOption, address, static_cast<long>(host.length)}));
}

// The test relies on the IPv6 raw kinds being numbered without a gap between these two.
bool isIpv6RawKind(std::int32_t kind) { return kind >= FDT_INET6_RAW_TCP && kind <= FDT_INET6_RAW; }

}  // namespace

// The level passed here matters beyond the choice of table: LEVEL_SOCKET is what makes setByTable
// translate the option number.
SyscallReturn SocketFileDescriptor::doSetSolSocketOption(ThreadContext* context, SyscallError error, int fd,
                                                         int option, std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_SOCKET, setOptions::SOCKET, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolIPOption(ThreadContext* context, SyscallError error, int fd, int option,
                                                     std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_IP, setOptions::IP, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolIPV6Option(ThreadContext* context, SyscallError error, int fd,
                                                       int option, std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_IPV6, setOptions::IPV6, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolTCPOption(ThreadContext* context, SyscallError error, int fd, int option,
                                                      std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_TCP, setOptions::TCP, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolPacketOption(ThreadContext* context, SyscallError error, int fd,
                                                         int option, std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_PACKET, setOptions::PACKET, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolIcmpv6Option(ThreadContext* context, SyscallError error, int fd,
                                                         int option, std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_ICMPV6, setOptions::ICMPV6, option, value, length);
}

SyscallReturn SocketFileDescriptor::doSetSolNetlinkOption(ThreadContext* context, SyscallError error, int fd,
                                                          int option, std::uint32_t value, std::uint32_t length) {
  return setByTable(context, error, fd, LEVEL_NETLINK, setOptions::NETLINK, option, value, length);
}

// The checks run in a fixed order, which decides the error when several things are wrong:
// descriptor, then null value, then level and option. A bad descriptor with a null value gives
// EBADF.
SyscallReturn SocketFileDescriptor::doSetsockopt(ThreadContext* context, SyscallError error,
                                                 const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const int level = static_cast<int>(words[1]);
  const int option = static_cast<int>(words[2]);
  const std::uint32_t value = words[3];
  const std::uint32_t length = words[4];
  // Looked up once and used twice: to reject a bad descriptor and, at the raw level, to pick the
  // table.
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  // A null value fails even with length 0, and even for options whose form would not read it.
  if (value == 0) return error.fail(EFAULT);
  // Level 270 still passes and 271 does not. These refusals are silent, while an unlisted level
  // inside the range is also logged by the switch below.
  if (level < 0 || level >= FIRST_UNSERVED_LEVEL || option < 0) return error.fail(ENOPROTOOPT);
  switch (level) {
    case LEVEL_IP:
      return doSetSolIPOption(context, error, fd, option, value, length);
    case LEVEL_SOCKET:
      return doSetSolSocketOption(context, error, fd, option, value, length);
    case LEVEL_TCP:
      return doSetSolTCPOption(context, error, fd, option, value, length);
    case LEVEL_UDP:
      return setByTable(context, error, fd, level, setOptions::UDP, option, value, length);
    case LEVEL_IPV6:
      return doSetSolIPV6Option(context, error, fd, option, value, length);
    case LEVEL_ICMPV6:
      return doSetSolIcmpv6Option(context, error, fd, option, value, length);
    case LEVEL_RAW:
      // The same level carries different options for IPv4 and IPv6 raw sockets, so the
      // descriptor's kind chooses the table.
      return setByTable(context, error, fd, level, isIpv6RawKind(kind) ? setOptions::RAW_IPV6 : setOptions::RAW,
                        option, value, length);
    case LEVEL_PACKET:
      return doSetSolPacketOption(context, error, fd, option, value, length);
    case LEVEL_NETLINK:
      return doSetSolNetlinkOption(context, error, fd, option, value, length);
    default:
      reportLogRecord("Unimplemented level %d", level);
      return error.fail(ENOPROTOOPT);
  }
}
