// The socket route of ioctl: the handler by the descriptor's kind, the requests every
// socket family shares and each family's own.
#include "fuse/syscalls-Slinux/SocketIoctls.h"

#include <linux/sockios.h>
#include <net/if_arp.h>
#include <netipx/ipx.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SocketLayouts.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The requests are the host's numbers (linux/sockios.h, netipx/ipx.h): the same on both
// sides.
// The tunnel's requests: the subject's numbers and the host's.
constexpr std::uint32_t TUNSETIFF = 0x400454CA;
// The subject's and the host's TUNSETIFF differ in the top two bits alone: 01 in 0x4..., 10 in
// 0x8.... An incoming request is compared with the subject's number, and the host's number is the
// one passed to the host call. TUNGETFEATURES is the mirror case.
constexpr std::uint32_t HOST_TUNSETIFF = 0x800454CA;
constexpr std::uint32_t TUNGETFEATURES = 0x800454CF;
constexpr std::uint32_t HOST_TUNGETFEATURES = 0x400454CF;

// The extent checked at the subject's data pointer before SIOCDEVPRIVATE runs. It must cover all
// that writing the DEVICE_PRIVATE_DATA record touches, since that write is not checked again.
constexpr std::uint32_t DEVICE_PRIVATE_BYTES = 52;

// An interface request of the common table: what it demands of the argument, the member
// converted in (besides the name), and the member written back (without the name, but for
// SIOCGIFNAME, which answers with it).
struct InterfaceRequest {
  // The request number, compared for equality; the first matching row wins, so a number should
  // appear once.
  std::uint32_t request;
  // Serves twice: the subject's request must then be writable, and an answer is written back. When
  // false, out is never consulted.
  bool writes;
  // IFRU_NONE here means that the name alone goes to the host.
  SocketFileDescriptor::IfruAddr in;
  // Used after a successful host call of a row that writes. IFRU_NONE is right for SIOCGIFNAME,
  // whose answer is the name and not a member of the union.
  SocketFileDescriptor::IfruAddr out;
};

using Ifru = SocketFileDescriptor::IfruAddr;
// A new request belongs here when it is a plain conversion of one member each way. Requests whose
// answer size depends on the reply, or which follow a pointer, have functions of their own. Two
// rows need input besides the name: SIOCGIFNAME takes the interface index as an integer, and
// SIOCGMIIREG takes the MII member in and gives it back.
const InterfaceRequest INTERFACE_REQUESTS[] = {
    {SIOCGIFNAME, true, Ifru::IFRU_INTEGER, Ifru::IFRU_NONE},
    {SIOCGIFFLAGS, true, Ifru::IFRU_NONE, Ifru::IFRU_FLAGS},
    {SIOCSIFFLAGS, false, Ifru::IFRU_FLAGS, Ifru::IFRU_NONE},
    {SIOCGIFMETRIC, true, Ifru::IFRU_NONE, Ifru::IFRU_INTEGER},
    {SIOCGIFMTU, true, Ifru::IFRU_NONE, Ifru::IFRU_INTEGER},
    {SIOCGIFINDEX, true, Ifru::IFRU_NONE, Ifru::IFRU_INTEGER},
    {SIOCGIFTXQLEN, true, Ifru::IFRU_NONE, Ifru::IFRU_INTEGER},
    {SIOCSIFMTU, false, Ifru::IFRU_INTEGER, Ifru::IFRU_NONE},
    {SIOCSIFTXQLEN, false, Ifru::IFRU_INTEGER, Ifru::IFRU_NONE},
    {SIOCSIFNAME, false, Ifru::IFRU_NEWNAME, Ifru::IFRU_NONE},
    {SIOCBRADDBR, false, Ifru::IFRU_NONE, Ifru::IFRU_NONE},
    {SIOCBRDELBR, false, Ifru::IFRU_NONE, Ifru::IFRU_NONE},
    {SIOCGMIIPHY, true, Ifru::IFRU_NONE, Ifru::IFRU_MII},
    {SIOCGMIIREG, true, Ifru::IFRU_MII, Ifru::IFRU_MII},
    {SIOCGIFMAP, true, Ifru::IFRU_NONE, Ifru::IFRU_MAP},
};

// A linear search; null tells the caller to try its switch. The row returned lies in the constant
// table, so it stays valid.
const InterfaceRequest* findInterfaceRequest(std::uint32_t request) {
  for (const InterfaceRequest& row : INTERFACE_REQUESTS) {
    if (row.request == request) return &row;
  }
  return nullptr;
}

// Reading is demanded in every case because the name or a member is taken from the image; writing
// only when asked. Callers run this before converting, so a bad address gives EFAULT without a
// host call.
bool readableIfreq(ThreadContext* context, std::uint32_t argument, bool writes) {
  return isSubjectExtentAccessible(context, argument, SUBJECT_IFREQ_BYTES, true, writes);
}

// Hands the host the address of the converted copy, never the subject's own address. The host's
// answer therefore lands in the copy, and the caller must carry it back.
SyscallReturn hostIfreq(SyscallError error, int descriptor, std::uint32_t request, TargetIfReq* host) {
  return hostIoctl(error, descriptor, request, hostArgument(host));
}

// One row of the interface table.
SyscallReturn serveInterfaceRequest(ThreadContext* context, SyscallError error, int descriptor,
                                    const InterfaceRequest& row, std::uint32_t argument) {
  // Write access is checked before the host call, so a request that changes something on the host
  // cannot succeed and then find its answer unwritable.
  if (!readableIfreq(context, argument, row.writes)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, row.in);
  const SyscallReturn result = hostIfreq(error, descriptor, row.request, &host);
  // Failure is told by the error flag, not by the result's value. On failure the subject's request
  // keeps its old contents.
  if (error.isSet() || !row.writes) return result;
  // For SIOCGIFNAME with index 2, the row converts the integer 2 in, the host fills in the name,
  // and the last argument is true so that the name is written. For the other rows that write, it
  // is false and just the member is.
  SocketFileDescriptor::putIfreq(argument, &subject, &host, row.out, row.request == SIOCGIFNAME);
  return result;
}

// SIOCGIFHWADDR: the hardware type as the family, then as many address bytes as the type has.
SyscallReturn serveHardwareAddress(ThreadContext* context, SyscallError error, int descriptor,
                                   std::uint32_t argument) {
  if (!readableIfreq(context, argument, true)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, Ifru::IFRU_NONE);
  const SyscallReturn result = hostIfreq(error, descriptor, SIOCGIFHWADDR, &host);
  if (error.isSet()) return result;
  // The host's reply carries the ARP hardware type in sa_family, so the length can be known only
  // after the call.
  const std::uint32_t length = SocketFileDescriptor::getARPAddrLength(host.ifr_hwaddr.sa_family);
  // Room for the 2 family bytes and the whole of sa_data; the length looked up must not exceed
  // sa_data. With a length of 6, 8 bytes are written behind the name and the rest of the subject's
  // union is left alone. A type of length 0 yields just the family.
  std::uint8_t image[2 + sizeof host.ifr_hwaddr.sa_data];
  putI386HalfWordAt(image, host.ifr_hwaddr.sa_family);
  std::memcpy(image + 2, host.ifr_hwaddr.sa_data, length);
  copyToSubject(argument + IFREQ_NAME_BYTES, image, 2 + length);
  return result;
}

// A request whose argument is one value passed by pointer: count bytes read (in) or
// written back (out); the host's request number is hostRequest.
SyscallReturn serveValue(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t hostRequest,
                         std::uint32_t argument, std::uint32_t count, bool in, bool out) {
  // Every caller here passes in or out as true, so read access is demanded even for a value that
  // is only written back.
  if (!isSubjectExtentAccessible(context, argument, count, in || out, out)) return error.fail(EFAULT);
  // Starts at 0 so that the host sees defined bytes when nothing is read in, or when fewer than 4
  // bytes are.
  std::uint32_t value = 0;
  if (in && count == 4) value = getSubjectWord(argument);
  // A short value goes to the first bytes of the variable, where the host looks for it through the
  // pointer. The remaining bytes stay 0: with count 1, three of them.
  if (in && count < 4) copyFromSubject(&value, argument, count);
  const SyscallReturn result = hostIoctl(error, descriptor, hostRequest, hostArgument(&value));
  if (error.isSet() || !out) return result;
  // A shorter value is copied from the start of the variable, the place the host wrote it, so no
  // byte order is assumed.
  if (count == 4)
    putSubjectWord(argument, value);
  else
    copyToSubject(argument, &value, count);
  return result;
}

// SIOCGSTAMP: the host's 64-bit time value as the subject's 32-bit one.
SyscallReturn serveTimestamp(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t argument) {
  // The range checked is the subject's record, which is smaller than the host's timeval; the host
  // fills a local one, and the record description narrows it on the way back.
  if (!isSubjectExtentAccessible(context, argument, i386record::TIMEVAL.extent, true, true))
    return error.fail(EFAULT);
  struct timeval host = {};
  const SyscallReturn result = hostIoctl(error, descriptor, SIOCGSTAMP, hostArgument(&host));
  if (!error.isSet()) putI386Records(i386record::TIMEVAL, argument, &host);
  return result;
}

// SIOCETHTOOL.
SyscallReturn serveEthtool(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t argument) {
  if (!readableIfreq(context, argument, true)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, Ifru::IFRU_NONE);
  std::uint8_t* buffer = nullptr;
  // Replaces the data pointer in the host request with a host buffer, since the subject's pointer
  // means nothing to the host. A refusal, such as a command outside the table, ends the request
  // before the host sees it.
  const int refused = SocketFileDescriptor::getEthtoolData(context, &host, &subject, &buffer);
  if (refused != 0) return error.fail(refused);
  const SyscallReturn result = hostIfreq(error, descriptor, SIOCETHTOOL, &host);
  // Must come before the buffer is released, because it reads the host's answer from that buffer
  // through the host request.
  if (!error.isSet()) SocketFileDescriptor::putEthtoolData(&subject, &host);
  // This function owns the buffer and frees it whether the host call succeeded or failed.
  delete[] buffer;
  return result;
}

// The address requests of the IPv4 sockets: get (name and family in; the 16 bytes of the
// address zeroed, then the family and the address back) and set (the address in).
bool isGetAddress(std::uint32_t request) {
  // These four need a writable request and get an answer back. Packet sockets are served two of
  // them, SIOCGIFADDR and SIOCGIFNETMASK.
  return request == SIOCGIFADDR || request == SIOCGIFDSTADDR || request == SIOCGIFBRDADDR ||
         request == SIOCGIFNETMASK;
}
bool isSetAddress(std::uint32_t request) {
  // SIOCSIFDSTADDR is not among them, so on an IPv4 socket it ends as an unimplemented request.
  return request == SIOCSIFADDR || request == SIOCSIFBRDADDR || request == SIOCSIFNETMASK;
}

SyscallReturn serveInetAddress(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                               std::uint32_t argument) {
  const bool get = isGetAddress(request);
  if (!readableIfreq(context, argument, get)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, Ifru::IFRU_NONE);
  // The family is the first half word behind the name. It is all a get passes in besides the name;
  // a set goes on to convert the whole address.
  host.ifr_addr.sa_family = i386HalfWordAt(subject.bytes + IFREQ_NAME_BYTES);
  if (!get) i386RecordToHost(i386record::SOCKADDR_IN, subject.bytes + IFREQ_NAME_BYTES, &host.ifr_addr);
  const SyscallReturn result = hostIfreq(error, descriptor, request, &host);
  if (error.isSet() || !get) return result;
  SocketFileDescriptor::putIfreq(argument, &subject, &host, Ifru::IFRU_ADDRESS, false);
  return result;
}

// SIOCADDMULTI and SIOCDELMULTI.
SyscallReturn serveMulticast(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                             std::uint32_t argument) {
  if (!readableIfreq(context, argument, true)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, Ifru::IFRU_NONE);
  // Takes the address from the subject's image rather than from subject memory again. A non-zero
  // return is the errno for an address it does not accept, and the host is then not called.
  const int refused = getInetOrUnspecSockaddr(subject.bytes + IFREQ_NAME_BYTES, &host.ifr_addr);
  if (refused != 0) return error.fail(refused);
  return hostIfreq(error, descriptor, request, &host);
}

// SIOCADDRT and SIOCDELRT.
SyscallReturn serveRoute(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                         std::uint32_t argument, bool ipx) {
  if (!isSubjectExtentAccessible(context, argument, i386record::RTENTRY.extent, true, false))
    return error.fail(EFAULT);
  struct rtentry host;
  // The host routing entry may point at this buffer, so it has to live in this frame until the
  // host call returns.
  char deviceName[IFREQ_NAME_BYTES];
  const int fault = SocketFileDescriptor::getRtentryFields(context, argument, &host, deviceName, ipx);
  if (fault != 0) return error.fail(fault);
  return hostIoctl(error, descriptor, request, hostArgument(&host));
}

// SIOCDEVPRIVATE: the name in, the data the driver writes into the subject's data buffer.
SyscallReturn serveDevicePrivate(ThreadContext* context, SyscallError error, int descriptor,
                                 std::uint32_t argument) {
  if (!readableIfreq(context, argument, true)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(argument, &subject, &host, Ifru::IFRU_NONE);
  // The union holds a subject address here. It is checked separately from the request, because it
  // may point anywhere in the subject's memory.
  const std::uint32_t data = i386WordAt(subject.bytes + IFREQ_NAME_BYTES);
  if (!isSubjectExtentAccessible(context, data, DEVICE_PRIVATE_BYTES, false, true)) return error.fail(EFAULT);
  HostDevicePrivateData buffer = {};
  // The driver writes into a local buffer in the host's layout, and its contents reach the subject
  // only after a successful call.
  host.ifr_data = reinterpret_cast<char*>(&buffer);
  const SyscallReturn result = hostIfreq(error, descriptor, SIOCDEVPRIVATE, &host);
  if (!error.isSet()) putI386Records(i386record::DEVICE_PRIVATE_DATA, data, &buffer);
  return result;
}

// Relies on SIOCDARP, SIOCGARP and SIOCSARP being consecutive numbers (0x8953 to 0x8955). The
// reverse ARP requests lie outside the range.
bool isArpRequest(std::uint32_t request) { return request >= SIOCDARP && request <= SIOCSARP; }

}  // namespace

// The common end of the family handlers for a request none of them knows: it is logged under the
// handler's name and fails with EPERM, without a host call.
SyscallReturn doUnimplementedSocketIoctl(ThreadContext*, SyscallError error, int descriptor, int request,
                                         int argument, const char* handlerName) {
  logUnimplementedIoctl(descriptor, static_cast<std::uint32_t>(request), argument, handlerName);
  return error.fail(EPERM);
}

// The return value tells whether the request belongs here, not whether it succeeded: a failing
// request still returns true, with the failure in *result and the flag. When it returns false,
// *result is not written. The descriptor's kind is ignored, so the answer is the same for all
// families.
bool SocketFileDescriptor::doCommonSocketIoctl(ThreadContext* context, SyscallError error, int descriptor,
                                               int request, int argument, SyscallReturn* result, std::int32_t) {
  const std::uint32_t number = static_cast<std::uint32_t>(request);
  const std::uint32_t address = static_cast<std::uint32_t>(argument);
  // The table goes first; the switch below holds the requests that do not fit a row. A number in
  // both would never reach the switch.
  if (const InterfaceRequest* row = findInterfaceRequest(number)) {
    *result = serveInterfaceRequest(context, error, descriptor, *row, address);
    return true;
  }
  switch (number) {
    case SIOCSPGRP:
      *result = serveValue(context, error, descriptor, number, address, 4, true, false);
      return true;
    case SIOCGSTAMP:
      *result = serveTimestamp(context, error, descriptor, address);
      return true;
    case SIOCGIFCONF:
      *result = doInterfaceList(context, error, descriptor, address);
      return true;
    case SIOCGIFHWADDR:
      *result = serveHardwareAddress(context, error, descriptor, address);
      return true;
    // Refused here without asking the host. Because it counts as handled, no family handler sees
    // it and it is not logged as unimplemented.
    case SIOCGIFCOUNT:
      *result = error.fail(EINVAL);
      return true;
    case SIOCGIFBR:
      *result = doBridgeIoctl(context, error, descriptor, request, address);
      return true;
    case SIOCETHTOOL:
      *result = serveEthtool(context, error, descriptor, address);
      return true;
    default:
      return false;
  }
}

namespace {

// A family's own requests, after the common handler declined the request.
using OwnRequests = SyscallReturn (*)(ThreadContext* context, SyscallError error, int descriptor, int request,
                                      int argument, const char* handlerName);

// The shared requests take precedence, so a family cannot override one by listing it among its
// own. The local result needs no initial value, since it is read only when the common handler
// returned true.
SyscallReturn commonThenOwn(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                            std::int32_t kind, OwnRequests own, const char* handlerName) {
  SyscallReturn result;
  if (SocketFileDescriptor::doCommonSocketIoctl(context, error, descriptor, request, argument, &result, kind))
    return result;
  return own(context, error, descriptor, request, argument, handlerName);
}

// This family adds no requests: whatever the common handler declined is logged and refused.
SyscallReturn unixRequests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                           const char* handlerName) {
  return doUnimplementedSocketIoctl(context, error, descriptor, request, argument, handlerName);
}

SyscallReturn inet6Requests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                            const char* handlerName) {
  // IPv6 has no broadcast addresses. This known case gives EINVAL quietly, where other unknown
  // requests are logged and give EPERM.
  if (static_cast<std::uint32_t>(request) == SIOCGIFBRDADDR) return error.fail(EINVAL);
  return doUnimplementedSocketIoctl(context, error, descriptor, request, argument, handlerName);
}

// The IPv4 requests; packet sockets share the address and netmask reads and the ARP
// requests.
SyscallReturn inetOrPacketRequests(ThreadContext* context, SyscallError error, int descriptor, int request,
                                   int argument, const char* handlerName, bool packet) {
  const std::uint32_t number = static_cast<std::uint32_t>(request);
  const std::uint32_t address = static_cast<std::uint32_t>(argument);
  // ARP requests are taken before the packet test, so both families reach them.
  if (isArpRequest(number)) return doArpIoctl(context, error, descriptor, number, address);
  // A packet socket asking for SIOCGIFBRDADDR or SIOCSIFADDR fails this condition, skips the
  // switch below and ends as unimplemented; an IPv4 socket is served both.
  if (number == SIOCGIFADDR || number == SIOCGIFNETMASK || (!packet && (isGetAddress(number) || isSetAddress(number))))
    return serveInetAddress(context, error, descriptor, number, address);
  if (!packet) {
    switch (number) {
      case SIOCATMARK:
        // Four bytes are read in and written back, so the subject's word must be both readable and
        // writable.
        return serveValue(context, error, descriptor, number, address, 4, true, true);
      case SIOCADDRT:
      case SIOCDELRT:
        return serveRoute(context, error, descriptor, number, address, false);
      case SIOCADDMULTI:
      case SIOCDELMULTI:
        return serveMulticast(context, error, descriptor, number, address);
      case SIOCDEVPRIVATE:
        return serveDevicePrivate(context, error, descriptor, address);
      default:
        // Leaves the switch for the shared refusal below, which packet sockets reach directly.
        break;
    }
  }
  return doUnimplementedSocketIoctl(context, error, descriptor, request, argument, handlerName);
}

SyscallReturn inetRequests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                           const char* handlerName) {
  return inetOrPacketRequests(context, error, descriptor, request, argument, handlerName, false);
}

SyscallReturn packetRequests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                             const char* handlerName) {
  return inetOrPacketRequests(context, error, descriptor, request, argument, handlerName, true);
}

// The tunnel's requests, whose direction bits differ between the two machines.
SyscallReturn tunRequests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                          const char* handlerName) {
  const std::uint32_t number = static_cast<std::uint32_t>(request);
  const std::uint32_t address = static_cast<std::uint32_t>(argument);
  // The name and the flags go in and only the name comes back, because the kernel may complete it:
  // a pattern such as tun%d returns as the name chosen, for example tun0.
  if (number == TUNSETIFF) {
    if (!readableIfreq(context, address, true)) return error.fail(EFAULT);
    SubjectIfReq subject;
    TargetIfReq host;
    getIfreq(address, &subject, &host, Ifru::IFRU_FLAGS);
    const SyscallReturn result = hostIfreq(error, descriptor, HOST_TUNSETIFF, &host);
    if (!error.isSet()) SocketFileDescriptor::putIfreq(address, &subject, &host, Ifru::IFRU_NONE, true);
    return result;
  }
  if (number == TUNGETFEATURES)
    return serveValue(context, error, descriptor, HOST_TUNGETFEATURES, address, 4, false, true);
  return doUnimplementedSocketIoctl(context, error, descriptor, request, argument, handlerName);
}

// SIOCGIFADDR and SIOCSIFADDR of an IPX socket: the IPX address at 16.
SyscallReturn serveIpxAddress(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                              std::uint32_t address) {
  // One check serves both directions, so setting an address demands write access too.
  if (!readableIfreq(context, address, true)) return error.fail(EFAULT);
  SubjectIfReq subject;
  TargetIfReq host;
  getIfreq(address, &subject, &host, Ifru::IFRU_NONE);
  // The IPX address is laid over the union's generic address. Both take 16 bytes, so the cast
  // stays within the host request.
  auto* ipx = reinterpret_cast<struct sockaddr_ipx*>(&host.ifr_addr);
  if (request == SIOCSIFADDR)
    i386RecordToHost(i386record::SOCKADDR_IPX, subject.bytes + IFREQ_NAME_BYTES, ipx);
  else
    ipx->sipx_type = subject.bytes[IFREQ_NAME_BYTES + 14];
  const SyscallReturn result = hostIfreq(error, descriptor, request, &host);
  if (error.isSet() || request == SIOCSIFADDR) return result;
  // The family, the network and the node; the port and the type stay as they were.
  std::uint8_t image[16];
  // The whole address is converted into a local image first, so that parts of it can be written
  // without touching the bytes between them.
  hostRecordToI386(i386record::SOCKADDR_IPX, ipx, image);
  copyToSubject(address + IFREQ_NAME_BYTES, image, 2);
  // Offset 4 is the network (4 bytes), followed by the node (6 bytes). Bytes 20 to 29 of the
  // request are written here and 16 to 17 above; 18 to 19 (port) and 30 to 31 keep the subject's
  // values.
  copyToSubject(address + IFREQ_NAME_BYTES + 4, image + 4, 10);
  return result;
}

SyscallReturn ipxRequests(ThreadContext* context, SyscallError error, int descriptor, int request, int argument,
                          const char* handlerName) {
  const std::uint32_t number = static_cast<std::uint32_t>(request);
  const std::uint32_t address = static_cast<std::uint32_t>(argument);
  switch (number) {
    case SIOCGIFADDR:
    case SIOCSIFADDR:
      return serveIpxAddress(context, error, descriptor, number, address);
    case SIOCADDRT:
    case SIOCDELRT:
      // The last argument makes the destination and gateway convert as IPX addresses; the IPv4
      // handler passes false for the same two requests.
      return serveRoute(context, error, descriptor, number, address, true);
    case SIOCAIPXITFCRT:
    case SIOCAIPXPRISLT:
      // Its argument is a single byte that is only read, so it need not be writable.
      return serveValue(context, error, descriptor, number, address, 1, true, false);
    case SIOCIPXCFGDATA:
      // Its answer is 2 bytes. Nothing is read from the subject, and the host starts from a zeroed
      // value.
      return serveValue(context, error, descriptor, number, address, 2, false, true);
    default:
      return doUnimplementedSocketIoctl(context, error, descriptor, request, argument, handlerName);
  }
}

}  // namespace

SyscallReturn doUnixSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                int argument) {
  return commonThenOwn(context, error, descriptor, request, argument, FDT_UNIX_SOCKET, &unixRequests,
                       "doUnixSocketIoctl");
}

SyscallReturn doInet6SocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                 int argument) {
  // One kind stands for the whole family: the other IPv6 kinds come here as well, and the common
  // handler does not look at it.
  return commonThenOwn(context, error, descriptor, request, argument, FDT_INET6_UDP, &inet6Requests,
                       "doInet6SocketIoctl");
}

SyscallReturn doInetSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                int argument) {
  // As with IPv6, the UDP kind is passed for every IPv4 kind routed here.
  return commonThenOwn(context, error, descriptor, request, argument, FDT_INET_UDP, &inetRequests,
                       "doInetSocketIoctl");
}

SyscallReturn doPacketSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                  int argument) {
  return commonThenOwn(context, error, descriptor, request, argument, FDT_PACKET_RAW, &packetRequests,
                       "doPacketSocketIoctl");
}

SyscallReturn doTunSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                               int argument) {
  return commonThenOwn(context, error, descriptor, request, argument, FDT_TUN, &tunRequests, "doTunSocketIoctl");
}

SyscallReturn doIPXSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                               int argument) {
  return commonThenOwn(context, error, descriptor, request, argument, FDT_IPX, &ipxRequests, "doIPXSocketIoctl");
}

SyscallReturn SocketFileDescriptor::doSocketIoctl(ThreadContext* context, SyscallError error, int descriptor,
                                                  int request, int argument) {
  // Read once, so all the tests below judge the same kind even if another thread changes the
  // descriptor meanwhile.
  const std::int32_t kind = socketDescriptorKind(context, descriptor);
  // Forwards the unchanged arguments, so that each test below names just its handler.
  auto to = [&](SyscallReturn (*handler)(ThreadContext*, SyscallError, int, int, int)) {
    return handler(context, error, descriptor, request, argument);
  };
  // Tested first: a descriptor without an entry gives EBADF, while a known kind without a handler
  // gives EINVAL.
  if (kind == FDT_INVALID) return error.fail(EBADF);
  if (kind == FDT_TUN) return to(&doTunSocketIoctl);
  if (kind == FDT_UNIX_SOCKET) return to(&doUnixSocketIoctl);
  // The ranges depend on the numbering of the descriptor kinds. Inserting or moving a kind there
  // must be matched here, or a socket goes to another family's handler.
  if (kind >= 25 && kind <= 29) return to(&doPacketSocketIoctl);
  // 32 is left out on purpose of this test alone; it falls through to the later ones.
  if (kind == 30 || kind == 31 || (kind >= 33 && kind <= 36)) return to(&doInetSocketIoctl);
  if ((kind >= 37 && kind <= 39) || kind == 42) return to(&doInet6SocketIoctl);
  if (kind == FDT_IPX) return to(&doIPXSocketIoctl);
  // Device kinds that are no sockets.
  if ((kind >= 1 && kind <= 4) || (kind >= 6 && kind <= 13) || kind == 15 || (kind >= 17 && kind <= 21) ||
      kind == FDT_DEV_FULL || kind == FDT_RAW_DEVICE)
    return error.fail(EINVAL);
  // Reached by a kind that none of the tests above names. The caller gets the same EINVAL as for a
  // device, but the kind is logged so that it can be noticed.
  reportLogRecord("Socket type %d unimplemented", static_cast<int>(kind));
  return error.fail(EINVAL);
}
