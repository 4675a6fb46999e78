// The interface request's conversion by its union's members, and the interface list.
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SocketIoctls.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The host's entries of the interface list.
constexpr std::uint32_t HOST_IFREQ_BYTES = sizeof(TargetIfReq);
static_assert(HOST_IFREQ_BYTES == 40, "the host's interface request");

const I386Record* memberRecord(SocketFileDescriptor::IfruAddr member) {
  switch (member) {
    case SocketFileDescriptor::IFRU_ADDRESS:
      return &i386record::IFREQ_ADDRESS;
    case SocketFileDescriptor::IFRU_FLAGS:
      return &i386record::IFREQ_FLAGS;
    case SocketFileDescriptor::IFRU_INTEGER:
      return &i386record::IFREQ_INTEGER;
    case SocketFileDescriptor::IFRU_MII:
      return &i386record::IFREQ_MII;
    case SocketFileDescriptor::IFRU_MAP:
      return &i386record::IFREQ_MAP;
    case SocketFileDescriptor::IFRU_DATA:
      return &i386record::IFREQ_DATA;
    default:
      return nullptr;
  }
}

// One host entry of the list as the subject's: the name, the family, and for an IPv4
// address its port and address; another family is written alone (and logged).
void putListEntry(std::uint8_t* subject, const TargetIfReq& host) {
  std::memset(subject, 0, SUBJECT_IFREQ_BYTES);
  std::memcpy(subject, host.ifr_name, IFREQ_NAME_BYTES);
  if (host.ifr_addr.sa_family == AF_INET) {
    hostRecordToI386(i386record::SOCKADDR_IN, &host.ifr_addr, subject + IFREQ_NAME_BYTES);
    return;
  }
  reportLogRecord("Family type %d unimplemented", static_cast<int>(host.ifr_addr.sa_family));
  putI386HalfWordAt(subject + IFREQ_NAME_BYTES, host.ifr_addr.sa_family);
}

}  // namespace

void getIfreq(std::uint32_t address, SubjectIfReq* subject, TargetIfReq* target,
              SocketFileDescriptor::IfruAddr member) {
  copyFromSubject(subject->bytes, address, SUBJECT_IFREQ_BYTES);
  std::memset(target, 0, sizeof *target);
  if (const I386Record* record = memberRecord(member)) i386RecordToHost(*record, subject->bytes, target);
  // A rename's new name is bytes, the same on both sides.
  if (member == SocketFileDescriptor::IFRU_NEWNAME)
    std::memcpy(target->ifr_newname, subject->bytes + IFREQ_NAME_BYTES, IFREQ_NAME_BYTES);
  std::memcpy(target->ifr_name, subject->bytes, IFREQ_NAME_BYTES);
}

void SocketFileDescriptor::putIfreq(std::uint32_t address, SubjectIfReq* subject, TargetIfReq* target,
                                    IfruAddr member, bool withName) {
  if (withName) std::memcpy(subject->bytes, target->ifr_name, IFREQ_NAME_BYTES);
  if (member == IFRU_ADDRESS && target->ifr_addr.sa_family == AF_INET) {
    // An IPv4 address: the 16 bytes zeroed, then the family, the port and the address.
    hostRecordToI386(i386record::SOCKADDR_IN, &target->ifr_addr, subject->bytes + IFREQ_NAME_BYTES);
  } else if (const I386Record* record = memberRecord(member)) {
    std::uint8_t image[SUBJECT_IFREQ_BYTES];
    hostRecordToI386(*record, target, image);
    overlayI386Fields(*record, image, subject->bytes);
  }
  const std::uint32_t from = withName ? 0 : IFREQ_NAME_BYTES;
  const std::uint32_t to = member == IFRU_NONE ? IFREQ_NAME_BYTES : SUBJECT_IFREQ_BYTES;
  if (to > from) copyToSubject(address + from, subject->bytes + from, to - from);
}

std::uint32_t SocketFileDescriptor::getARPAddrLength(int hardwareType) {
  switch (hardwareType) {
    case 1:    // Ethernet
    case 772:  // loopback
    case 777:
      return 6;
    case 768:
    case 776:
    case 778:
      return 4;
    case 769:
      return 16;
    default:
      reportLogRecord("Unimplemented family %d", hardwareType);
      return 0;
  }
}

// The kernel's rule for an i386 process: a buffer of L bytes takes L / 32 entries, a null
// one is told 32 per interface, a negative L gets no entries and length 0. The host buffer
// holds at most one entry more than the subject's writable room, so that the host shows
// whether the kernel would have written past it (EFAULT).
SyscallReturn doInterfaceList(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t argument) {
  if (!isSubjectExtentAccessible(context, argument, i386record::IFCONF.extent, true, true))
    return error.fail(EFAULT);
  struct ifconf request = getI386Record<struct ifconf>(i386record::IFCONF, argument);
  const std::uint32_t buffer = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(request.ifc_buf));
  if (buffer == 0) {
    request.ifc_buf = nullptr;
    const SyscallReturn result = hostIoctl(error, descriptor, SIOCGIFCONF, hostArgument(&request));
    if (error.isSet()) return result;
    request.ifc_len = request.ifc_len / static_cast<int>(HOST_IFREQ_BYTES) * static_cast<int>(SUBJECT_IFREQ_BYTES);
    putI386Records(i386record::IFCONF, argument, &request);
    return result;
  }
  const std::uint32_t length = request.ifc_len < 0 ? 0 : static_cast<std::uint32_t>(request.ifc_len);
  const std::uint32_t writable = accessibleSubjectLength(context, buffer, length, false, true);
  const std::uint32_t entries = std::min(length / SUBJECT_IFREQ_BYTES, writable / SUBJECT_IFREQ_BYTES + 1);
  std::unique_ptr<TargetIfReq[]> host(new TargetIfReq[entries == 0 ? 1 : entries]);
  std::memset(host.get(), 0, sizeof(TargetIfReq) * (entries == 0 ? 1 : entries));
  struct ifconf hostRequest = {};
  hostRequest.ifc_len = static_cast<int>(entries * HOST_IFREQ_BYTES);
  hostRequest.ifc_buf = reinterpret_cast<char*>(host.get());
  const SyscallReturn result = hostIoctl(error, descriptor, SIOCGIFCONF, hostArgument(&hostRequest));
  if (error.isSet()) return result;
  const std::uint32_t filled = static_cast<std::uint32_t>(hostRequest.ifc_len) / HOST_IFREQ_BYTES;
  if (filled * SUBJECT_IFREQ_BYTES > writable) return error.fail(EFAULT);
  std::uint8_t entry[SUBJECT_IFREQ_BYTES];
  for (std::uint32_t i = 0; i < filled; ++i) {
    putListEntry(entry, host[i]);
    copyToSubject(buffer + i * SUBJECT_IFREQ_BYTES, entry, SUBJECT_IFREQ_BYTES);
  }
  request.ifc_len = static_cast<int>(filled * SUBJECT_IFREQ_BYTES);
  request.ifc_buf = reinterpret_cast<char*>(static_cast<std::uintptr_t>(buffer));
  putI386Records(i386record::IFCONF, argument, &request);
  return result;
}
