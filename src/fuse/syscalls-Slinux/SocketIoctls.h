#pragma once

#include <net/if.h>
#include <net/route.h>

#include <cstdint>

#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The socket route of ioctl: requests on socket descriptors and on the tunnel device. The
// request numbers are the same on both sides (but the tunnel's, whose direction bits
// differ); the interface request, the interface list, the ARP request, the routing entry,
// the ethtool buffers and the bridge arguments are converted by their records. Every host
// call is a direct host ioctl.

// The interface request as the subject holds it (32 bytes: the name, then the union); the
// host's is its own struct ifreq (40 bytes).
struct SubjectIfReq {
  std::uint8_t bytes[32];
};
using TargetIfReq = struct ifreq;
constexpr std::uint32_t SUBJECT_IFREQ_BYTES = sizeof(SubjectIfReq);
constexpr std::uint32_t IFREQ_NAME_BYTES = 16;

// The socket families' handlers: each offers the request to
// SocketFileDescriptor::doCommonSocketIoctl first, then serves its own, and hands the rest
// to doUnimplementedSocketIoctl under its own name.
SyscallReturn doTunSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request, int argument);
SyscallReturn doUnixSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                int argument);
SyscallReturn doPacketSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                  int argument);
SyscallReturn doInetSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                int argument);
SyscallReturn doInet6SocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                 int argument);
SyscallReturn doIPXSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                               int argument);

// A request the handler does not convert: logged "<handler>:Unimplemented IOCTL ..." (the
// process goes on) and refused with EPERM, with no host call.
SyscallReturn doUnimplementedSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                         int argument, const char* handlerName);

// The interface request at a subject address (checked by the caller): its image, and the
// host record with the name and the member's fields (the rest zero).
void getIfreq(std::uint32_t address, SubjectIfReq* subject, TargetIfReq* target,
              SocketFileDescriptor::IfruAddr member);

// The interface list (SIOCGIFCONF): the subject's 32-byte entries from the host's 40-byte
// ones, the host buffer bounded by the subject's writable extent.
SyscallReturn doInterfaceList(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t argument);

// An address of the ARP request or the multicast requests, 16 bytes of a subject image:
// family 2 by the IPv4 record, family 0 (AF_UNSPEC) as its bytes; 0, or EAFNOSUPPORT for
// another family.
int getInetOrUnspecSockaddr(const std::uint8_t* image, struct sockaddr* host);

// The ARP requests (delete, get, set) of the IPv4 and packet sockets.
SyscallReturn doArpIoctl(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                         std::uint32_t argument);
