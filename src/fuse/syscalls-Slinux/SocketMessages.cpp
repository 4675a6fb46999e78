// sendmsg and recvmsg: the message header, its name and data vector, and the control
// messages, whose heads and alignment differ between the subject (4-byte length, 4-byte
// alignment) and the host (8-byte length, 8-byte alignment).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/syscalls-Slinux/SocketMessageHeaders.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

using namespace fuseIoBuffers;

namespace {

// Carries a 32-bit subject's sendmsg and recvmsg to a 64-bit host by rebuilding the whole message
// header in host form. For a send, build converts name, control messages and vector into storage
// held by the message object, and its host header points there. For a receive, build only sets up
// room, the host fills it, and finish converts the results back. The object must therefore outlive
// the host call, and its destructor releases what a failed step left behind. build and finish
// return 0 or an errno, which the two syscall methods at the end put into the caller's error.
constexpr std::uint32_t MOST_IOVEC_ELEMENTS = 1024;
// Length, level and type take 4 bytes each. The host's length field is 8 bytes wide, so its head
// is 16 and the data starts 4 bytes later there.
constexpr std::uint32_t SUBJECT_CMSG_HEAD = 12;
constexpr std::size_t HOST_CMSG_HEAD = sizeof(struct cmsghdr);

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16. hostAlign does the same in eights,
// so a 20-byte host message takes 24.
std::uint32_t subjectAlign(std::uint32_t length) { return (length + 3) & ~3u; }
std::size_t hostAlign(std::size_t length) { return (length + 7) & ~std::size_t{7}; }

// The host form of one control message's data; its length, or -1 for one this system does
// not know.
long controlDataToHost(int level, int type, const std::uint8_t* data, std::uint32_t length, unsigned char* host) {
  if (level == SOL_SOCKET && type == SCM_RIGHTS) {
    // One word for each descriptor, read through i386WordAt so that the number is carried over and
    // not merely its byte pattern.
    for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
      const std::int32_t fd = static_cast<std::int32_t>(i386WordAt(data + i));
      std::memcpy(host + i, &fd, 4);
    }
    // A trailing part of a word is dropped, as in the loop: 10 data bytes give two descriptors and
    // a length of 8.
    return length & ~3u;
  }
  // A longer value is accepted and its excess ignored; a shorter one matches no branch and ends at
  // -1. The length returned is the host structure's, not the subject's.
  if (level == SOL_SOCKET && type == SCM_CREDENTIALS && length >= i386record::UCRED.bytes) {
    i386RecordToHost(i386record::UCRED, data, host);
    return sizeof(struct ucred);
  }
  // A time the subject gives: each field sign-extended.
  if (level == SOL_SOCKET && type == SCM_TIMESTAMP && length >= i386record::TIMEVAL.bytes) {
    // The data grows here: 8 bytes become 16 as both fields widen. controlToHost reserves 8 spare
    // bytes for this.
    i386RecordToHost(i386record::TIMEVAL, data, host);
    return sizeof(struct timeval);
  }
  if (level == IPPROTO_IP && type == IP_PKTINFO && length >= i386record::IN_PKTINFO.bytes) {
    i386RecordToHost(i386record::IN_PKTINFO, data, host);
    return sizeof(struct in_pktinfo);
  }
  if (level == IPPROTO_IP && type == IP_RETOPTS) {
    SocketFileDescriptor::getIPOptionData(host, data, length);
    return length;
  }
  // IP_TTL, IP_TOS and the IPv6 hop limit and traffic class: one integer.
  if (((level == IPPROTO_IP && (type == 1 || type == 2)) || (level == IPPROTO_IPV6 && (type == 67 || type == 52))) &&
      length == 4) {
    const std::int32_t value = static_cast<std::int32_t>(i386WordAt(data));
    std::memcpy(host, &value, 4);
    return 4;
  }
  // controlToHost turns this into EINVAL for the entire send, so an unknown message is not
  // silently dropped.
  return -1;
}

// The subject's control messages at `control` (length bytes) in host form: 0, or the errno.
int controlToHost(std::uint32_t control, std::uint32_t length, std::vector<unsigned char>* host) {
  // Too short for even one head: taken as no control messages, not as an error. The vector stays
  // empty and build then passes a null control pointer.
  if (length < SUBJECT_CMSG_HEAD) return 0;
  // Works on a private copy, so the lengths tested below cannot change between the test and their
  // use.
  std::vector<std::uint8_t> bytes(length);
  copyBytesFromSubject(control, bytes.data(), length);
  std::uint32_t offset = 0;
  // After the last message offset may lie up to 3 padding bytes past length; this test then ends
  // the loop.
  while (offset + SUBJECT_CMSG_HEAD <= length) {
    struct cmsghdr head;
    i386RecordToHost(i386record::CMSGHDR, bytes.data() + offset, &head);
    // cmsg_len counts the head as well as the data, so 12 is its least value. The test also keeps
    // the subtraction below from wrapping and makes offset advance on each pass.
    if (head.cmsg_len < SUBJECT_CMSG_HEAD || head.cmsg_len > length - offset) return EINVAL;
    const std::uint32_t subjectLength = static_cast<std::uint32_t>(head.cmsg_len);
    const std::uint32_t dataLength = subjectLength - SUBJECT_CMSG_HEAD;
    // An index, not a pointer: resize may move the vector's storage as messages are added.
    const std::size_t at = host->size();
    // Reserves the most the message can need and trims it afterwards. For a timestamp 16 + 8 + 8
    // gives 32, exactly its host size. The zero fill keeps padding bytes defined.
    host->resize(at + hostAlign(HOST_CMSG_HEAD + dataLength + 8), 0);
    const long converted = controlDataToHost(head.cmsg_level, head.cmsg_type, bytes.data() + offset + SUBJECT_CMSG_HEAD,
                                             dataLength, host->data() + at + HOST_CMSG_HEAD);
    if (converted < 0) {
      reportLogRecord("Don't know how to deal with cmsg_level %d, cmsg_type %d", head.cmsg_level, head.cmsg_type);
      return EINVAL;
    }
    // The subject's length gives way to the host's. One descriptor comes as 16 bytes, is given 32
    // above, gets length 20 here and keeps 24 after the trim, where the next head starts aligned.
    head.cmsg_len = HOST_CMSG_HEAD + static_cast<std::size_t>(converted);
    std::memcpy(host->data() + at, &head, HOST_CMSG_HEAD);
    host->resize(at + hostAlign(head.cmsg_len));
    // The read position follows the subject's own length and 4-byte alignment, independent of how
    // much the host form grew.
    offset += subjectAlign(subjectLength);
  }
  // The last message's padding is not part of the length the kernel checks.
  return 0;
}

// An error-queue message's data (IP_RECVERR, IPV6_RECVERR) in subject form into out: the
// extended error, then as much of the offender's address as arrived, converted by its
// family. Its length, the host's.
std::uint32_t extendedErrorToSubject(const unsigned char* data, std::uint32_t length, bool inet6, std::uint8_t* out) {
  hostRecordToI386(i386record::SOCK_EXTENDED_ERR, data, out);
  const std::uint32_t errorBytes = i386record::SOCK_EXTENDED_ERR.bytes;
  // Needs length to be at least the record's size, or this would wrap to a huge number;
  // controlToSubject tests that before calling.
  const std::uint32_t offender = length - errorBytes;
  // Fewer than 2 bytes cannot hold an address family, so they are copied as they came.
  if (offender < 2) {
    std::memcpy(out + errorBytes, data + errorBytes, offender);
    return length;
  }
  const unsigned char* address = data + errorBytes;
  std::uint16_t family;
  std::memcpy(&family, address, 2);
  const I386Record& record = inet6 ? i386record::SOCKADDR_IN6 : i386record::SOCKADDR_IN;
  // Zeroed, so that whatever the conversion does not cover goes out as zeros; with the family
  // alone, only the first 2 bytes are filled in.
  std::uint8_t image[SOCKET_ADDRESS_BYTES] = {};
  if (family == (inet6 ? AF_INET6 : AF_INET) && offender >= record.bytes) {
    hostRecordToI386(record, address, image);
  } else {
    // A family without its address (an IPv6 error's 0) or another family: the family alone.
    if (!(inet6 && family == AF_UNSPEC)) reportLogRecord("Family type %d unimplemented", static_cast<int>(family));
    putI386HalfWordAt(image, family);
  }
  // Copies no more than the host delivered, so out receives at most length bytes in total.
  std::memcpy(out + errorBytes, image, offender < sizeof image ? offender : sizeof image);
  return length;
}

// Enters descriptors received in a control message into the subject's table, each with the
// kind of the object it refers to and its kind's start-up hook run.
void registerReceived(ThreadContext* context, const int* fds, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    char name[4096];
    long fileSystemType = 0;
    const std::int32_t kind = getTypeOfInheritedDescriptor(context, fds[i], name, sizeof name, &fileSystemType);
    // A negative kind is entered as FDT_NATIVE. When registration fails, the start-up hook is
    // skipped for this descriptor and the loop goes on with the next.
    if (!registerSubjectDescriptor(context, fds[i], kind < 0 ? FDT_NATIVE : kind, name, fileSystemType)) continue;
    // A view (a merged account file, resolv.conf) builds its content as an inherited one does.
    runStartUpHook(context, static_cast<unsigned int>(fds[i]), kind);
  }
}

// The host's control messages (length bytes) in subject form into out (room bytes); the
// subject length, *truncated set when a message did not fit or is unknown. Descriptors that
// do not reach the subject are closed.
std::uint32_t controlToSubject(ThreadContext* context, const unsigned char* host, std::size_t length, std::uint8_t* out,
                               std::uint32_t room, bool* truncated) {
  // used counts bytes written in the subject's layout, padding included, and offset counts bytes
  // read in the host's; the two advance at different rates.
  std::uint32_t used = 0;
  std::size_t offset = 0;
  while (offset + HOST_CMSG_HEAD <= length) {
    struct cmsghdr head;
    std::memcpy(&head, host + offset, HOST_CMSG_HEAD);
    // A head that claims less than its own size or more than the bytes left ends the walk. With a
    // length of 0 the offset would otherwise stand still.
    if (head.cmsg_len < HOST_CMSG_HEAD || head.cmsg_len > length - offset) break;
    const unsigned char* data = host + offset + HOST_CMSG_HEAD;
    std::size_t dataLength = head.cmsg_len - HOST_CMSG_HEAD;
    // Holds converted data of every kind but descriptors, which can need more than 64 bytes and so
    // get a vector. Branches that keep a length given by the host bound it to this size first.
    std::uint8_t converted[64];
    std::vector<std::uint8_t> descriptors;
    const std::uint8_t* subjectData = converted;
    std::uint32_t subjectLength = 0;
    if (head.cmsg_level == SOL_SOCKET && head.cmsg_type == SCM_RIGHTS) {
      const std::size_t count = dataLength / sizeof(int);
      const int* fds = reinterpret_cast<const int*>(data);
      // As many descriptors as fit the subject's room; the others are closed.
      std::size_t fit = 0;
      while (fit < count && used + SUBJECT_CMSG_HEAD + 4 * (fit + 1) <= room) ++fit;
      // These are already open in this process, but the subject will not learn their numbers, so
      // they would leak. With room for 24 bytes and five descriptors, 12 + 4 * 3 fits and the last
      // two are closed.
      for (std::size_t i = fit; i < count; ++i) hostClose(fds[i]);
      if (fit < count) *truncated = true;
      // The subject is given the host's own descriptor numbers, so they are entered in its table
      // before it can use them.
      registerReceived(context, fds, fit);
      descriptors.resize(4 * fit);
      for (std::size_t i = 0; i < fit; ++i)
        putI386WordAt(descriptors.data() + 4 * i, static_cast<std::uint32_t>(fds[i]));
      subjectData = descriptors.data();
      subjectLength = static_cast<std::uint32_t>(4 * fit);
      // No head is written without descriptors behind it; the messages that follow can still use
      // the room.
      if (fit == 0) {
        offset += hostAlign(head.cmsg_len);
        continue;
      }
    } else if (head.cmsg_level == SOL_SOCKET && head.cmsg_type == SCM_CREDENTIALS &&
               dataLength >= sizeof(struct ucred)) {
      hostRecordToI386(i386record::UCRED, data, converted);
      subjectLength = i386record::UCRED.bytes;
    } else if (head.cmsg_level == SOL_SOCKET && head.cmsg_type == SCM_TIMESTAMP &&
               dataLength >= sizeof(struct timeval)) {
      hostRecordToI386(i386record::TIMEVAL, data, converted);
      subjectLength = i386record::TIMEVAL.bytes;
    } else if (head.cmsg_level == IPPROTO_IP && head.cmsg_type == IP_PKTINFO &&
               dataLength >= sizeof(struct in_pktinfo)) {
      hostRecordToI386(i386record::IN_PKTINFO, data, converted);
      subjectLength = i386record::IN_PKTINFO.bytes;
    } else if (((head.cmsg_level == IPPROTO_IP && head.cmsg_type == IP_RECVERR) ||
                (head.cmsg_level == IPPROTO_IPV6 && head.cmsg_type == IPV6_RECVERR)) &&
               dataLength >= i386record::SOCK_EXTENDED_ERR.bytes && dataLength <= sizeof converted) {
      // The two length tests above serve this call: the lower one keeps its subtraction from
      // wrapping, the upper one keeps its output within converted.
      subjectLength = extendedErrorToSubject(data, static_cast<std::uint32_t>(dataLength),
                                             head.cmsg_level == IPPROTO_IPV6, converted);
    } else if (head.cmsg_level == IPPROTO_IP && (head.cmsg_type == IP_OPTIONS || head.cmsg_type == IP_RETOPTS) &&
               dataLength <= sizeof converted) {
      SocketFileDescriptor::putIPOptionData(converted, data, static_cast<std::uint32_t>(dataLength));
      subjectLength = static_cast<std::uint32_t>(dataLength);
    } else if ((dataLength == 4 && (head.cmsg_level == SOL_SOCKET || head.cmsg_level == IPPROTO_IPV6)) ||
               (head.cmsg_level == IPPROTO_IP && dataLength <= sizeof converted)) {
      // One integer (a TTL, a hop limit, a counter), or an IP level's bytes.
      if (dataLength == 4) {
        // Four bytes are taken as a number and put in the subject's word form; other lengths are
        // copied as plain bytes.
        std::int32_t value;
        std::memcpy(&value, data, 4);
        putI386WordAt(converted, static_cast<std::uint32_t>(value));
      } else {
        std::memcpy(converted, data, dataLength);
      }
      subjectLength = static_cast<std::uint32_t>(dataLength);
    } else {
      // Skipped and not fatal, unlike on the sending side: the host has already handed the message
      // over, so the rest is still converted and the loss shows as MSG_CTRUNC.
      reportLogRecord("Don't know how to deal with cmsg_level %d, cmsg_type %d", head.cmsg_level, head.cmsg_type);
      *truncated = true;
      offset += hostAlign(head.cmsg_len);
      continue;
    }
    const std::uint32_t whole = SUBJECT_CMSG_HEAD + subjectLength;
    // Padding is not counted, so a last message may fill the room exactly. Descriptors were
    // already cut to the room above and pass this test.
    if (used + whole > room) {
      *truncated = true;
      break;
    }
    struct cmsghdr subjectHead = head;
    // Level and type are kept; only the length is restated, for the subject's 12-byte head.
    subjectHead.cmsg_len = whole;
    hostRecordToI386(i386record::CMSGHDR, &subjectHead, out + used);
    std::memcpy(out + used + SUBJECT_CMSG_HEAD, subjectData, subjectLength);
    used += subjectAlign(whole);
    offset += hostAlign(head.cmsg_len);
  }
  // Aligning the last message can push used past room. With room 13 and one byte of IP-level data,
  // whole is 13 and fits, used becomes 16, and 13 is returned, which keeps the caller's copy
  // within its buffer.
  return used > room ? room : used;
}

// A netlink message's vectors give way to one buffer, the host header's single vector;
// false when the buffer could not be had.
bool carryInOneBuffer(struct msghdr* host, const NetlinkPacketHandler::ConvertedBuffer& joined, struct iovec* single) {
  if (joined.buffer == nullptr) return false;
  *single = {joined.buffer, joined.length};
  // The header keeps the address of single until the host call, so it must be storage that lives
  // as long; both callers pass a member. The original vectors stay with the message object, which
  // frees them or, on receive, spreads the data over them.
  host->msg_iov = single;
  host->msg_iovlen = 1;
  return true;
}

// The message header's data vector: 0, or the errno.
int checkVector(ThreadContext* context, std::uint32_t vector, std::uint32_t count) {
  // Tested first, so that the multiplication below stays small whatever count the subject gave.
  if (count > MOST_IOVEC_ELEMENTS) return EMSGSIZE;
  // Only the vector's entries are checked here, not the data buffers they name. A count of 0 needs
  // no readable vector.
  if (count != 0 && !isSubjectExtentAccessible(context, vector, count * i386record::IOVEC.bytes, true, false))
    return EFAULT;
  return 0;
}

// Headers read from the subject hold its 32-bit addresses in host pointer fields. They are not
// host pointers and must not be dereferenced; this recovers the address.
std::uint32_t subjectAddress(const void* field) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(field));
}

// An error flag of the handler's own, for routines whose failure is one header's.
struct LocalError {
  // error points at this flag, so the object must stay where it was built: a copy's error would
  // still set the original's flag. The call's own flag stays untouched until error.fail.
  int flag = 0;
  SyscallError error;
  explicit LocalError(SyscallError call) : error{&flag, call.passedOn} {}
};

}  // namespace

// The caller must first check that MSGHDR.bytes are readable at address. Pointers in the result
// remain subject addresses.
struct msghdr readSubjectMessageHeader(std::uint32_t address) {
  struct msghdr record;
  getI386Records(i386record::MSGHDR, address, &record);
  return record;
}

// Copes with a build that stopped early: a zero joinedNetlink means no netlink buffer is held, a
// null vectors that none were allocated.
SentSocketMessage::~SentSocketMessage() {
  if (joinedNetlink != 0) NetlinkPacketHandler::freeBuffer(joined);
  if (vectors != nullptr) freeTargetIovecFromSubject(context, vectors, count);
}

// Returns 0 or an errno and leaves the call's error to the caller. An early return needs no
// cleanup here, since the destructor does it.
int SentSocketMessage::build(SyscallError error, std::int32_t kind, const struct msghdr& subject) {
  LocalError local(error);
  const std::uint32_t name = subjectAddress(subject.msg_name);
  const std::uint32_t vector = subjectAddress(subject.msg_iov);
  const std::uint32_t control = subjectAddress(subject.msg_control);
  const std::uint32_t controlLength = static_cast<std::uint32_t>(subject.msg_controllen);
  if (name != 0 && subject.msg_namelen != 0) {
    std::uint32_t length = subject.msg_namelen;
    // An oversized name is refused before its memory is looked at.
    if (length > SOCKET_ADDRESS_BYTES) return EINVAL;
    if (!isSubjectExtentAccessible(context, name, length, true, false)) return EFAULT;
    // Every kind's name is converted, a TCP socket's too (MSG_FASTOPEN connects to it).
    if (const int failure = SocketFileDescriptor::getSockaddrFromType(context, local.error, &address, name, kind,
                                                                      SOCKET_ADDRESS_BYTES, &length, true))
      return failure;
    // length went in as the subject's size and was passed by pointer, so msg_namelen takes what
    // the conversion left in it.
    host.msg_name = address.bytes;
    host.msg_namelen = length;
  }
  const std::uint32_t elements = static_cast<std::uint32_t>(subject.msg_iovlen);
  if (const int refused = checkVector(context, vector, elements)) return refused;
  if (controlLength != 0) {
    if (!isSubjectExtentAccessible(context, control, controlLength, true, false)) return EFAULT;
    if (const int refused = controlToHost(control, controlLength, &this->control)) return refused;
  }
  // The pointer is taken only now that the vector has its final size; further growth could move
  // the storage.
  host.msg_control = this->control.empty() ? nullptr : this->control.data();
  host.msg_controllen = this->control.size();
  host.msg_flags = static_cast<int>(static_cast<std::uint32_t>(subject.msg_flags) & ~SOCKET_COMPATIBILITY_FLAG);
  SyscallReturn result = 0;
  // Set before the allocation, because the destructor frees the vectors by this count.
  count = elements;
  vectors = allocateTargetIovecFromSubject(context, local.error, &result, vector, count);
  // The helper reports through the local flag, and its result is handed on as the errno.
  if (local.error.isSet()) return result;
  host.msg_iov = vectors;
  host.msg_iovlen = count;
  // A netlink message is converted as the joined bytes of its vectors, sent as one.
  if (NetlinkPacketHandler::isNetlinkKind(kind)) {
    joined = NetlinkPacketHandler::gatherNetlinkIovecUsingTargetAddresses(kind, &joinedNetlink, vectors, count);
    // Tested before the buffer itself, so that a refusal gets its own errno and not ENOMEM.
    if (joined.refused) return EOPNOTSUPP;
    if (!carryInOneBuffer(&host, joined, &single)) return ENOMEM;
  }
  return 0;
}

// Matters when finish did not run, after a failed build or host call. finish clears both marks as
// it releases each, so nothing is freed twice.
ReceivedSocketMessage::~ReceivedSocketMessage() {
  if (joinedNetlink != 0) NetlinkPacketHandler::freeBuffer(joined);
  if (vectors != nullptr) freeTargetIovecForSubject(context, vectors, count);
}

// Keeps the kind and the subject's header, because finish needs both after the host call. Only
// room is prepared here; no name or control data is converted yet.
int ReceivedSocketMessage::build(SyscallError error, std::int32_t kind, const struct msghdr& subject, bool checkName) {
  LocalError local(error);
  this->kind = kind;
  this->subject = subject;
  const std::uint32_t name = subjectAddress(subject.msg_name);
  const std::uint32_t vector = subjectAddress(subject.msg_iov);
  const std::uint32_t control = subjectAddress(subject.msg_control);
  const std::uint32_t controlLength = static_cast<std::uint32_t>(subject.msg_controllen);
  const std::int32_t nameLength = static_cast<std::int32_t>(subject.msg_namelen);
  // finish relies on this: there the length is cast to unsigned, where a negative one would look
  // huge.
  if (name != 0 && nameLength < 0) return EINVAL;
  if (checkName && name != 0 && nameLength != 0) {
    // No more than SOCKET_ADDRESS_BYTES can come back, so a subject that names a larger buffer
    // need not have all of it writable.
    const std::uint32_t room = static_cast<std::uint32_t>(nameLength) < SOCKET_ADDRESS_BYTES
                                   ? static_cast<std::uint32_t>(nameLength)
                                   : SOCKET_ADDRESS_BYTES;
    if (!isSubjectExtentAccessible(context, name, room, false, true)) return EFAULT;
  }
  const std::uint32_t elements = static_cast<std::uint32_t>(subject.msg_iovlen);
  if (const int refused = checkVector(context, vector, elements)) return refused;
  if (controlLength != 0 && !isSubjectExtentAccessible(context, control, controlLength, true, true)) return EFAULT;
  // Each subject message grows by at most its head's 4 bytes, 4 of alignment and a
  // timestamp's 8 on the host.
  this->control.assign(controlLength == 0 ? 0 : 2 * static_cast<std::size_t>(controlLength) + 16, 0);
  // The host writes into the object's own full-size buffer, so the address arrives whole and
  // finish cuts it to the subject's length.
  host.msg_name = name != 0 ? this->name : nullptr;
  host.msg_namelen = name != 0 ? SOCKET_ADDRESS_BYTES : 0;
  host.msg_control = this->control.empty() ? nullptr : this->control.data();
  // For 20 subject bytes, just one timestamp message, the room is 2 * 20 + 16 = 56, and the host's
  // form takes 16 + 16 = 32.
  host.msg_controllen = this->control.size();
  SyscallReturn result = 0;
  count = elements;
  vectors = allocateTargetIovecForSubject(context, local.error, &result, vector, count);
  if (local.error.isSet()) return result;
  host.msg_iov = vectors;
  host.msg_iovlen = count;
  // A netlink message arrives in one buffer, whose converted bytes are spread over the vectors.
  if (NetlinkPacketHandler::isNetlinkKind(kind)) {
    joined = NetlinkPacketHandler::allocateNetlinkReceiveBuffer(&joinedNetlink, vectors, count);
    if (!carryInOneBuffer(&host, joined, &single)) return ENOMEM;
  }
  return 0;
}

// Call once, after a successful host call, which has updated the lengths and flags in host. Data
// goes out first, then name, then control, so an EFAULT on the name leaves the data already
// delivered.
int ReceivedSocketMessage::finish(std::uint32_t bytes, struct msghdr* back) {
  if (joinedNetlink != 0) {
    // With MSG_TRUNC the host may return a datagram's full length, more than the buffer holds, so
    // the count is limited to the buffer.
    const std::size_t received = bytes < joined.length ? bytes : joined.length;
    // Converted in place, source and destination being the same buffer, and before the bytes are
    // spread over the vectors.
    NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(kind, joined.buffer, joined.buffer, received);
    NetlinkPacketHandler::scatterNetlinkBufferToIovec(vectors, count, joined.buffer);
    NetlinkPacketHandler::freeBuffer(joined);
    // Tells the destructor that the buffer is gone.
    joinedNetlink = 0;
  }
  int clear = 0;
  copyTargetIovecToSubjectAndFree(context, vectors, subjectAddress(subject.msg_iov), count,
                                  SyscallError{&clear, nullptr}, bytes);
  // The copy above also freed the vectors; null keeps the destructor from freeing them again.
  vectors = nullptr;
  const std::uint32_t name = subjectAddress(subject.msg_name);
  const std::int32_t nameLength = static_cast<std::int32_t>(subject.msg_namelen);
  std::uint32_t namelen = 0;
  if (name != 0 && host.msg_namelen != 0) {
    // The smaller of the subject's room and the address received: room 8 for a 16-byte address
    // gives 8.
    std::uint32_t room = static_cast<std::uint32_t>(nameLength) < host.msg_namelen
                             ? static_cast<std::uint32_t>(nameLength)
                             : static_cast<std::uint32_t>(host.msg_namelen);
    if (room != 0) {
      if (!isSubjectExtentAccessible(context, name, room, false, true)) return EFAULT;
      SocketFileDescriptor::putSockaddrFromType(name, this->name, host.msg_namelen, kind, &room);
      namelen = room;
    } else {
      // With a length of 0 nothing is written, but the subject is still told how long the address
      // was.
      namelen = host.msg_namelen;
    }
  }
  const std::uint32_t control = subjectAddress(subject.msg_control);
  const std::uint32_t controlLength = static_cast<std::uint32_t>(subject.msg_controllen);
  bool truncated = false;
  std::uint32_t used = 0;
  if (controlLength != 0 && host.msg_controllen != 0) {
    // Zeroed, so the padding between messages reaches the subject as zeros.
    std::vector<std::uint8_t> out(controlLength, 0);
    used = controlToSubject(context, this->control.data(), host.msg_controllen, out.data(), controlLength, &truncated);
    copyToSubject(control, out.data(), used);
  }
  *back = subject;
  // Starting from the subject's own header, its addresses and vector count go back unchanged; only
  // the two lengths and the flags are new.
  back->msg_namelen = namelen;
  back->msg_controllen = used;
  back->msg_flags = host.msg_flags | (truncated ? MSG_CTRUNC : 0);
  return 0;
}

SyscallReturn SocketFileDescriptor::doSendmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  if (!isSubjectExtentAccessible(context, words[1], i386record::MSGHDR.bytes, true, false)) return error.fail(EFAULT);
  // Declared ahead of the host call and destroyed after it, because message.host points into this
  // object.
  SentSocketMessage message(context);
  if (const int refused = message.build(error, kind, readSubjectMessageHeader(words[1]))) return error.fail(refused);
  return static_cast<SyscallReturn>(hostSocketcall(
      context, error, SOCKET_OP_SENDMSG, true,
      {fd, reinterpret_cast<long>(&message.host), static_cast<long>(words[2] & ~SOCKET_COMPATIBILITY_FLAG)}));
}

SyscallReturn SocketFileDescriptor::doRecvmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const std::uint32_t header = words[1];
  // Must be writable as well as readable, and is checked before the host call: a message already
  // taken from the socket could not be put back if its header then failed to write.
  if (!isSubjectExtentAccessible(context, header, i386record::MSGHDR.bytes, true, true)) return error.fail(EFAULT);
  ReceivedSocketMessage message(context);
  if (const int refused = message.build(error, kind, readSubjectMessageHeader(header))) return error.fail(refused);
  const SyscallReturn result = static_cast<SyscallReturn>(hostSocketcall(
      context, error, SOCKET_OP_RECVMSG, true,
      {fd, reinterpret_cast<long>(&message.host), static_cast<long>(words[2] & ~SOCKET_COMPATIBILITY_FLAG)}));
  // The subject's header stays as it was when the host call fails.
  if (error.isSet()) return result;
  struct msghdr back;
  if (const int refused = message.finish(static_cast<std::uint32_t>(result), &back)) return error.fail(refused);
  // Written last, once data, name and control messages have been delivered.
  putI386Records(i386record::MSGHDR, header, &back);
  return result;
}
