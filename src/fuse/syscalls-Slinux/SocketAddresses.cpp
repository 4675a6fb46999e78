// Socket addresses between the subject's form and the host's: the family and the host-order
// numbers reversed, the network-order fields copied (one record description per family),
// and AF_UNIX paths, which name files of the world.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

constexpr std::uint32_t FAMILY_BYTES = 2;
// An AF_UNIX address: the family, then the path's room.
constexpr std::uint32_t UNIX_PATH_ROOM = 108;
constexpr std::uint32_t UNIX_ADDRESS_BYTES = FAMILY_BYTES + UNIX_PATH_ROOM;
// The longest subject path taken for a socket.
constexpr std::uint32_t UNIX_PATH_MOST = 127;

bool isInetKind(std::int32_t kind) { return kind >= FDT_INET_SOCK_PACKET && kind <= FDT_INET_UDP; }
bool isInet6Kind(std::int32_t kind) { return kind >= FDT_INET6_TCP && kind <= FDT_INET6_UDP; }
bool isPacketKind(std::int32_t kind) { return kind >= FDT_PACKET_DGRAM && kind <= FDT_PACKET_RAW_PPPOE; }
// The families of the kinds that have one address form each, with the least length taken,
// whether it must be exactly that long, and the family required (with the error of another
// family), or none.
struct FixedForm {
  std::int32_t kind;
  const I386Record* record;
  std::uint32_t least;
  bool exact;
  int family;
  int otherFamily;
};
constexpr int ANY_FAMILY = -1;
const FixedForm fixedForms[] = {
    {FDT_APPLETALK, &i386record::SOCKADDR_AT, 16, true, AF_APPLETALK, EAFNOSUPPORT},
    {FDT_IPX, &i386record::SOCKADDR_IPX, 16, true, ANY_FAMILY, 0},
    {FDT_BT_HCI, &i386record::SOCKADDR_HCI, 4, false, AF_BLUETOOTH, EINVAL},
    {FDT_BT_L2CAP, &i386record::SOCKADDR_L2, 10, false, AF_BLUETOOTH, EINVAL},
};

// The host form of the subject's length bytes of an address described by record; bytes
// beyond the subject's length count as 0.
void recordToHost(const I386Record& record, const std::uint8_t* subject, std::uint32_t length, unsigned char* host) {
  std::uint8_t image[SOCKET_ADDRESS_BYTES] = {};
  std::memcpy(image, subject, length < record.bytes ? length : record.bytes);
  i386RecordToHost(record, image, host);
}

// The subject form of a host address described by record, at most length bytes of it
// written at subject: what an i386 kernel writes.
void recordToSubject(const I386Record& record, const unsigned char* host, std::uint32_t subject, std::uint32_t length) {
  std::uint8_t image[SOCKET_ADDRESS_BYTES] = {};
  hostRecordToI386(record, host, image);
  copyToSubject(subject, image, length < record.bytes ? length : record.bytes);
}

// The host path of a subject's AF_UNIX path (pathLength bytes, up to its first NUL) in
// hostPath (output bytes at most, terminated when shorter). A path in the world reaches
// its file through a directory held by path->anchored, so that the host does not resolve
// a name of the world again; a bound path short enough is given whole, so that the names
// the kernel reports lie below the world root. The path's length, or the errno, flag set.
int getSafeUnixPath(ThreadContext* context, SyscallError error, const char* subject, std::uint32_t pathLength,
                    char* hostPath, std::uint32_t output, pathcall::CallPath* path, bool connect) {
  if (pathLength > UNIX_PATH_MOST) return error.fail(ENAMETOOLONG);
  std::uint32_t length = 0;
  while (length < pathLength && subject[length] != '\0') ++length;
  std::memcpy(path->subject, subject, length);
  path->subject[length] = '\0';
  if (const int failure = path->transform(context, AT_FDCWD, connect)) {
    if (failure == ENAMETOOLONG) reportLogRecord("Canonicalised socket path is too long");
    return error.fail(failure);
  }
  const char* chosen = path->host;
  char whole[TARGET_PATH_BYTES];
  std::memcpy(whole, path->host, std::strlen(path->host) + 1);
  redirectDevLogSocketPath(whole, sizeof whole);
  if (std::strcmp(whole, devLogPath) == 0) {
    chosen = devLogPath;
  } else {
    if (const int failure =
            pathcall::anchorCallPath(context, *path, connect ? ANCHOR_LAST_FOLLOWED : ANCHOR_LAST_CREATED))
      return error.fail(failure);
    if (!connect && std::strlen(whole) < output) chosen = whole;
  }
  const std::size_t chosenLength = std::strlen(chosen);
  if (chosenLength > output) return error.fail(ENAMETOOLONG);
  std::memcpy(hostPath, chosen, chosenLength);
  // A path filling the whole room is not terminated.
  if (chosenLength < output) hostPath[chosenLength] = '\0';
  return static_cast<int>(chosenLength);
}

int getUnixSockaddr(ThreadContext* context, SyscallError error, HostSocketAddress* host, const std::uint8_t* subject,
                    std::uint32_t maximum, std::uint32_t* length, bool connect) {
  const std::uint32_t given = *length;
  if (given < FAMILY_BYTES || given > UNIX_ADDRESS_BYTES) return error.fail(EINVAL);
  const std::uint16_t family = i386HalfWordAt(subject);
  std::memcpy(host->bytes, &family, FAMILY_BYTES);
  if (given == FAMILY_BYTES) return 0;
  if (family == AF_UNSPEC) {
    recordToHost(i386record::SOCKADDR, subject, given, host->bytes);
    return 0;
  }
  if (family != AF_UNIX) return error.fail(EINVAL);
  char* hostPath = reinterpret_cast<char*>(host->bytes + FAMILY_BYTES);
  if (subject[FAMILY_BYTES] == 0) {
    // An abstract name is no file: it passes unchanged.
    std::memcpy(hostPath, subject + FAMILY_BYTES, given - FAMILY_BYTES);
    return 0;
  }
  const std::uint32_t room = (maximum < UNIX_ADDRESS_BYTES ? maximum : UNIX_ADDRESS_BYTES) - FAMILY_BYTES;
  host->path.reset(new pathcall::CallPath);
  const int made = getSafeUnixPath(context, error, reinterpret_cast<const char*>(subject + FAMILY_BYTES),
                                   given - FAMILY_BYTES, hostPath, room, host->path.get(), connect);
  if (error.isSet()) return made;
  *length = FAMILY_BYTES + static_cast<std::uint32_t>(made);
  return 0;
}

// The subject's form of a host AF_UNIX address; the length the subject is told.
std::uint32_t putUnixSockaddr(std::uint32_t subject, const unsigned char* host, std::uint32_t hostLength,
                              std::uint32_t length) {
  std::uint8_t image[UNIX_ADDRESS_BYTES] = {};
  putI386HalfWordAt(image, AF_UNIX);
  const char* path = reinterpret_cast<const char*>(host + FAMILY_BYTES);
  std::uint32_t pathBytes = hostLength > FAMILY_BYTES ? hostLength - FAMILY_BYTES : 0;
  if (pathBytes > UNIX_PATH_ROOM) pathBytes = UNIX_PATH_ROOM;
  std::uint32_t told = hostLength;
  if (pathBytes > 0 && path[0] != '\0' && BaseFuse::isPathInWorldRoot(path, 1)) {
    const std::size_t root = BaseFuse::getWorldRootLength(1);
    if (root > 0 && root < pathBytes && (path[root] == '\0' || path[root] == '/')) {
      path += root;
      pathBytes -= static_cast<std::uint32_t>(root);
      told -= static_cast<std::uint32_t>(root);
    }
  }
  std::memcpy(image + FAMILY_BYTES, path, pathBytes);
  const std::uint32_t written = length < FAMILY_BYTES + pathBytes ? length : FAMILY_BYTES + pathBytes;
  copyToSubject(subject, image, written);
  return told;
}

}  // namespace

HostSocketAddress::HostSocketAddress() = default;
HostSocketAddress::~HostSocketAddress() = default;

int SocketFileDescriptor::getSockaddrFromType(ThreadContext* context, SyscallError error, HostSocketAddress* host,
                                              std::uint32_t subject, std::int32_t kind, std::uint32_t maximum,
                                              std::uint32_t* length, bool connect) {
  if (kind == FDT_INVALID) return error.fail(EBADF);
  if (!isSocketKind(kind)) return error.fail(ENOTSOCK);
  const std::uint32_t given = *length;
  std::uint8_t bytes[SOCKET_ADDRESS_BYTES] = {};
  copyFromSubject(bytes, subject, given < maximum ? given : maximum);
  const std::uint16_t family = given >= FAMILY_BYTES ? i386HalfWordAt(bytes) : 0;
  if (kind == FDT_UNIX_SOCKET || kind == FDT_UNIX_RAW)
    return getUnixSockaddr(context, error, host, bytes, maximum, length, connect);
  if (isPacketKind(kind) || kind == FDT_PACKET_SOCK_PACKET) {
    const bool linkLevel = kind != FDT_PACKET_SOCK_PACKET;
    // A SOCK_PACKET address may leave its protocol out.
    if (given < (linkLevel ? i386record::SOCKADDR_LL.bytes : 16)) return error.fail(EINVAL);
    if (family == AF_PACKET)
      recordToHost(linkLevel ? i386record::SOCKADDR_LL : i386record::SOCKADDR_PKT, bytes, given, host->bytes);
    else
      std::memcpy(host->bytes, &family, FAMILY_BYTES);
    return 0;
  }
  if (isInetKind(kind)) {
    if (given < i386record::SOCKADDR_IN.bytes) return error.fail(EINVAL);
    if (family == AF_INET || !connect) {
      recordToHost(i386record::SOCKADDR_IN, bytes, given, host->bytes);
    } else if (family == AF_UNSPEC) {
      // A datagram socket's disconnect.
      recordToHost(i386record::SOCKADDR, bytes, given, host->bytes);
    } else {
      return error.fail(EAFNOSUPPORT);
    }
    return 0;
  }
  if (isInet6Kind(kind)) {
    // The old form without the scope identifier has 24 bytes.
    if (given < 24) return error.fail(EINVAL);
    if (family != AF_INET6 && family != AF_UNSPEC) {
      reportLogRecord("Family type %d unimplemented", static_cast<int>(family));
      return error.fail(EINVAL);
    }
    recordToHost(i386record::SOCKADDR_IN6, bytes, given, host->bytes);
    return 0;
  }
  if (NetlinkPacketHandler::isNetlinkKind(kind)) {
    // Any family is passed on.
    if (given != i386record::SOCKADDR_NL.bytes) return error.fail(EINVAL);
    recordToHost(i386record::SOCKADDR_NL, bytes, given, host->bytes);
    return 0;
  }
  for (const FixedForm& form : fixedForms) {
    if (form.kind != kind) continue;
    if (given < form.least || (form.exact && given != form.least)) return error.fail(EINVAL);
    if (form.family != ANY_FAMILY && family != form.family) return error.fail(form.otherFamily);
    recordToHost(*form.record, bytes, given, host->bytes);
    return 0;
  }
  // RFCOMM, BNEP and HIDP addresses are not converted.
  reportLogRecord("Reached a section of a function which has not yet been implemented.");
  return error.fail(EINVAL);
}

void SocketFileDescriptor::putSockaddrFromType(std::uint32_t subject, const unsigned char* host,
                                               std::uint32_t hostLength, std::int32_t kind, std::uint32_t* length) {
  if (*length < FAMILY_BYTES) {
    *length = hostLength;
    return;
  }
  std::uint16_t family;
  std::memcpy(&family, host, FAMILY_BYTES);
  // The returned family chooses the conversion: the kind's own, or another's when the
  // kernel answers with it.
  const I386Record* record = nullptr;
  switch (family) {
    case AF_UNIX:
      *length = putUnixSockaddr(subject, host, hostLength, *length);
      return;
    case AF_INET:
      record = &i386record::SOCKADDR_IN;
      break;
    case AF_INET6:
      record = &i386record::SOCKADDR_IN6;
      break;
    case AF_PACKET:
      record = kind == FDT_PACKET_SOCK_PACKET ? &i386record::SOCKADDR_PKT : &i386record::SOCKADDR_LL;
      break;
    case AF_NETLINK:
      record = &i386record::SOCKADDR_NL;
      break;
    default:
      break;
  }
  if (record == nullptr) {
    reportLogRecord("Don't know how to deal with socket type %d", static_cast<int>(kind));
    std::uint8_t bytes[FAMILY_BYTES];
    putI386HalfWordAt(bytes, family);
    copyToSubject(subject, bytes, FAMILY_BYTES);
  } else {
    const std::uint32_t most = *length < hostLength ? *length : hostLength;
    recordToSubject(*record, host, subject, most);
  }
  *length = hostLength;
}

int socketAddressOut(ThreadContext* context, SyscallError error, std::int32_t kind, std::uint32_t address,
                     std::uint32_t lengthPointer, const unsigned char* host, std::uint32_t hostLength) {
  if (!isSubjectExtentAccessible(context, lengthPointer, 4, true, true)) return error.fail(EFAULT);
  const std::int32_t given = static_cast<std::int32_t>(getSubjectWord(lengthPointer));
  if (given < 0) return error.fail(EINVAL);
  std::uint32_t told = hostLength;
  const std::uint32_t room = static_cast<std::uint32_t>(given);
  if (room != 0) {
    const std::uint32_t most = room < hostLength ? room : hostLength;
    if (most > SOCKET_ADDRESS_BYTES) return error.fail(EINVAL);
    if (!isSubjectExtentAccessible(context, address, most, true, true)) return error.fail(EFAULT);
    std::uint32_t length = most;
    SocketFileDescriptor::putSockaddrFromType(address, host, hostLength, kind, &length);
    told = length;
  }
  putSubjectWord(lengthPointer, told);
  return 0;
}
