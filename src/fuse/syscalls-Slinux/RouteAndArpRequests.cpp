// The routing entries and ARP requests of the socket ioctls.
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <netipx/ipx.h>

#include <cerrno>
#include <cstring>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SocketIoctls.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// The ARP flags that make the netmask part of a request: a published entry with a mask.
constexpr int ATF_PUBLISHED_WITH_NETMASK = 0x08 | 0x20;
// The room of a device name the routing entry points at: 15 bytes and the NUL.
constexpr std::uint32_t DEVICE_NAME_BYTES = 16;
// The places of the subject's routing entry's addresses and of the ARP request's parts.
constexpr std::uint32_t RT_DESTINATION = 4;
constexpr std::uint32_t RT_GATEWAY = 20;
constexpr std::uint32_t RT_NETMASK = 36;
constexpr std::uint32_t ARP_HARDWARE = 16;
constexpr std::uint32_t ARP_FLAGS = 32;
constexpr std::uint32_t ARP_NETMASK = 36;
constexpr std::uint32_t ARP_DEVICE = 52;
constexpr std::uint32_t ARP_BYTES = 68;

// The hardware address: its type as the family and as many bytes as the type has.
void getHardwareAddress(const std::uint8_t* image, struct sockaddr* host) {
  host->sa_family = i386HalfWordAt(image);
  const std::uint32_t length = SocketFileDescriptor::getARPAddrLength(host->sa_family);
  std::memcpy(host->sa_data, image + 2, length);
}

}  // namespace

int getInetOrUnspecSockaddr(const std::uint8_t* image, struct sockaddr* host) {
  const std::uint16_t family = i386HalfWordAt(image);
  if (family == AF_INET) {
    i386RecordToHost(i386record::SOCKADDR_IN, image, host);
    return 0;
  }
  if (family == AF_UNSPEC) {
    i386RecordToHost(i386record::SOCKADDR, image, host);
    return 0;
  }
  return EAFNOSUPPORT;
}

int SocketFileDescriptor::getRtentryFields(ThreadContext* context, std::uint32_t address, struct rtentry* host,
                                           char* deviceName, bool ipx) {
  std::uint8_t image[84];
  copyFromSubject(image, address, i386record::RTENTRY.extent);
  i386RecordToHost(i386record::RTENTRY, image, host);
  if (ipx) {
    i386RecordToHost(i386record::SOCKADDR_IPX, image + RT_DESTINATION, &host->rt_dst);
    i386RecordToHost(i386record::SOCKADDR_IPX, image + RT_GATEWAY, &host->rt_gateway);
  } else {
    i386RecordToHost(i386record::SOCKADDR_IN, image + RT_DESTINATION, &host->rt_dst);
    i386RecordToHost(i386record::SOCKADDR_IN, image + RT_GATEWAY, &host->rt_gateway);
    i386RecordToHost(i386record::SOCKADDR_IN, image + RT_NETMASK, &host->rt_genmask);
  }
  const std::uint32_t name = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host->rt_dev));
  if (name == 0) return 0;
  // At most 15 bytes of the name, ended by a NUL whatever the subject's string holds.
  const std::uint32_t readable = accessibleSubjectLength(context, name, DEVICE_NAME_BYTES - 1, true, false);
  std::memset(deviceName, 0, DEVICE_NAME_BYTES);
  copyFromSubject(deviceName, name, readable);
  if (readable < DEVICE_NAME_BYTES - 1 && std::memchr(deviceName, 0, readable) == nullptr) return EFAULT;
  host->rt_dev = deviceName;
  return 0;
}

// SIOCDARP, SIOCGARP and SIOCSARP.
SyscallReturn doArpIoctl(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                         std::uint32_t argument) {
  const bool get = request == SIOCGARP;
  if (!isSubjectExtentAccessible(context, argument, ARP_BYTES, true, get)) return error.fail(EFAULT);
  std::uint8_t image[ARP_BYTES];
  copyFromSubject(image, argument, ARP_BYTES);
  struct arpreq host = {};
  const int refused = getInetOrUnspecSockaddr(image, &host.arp_pa);
  if (refused != 0) return error.fail(refused);
  if (request == SIOCSARP)
    getHardwareAddress(image + ARP_HARDWARE, &host.arp_ha);
  else if (get)
    host.arp_ha.sa_family = i386HalfWordAt(image + ARP_HARDWARE);
  host.arp_flags = static_cast<int>(i386WordAt(image + ARP_FLAGS));
  if (!get && (host.arp_flags & ATF_PUBLISHED_WITH_NETMASK) == ATF_PUBLISHED_WITH_NETMASK) {
    const int netmaskRefused = getInetOrUnspecSockaddr(image + ARP_NETMASK, &host.arp_netmask);
    if (netmaskRefused != 0) return error.fail(netmaskRefused);
  }
  std::memcpy(host.arp_dev, image + ARP_DEVICE, sizeof host.arp_dev);
  const SyscallReturn result = hostIoctl(error, descriptor, request, hostArgument(&host));
  if (error.isSet() || !get) return result;
  // The hardware address, the flags, the netmask's address and the device.
  const std::uint32_t length = SocketFileDescriptor::getARPAddrLength(host.arp_ha.sa_family);
  putI386HalfWordAt(image + ARP_HARDWARE, host.arp_ha.sa_family);
  std::memcpy(image + ARP_HARDWARE + 2, host.arp_ha.sa_data, length);
  putI386WordAt(image + ARP_FLAGS, static_cast<std::uint32_t>(host.arp_flags));
  std::memcpy(image + ARP_NETMASK + 4, host.arp_netmask.sa_data + 2, 4);
  std::memcpy(image + ARP_DEVICE, host.arp_dev, sizeof host.arp_dev);
  copyToSubject(argument + ARP_HARDWARE, image + ARP_HARDWARE, ARP_BYTES - ARP_HARDWARE);
  return result;
}
