#pragma once

#include <cstdint>
#include <memory>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;
struct SubjectIfReq;
struct ifreq;
struct rtentry;
namespace pathcall {
struct CallPath;
}

// The size of every host address buffer, and the most a subject address may have.
constexpr std::uint32_t SOCKET_ADDRESS_BYTES = 128;

// An address converted for the host: its bytes and, for an AF_UNIX path in the world, the
// held directory the host path goes through (kept until the host call is made).
struct HostSocketAddress {
  HostSocketAddress();
  ~HostSocketAddress();
  alignas(8) unsigned char bytes[SOCKET_ADDRESS_BYTES] = {};
  std::unique_ptr<pathcall::CallPath> path;
};

// The subject's sockets: socketcall's operations, the kinds of socket descriptors, and the
// conversion of what the subject and the kernel exchange about them.
class SocketFileDescriptor {
 public:
  using Operation = SyscallReturn (*)(ThreadContext* context, SyscallError error, const std::uint32_t* words);

  // socketcall's operations by number; slot 0 is empty.
  static const Operation socketcallTable[21];

  static SyscallReturn doSocket(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doBind(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doConnect(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doListen(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doAccept(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doGetsockname(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doGetpeername(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSocketpair(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSend(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doRecv(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSendto(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doRecvfrom(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doShutdown(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSetsockopt(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doGetsockopt(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSendmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doRecvmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doAccept4(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doRecvmmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words);
  static SyscallReturn doSendmmsg(ThreadContext* context, SyscallError error, const std::uint32_t* words);

  // setsockopt by level: the option's value converted by its row of the level's table, or
  // refused. Each returns 0, or the errno with the flag set.
  static SyscallReturn doSetSolSocketOption(ThreadContext* context, SyscallError error, int fd, int option,
                                            std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolIPOption(ThreadContext* context, SyscallError error, int fd, int option,
                                        std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolIPV6Option(ThreadContext* context, SyscallError error, int fd, int option,
                                          std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolTCPOption(ThreadContext* context, SyscallError error, int fd, int option,
                                         std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolPacketOption(ThreadContext* context, SyscallError error, int fd, int option,
                                            std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolIcmpv6Option(ThreadContext* context, SyscallError error, int fd, int option,
                                            std::uint32_t value, std::uint32_t length);
  static SyscallReturn doSetSolNetlinkOption(ThreadContext* context, SyscallError error, int fd, int option,
                                             std::uint32_t value, std::uint32_t length);

  // getsockopt's value written back by level: the host's value (hostLength bytes) in the
  // subject's form at `value`, never more than *length bytes; *length becomes the length the
  // subject is told. 0, or EFAULT when the bytes to write are not writable (nothing written).
  static int putSolSocketOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                 int option, std::uint32_t hostLength, std::uint32_t* length, std::int32_t kind);
  static int putSolIPOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host, int option,
                             std::uint32_t hostLength, std::uint32_t* length);
  static int putSolIpv6OptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host, int option,
                               std::uint32_t hostLength, std::uint32_t* length);
  static int putSolTCPOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host, int option,
                              std::uint32_t hostLength, std::uint32_t* length);
  static int putSolPacketOptVal(ThreadContext* context, std::uint32_t value, const unsigned char* host,
                                 int option, std::uint32_t hostLength, std::uint32_t* length);

  // The kind of a socket of (domain, type, protocol); -1 when the table has none.
  static std::int32_t getSocketDescriptorType(int domain, int type, int protocol);

  // The subject's address at `subject` (*length bytes, at most maximum) in the host form for
  // a socket of that kind; *length becomes the host length. 0, or the errno with the flag
  // set. connect: the address names a peer (connect, sendto, sendmsg).
  static int getSockaddrFromType(ThreadContext* context, SyscallError error, HostSocketAddress* host,
                                 std::uint32_t subject, std::int32_t kind, std::uint32_t maximum, std::uint32_t* length,
                                 bool connect);
  // The host's address (hostLength bytes) written at `subject`, at most *length bytes;
  // *length becomes the length the subject is told (an AF_UNIX path in the world is shown
  // without the world root, its length shorter by the root's).
  static void putSockaddrFromType(std::uint32_t subject, const unsigned char* host, std::uint32_t hostLength,
                                  std::int32_t kind, std::uint32_t* length);

  // IP options (length bytes) from the subject's form to the host's and back: the same
  // bytes; an option other than end of list, no operation, record route, timestamp, the
  // source routes and router alert is logged. An option whose length byte is 0 ends the walk.
  static void getIPOptionData(unsigned char* host, const std::uint8_t* subject, std::uint32_t length);
  static void putIPOptionData(std::uint8_t* subject, const unsigned char* host, std::uint32_t length);

  // The socket route of ioctl (SocketIoctls.h): the handler chosen by the descriptor's kind.
  static SyscallReturn doSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                     int argument);

  // The member of the interface request's union a request reads or writes.
  enum IfruAddr { IFRU_NONE, IFRU_ADDRESS, IFRU_FLAGS, IFRU_INTEGER, IFRU_MII, IFRU_MAP, IFRU_DATA, IFRU_NEWNAME };

  // The interface requests every socket family shares: whether request is one of them, its
  // answer then in *result. kind is the descriptor's.
  static bool doCommonSocketIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                  int argument, SyscallReturn* result, std::int32_t kind);
  // The name and one member of the host's interface request written into the subject's
  // image and at address (the name only when withName).
  static void putIfreq(std::uint32_t address, SubjectIfReq* subject, struct ifreq* target, IfruAddr member,
                       bool withName);
  // SIOCETHTOOL: the command read through the subject's data pointer and a new host buffer
  // (*buffer, new[]) holding it set as the host request's data; 0, EFAULT, or EPERM for a
  // command outside the table (logged). putEthtoolData writes the host's buffer back
  // through the subject's data pointer.
  static int getEthtoolData(ThreadContext* context, struct ifreq* target, SubjectIfReq* subject,
                            std::uint8_t** buffer);
  static void putEthtoolData(SubjectIfReq* subject, struct ifreq* target);
  // SIOCGIFBR: the bridge list.
  static SyscallReturn doBridgeIoctl(ThreadContext* context, SyscallError error, int descriptor, int request,
                                     std::uint32_t argument);
  // A routing entry at a subject address: ipx takes IPX addresses for the destination and
  // the gateway and leaves the netmask 0. A device name is copied into deviceName (16
  // bytes), at which the host entry points. 0, or EFAULT.
  static int getRtentryFields(ThreadContext* context, std::uint32_t address, struct rtentry* host, char* deviceName,
                              bool ipx);
  // The length of a hardware address of an ARP hardware type; another type is logged and
  // has length 0.
  static std::uint32_t getARPAddrLength(int hardwareType);
};

// The descriptor's kind, read under the table lock: -1 (FDT_INVALID) without an entry.
std::int32_t socketDescriptorKind(ThreadContext* context, int descriptor);

// The subject's address and length words of accept, getsockname, getpeername and recvfrom
// given the kernel's address (hostLength bytes): 0, or the errno with the flag set.
int socketAddressOut(ThreadContext* context, SyscallError error, std::int32_t kind, std::uint32_t address,
                     std::uint32_t lengthPointer, const unsigned char* host, std::uint32_t hostLength);

// Copies count bytes of subject memory into a host buffer (the caller checked the range).
void copyBytesFromSubject(std::uint32_t address, void* host, std::uint32_t count);
