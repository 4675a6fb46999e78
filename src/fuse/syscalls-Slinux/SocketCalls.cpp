// socketcall: the entry, its operations but the message and option ones, and the
// registration of new socket descriptors. Every operation ends in one host socketcall with
// six 64-bit argument words.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

using namespace fuseIoBuffers;

namespace {

// The argument words each operation reads from the block, as the kernel counts them.
constexpr std::uint32_t WORDS_OF[21] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4, 4, 6, 6, 2, 5, 5, 3, 3, 4, 5, 4};

// accept4's flags, SOCK_NONBLOCK and SOCK_CLOEXEC as i386 numbers them; the host gives them
// the same bits, so that they pass unchanged, as socket's type flags do.
constexpr std::uint32_t ACCEPT_FLAGS = 0x800 | 0x80000;

// The highest operation the shown kernel release serves: accept4 came with 2.6.28,
// recvmmsg with 2.6.33, sendmmsg with 3.0; an older kernel answers EINVAL for them.
std::uint32_t highestServedOperation() {
  // Releases are tested newest first and the first match wins, which works because newer
  // operations have higher numbers. A shown release of 2.6.30 fails the first two tests and passes
  // the third, so accept4 (18) is served while recvmmsg (19) gets EINVAL in socketcall.
  if (shownReleaseAtLeast(3, 0, 0)) return SOCKET_OP_SENDMMSG;
  if (shownReleaseAtLeast(2, 6, 33)) return SOCKET_OP_RECVMMSG;
  if (shownReleaseAtLeast(2, 6, 28)) return SOCKET_OP_ACCEPT4;
  return SOCKET_OP_RECVMSG;
}

constexpr int PACKET_DOMAIN = 17;
// The first 32-bit length that is negative when read as signed: 0x7FFFFFFF is still sent on,
// 0x80000000 is not.
constexpr std::uint32_t TCP_NEGATIVE_LENGTH = 0x80000000u;

// A new descriptor in the subject's table with the kind; false (the descriptor closed) when
// the table cannot take it.
bool registerSocket(ThreadContext* context, int fd, std::int32_t kind) {
  // After false the number is no longer the caller's: closing it again could hit a descriptor
  // opened in the meantime.
  return registerSubjectDescriptor(context, fd, kind, nullptr);
}

// The address a host call is given for a subject buffer the call may not use, so that the
// kernel answers EFAULT.
long inaccessible(ThreadContext* context, std::uint32_t buffer) {
  return static_cast<long>(getInaccessibleTargetAddress(context, buffer));
}

// accept, accept4, getsockname and getpeername: the kernel's address into a host buffer,
// then the subject's.
SyscallReturn addressReturningCall(ThreadContext* context, SyscallError error, int operation,
                                   const std::uint32_t* words, std::int32_t* kindOut) {
  const int fd = static_cast<int>(words[0]);
  // FDT_INVALID ends the call before the host sees the number. A descriptor of some other kind
  // goes on to the host call, and the kernel judges whether it is a socket.
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const bool accepting = operation == SOCKET_OP_ACCEPT || operation == SOCKET_OP_ACCEPT4;
  // Refused before the host call, so that no waiting connection is taken for a call that fails:
  // 0x80800 passes, 0x801 gives EINVAL.
  if (operation == SOCKET_OP_ACCEPT4 && (words[3] & ~ACCEPT_FLAGS) != 0) return error.fail(EINVAL);
  *kindOut = kind;
  alignas(8) unsigned char host[SOCKET_ADDRESS_BYTES] = {};
  // In and out: the room of the host buffer before the call, the length of the address the kernel
  // reports after it.
  unsigned int hostLength = SOCKET_ADDRESS_BYTES;
  // A null address drops the length pointer too: words[2] is then neither read nor checked.
  const bool withAddress = words[1] != 0;
  const long address = withAddress ? reinterpret_cast<long>(host) : 0;
  const long length = withAddress ? reinterpret_cast<long>(&hostLength) : 0;
  // The kernel gets host pointers, never the subject's, since the address must still be converted.
  // Only accept4 has a fourth word.
  const long result =
      operation == SOCKET_OP_ACCEPT4
          ? hostSocketcall(context, error, operation, true, {fd, address, length, static_cast<long>(words[3])})
          : hostSocketcall(context, error, operation, accepting, {fd, address, length});
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  // The subject's length word is read here, after the host call, and a shorter buffer is no error:
  // with room for 4 bytes of a 16-byte AF_INET address, 4 are written and 16 is told. Unusable
  // pointers also show only now, as EFAULT.
  if (withAddress) {
    if (const int failure = socketAddressOut(context, error, kind, words[1], words[2], host, hostLength)) {
      // The subject never learns an accepted connection's number: it is closed, as Linux does.
      if (accepting) hostClose(static_cast<int>(result));
      return failure;
    }
  }
  // The new descriptor for the accepting operations, not yet in the subject's table: doAccept and
  // doAccept4 register it.
  return static_cast<SyscallReturn>(result);
}

// bind and connect.
SyscallReturn addressGivingCall(ThreadContext* context, SyscallError error, int operation, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  // Not constant, because the conversion may change it: the host path of an AF_UNIX address can be
  // longer or shorter than the subject's. A host path of 20 characters gives 22, the family's 2
  // bytes included and the NUL not counted.
  std::uint32_t length = words[2];
  // The comparison is unsigned, so a negative length such as -1 (0xFFFFFFFF) is refused here as
  // well.
  if (length > SOCKET_ADDRESS_BYTES) return error.fail(EINVAL);
  // It owns the call path of an AF_UNIX address, and with it the directory through which the host
  // path leads. It must therefore live until the host call has returned.
  HostSocketAddress host;
  // With length 0 nothing is read from the subject, and the kernel gets a zeroed buffer with
  // length 0 to answer for itself.
  if (length != 0) {
    if (!isSubjectExtentAccessible(context, words[1], length, true, false)) return error.fail(EFAULT);
    // The last argument tells how a socket path is resolved: connect follows the last name to an
    // existing file, while bind is about to create it.
    if (const int failure = SocketFileDescriptor::getSockaddrFromType(
            context, error, &host, words[1], kind, SOCKET_ADDRESS_BYTES, &length, operation == SOCKET_OP_CONNECT))
      return failure;
  }
  return static_cast<SyscallReturn>(
      hostSocketcall(context, error, operation, operation == SOCKET_OP_CONNECT,
                     {fd, reinterpret_cast<long>(host.bytes), static_cast<long>(length)}));
}

// send and sendto.
SyscallReturn sendData(ThreadContext* context, SyscallError error, const std::uint32_t* words, bool to) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const std::uint32_t buffer = words[1];
  const std::uint32_t length = words[2];
  // Only send on an IPv4 TCP socket is treated so; sendto is not. The test comes before the buffer
  // is checked, so the subject gets 0 here even for an unreadable buffer.
  if (!to && kind == FDT_INET_TCP && length >= TCP_NEGATIVE_LENGTH) {
    reportLogRecord("negative length found for TCP socket, returning zero bytes");
    return 0;
  }
  // An empty message needs no readable memory, whatever the pointer is.
  const bool readable = length == 0 || isSubjectExtentAccessible(context, buffer, length, true, false);
  HostSocketAddress host;
  std::uint32_t addressLength = 0;
  long destination = 0;
  // With an unreadable buffer the destination is left out, and its own errors with it: the host
  // call is made only to have the kernel refuse the data pointer.
  if (to && readable && words[4] != 0) {
    addressLength = words[5];
    if (addressLength > SOCKET_ADDRESS_BYTES) return error.fail(EINVAL);
    // A pointer with length 0 converts nothing, but the kernel still gets a destination that is
    // not null, with length 0.
    if (addressLength != 0) {
      if (!isSubjectExtentAccessible(context, words[4], addressLength, true, false)) return error.fail(EFAULT);
      // True, as for connect: a datagram goes to a socket file that exists already, so its last
      // name is followed.
      if (const int failure = SocketFileDescriptor::getSockaddrFromType(context, error, &host, words[4], kind,
                                                                        SOCKET_ADDRESS_BYTES, &addressLength, true))
        return failure;
    }
    // Points into the local host, which must stay in scope until the host call is done.
    destination = reinterpret_cast<long>(host.bytes);
  }
  // From here on, every way out must free the buffer if there is one.
  void* bounce = readable && length != 0 ? allocateTargetBufferFromSubject(context, buffer, length) : nullptr;
  // Null also stands for an empty or unreadable message, so both conditions are repeated to single
  // out a failed allocation.
  if (readable && length != 0 && bounce == nullptr) return error.fail(ENOMEM);
  // Netlink messages carry headers with numbers in the sender's byte order, so the contents need
  // converting and not only the address. It is done in place: source and destination are the same
  // buffer and the length stays as given.
  if (bounce != nullptr && NetlinkPacketHandler::isNetlinkKind(kind)) {
    char* bytes = static_cast<char*>(bounce);
    // A message without a known layout never reaches the kernel half converted.
    if (!NetlinkPacketHandler::getNetlinkBufferUsingTargetAddresses(kind, bytes, bytes, length)) {
      freeTargetBufferFromSubject(context, bounce);
      return error.fail(EOPNOTSUPP);
    }
  }
  // Three cases: an unreadable buffer gives an address the kernel will refuse, an empty message
  // gives null, and otherwise the buffer's address is given.
  const long data = !readable ? inaccessible(context, buffer) : reinterpret_cast<long>(bounce);
  // The length is widened from unsigned, so 0x80000000 reaches the 64-bit word as a positive
  // number. For send the last two words are 0.
  const long result = hostSocketcall(context, error, to ? SOCKET_OP_SENDTO : SOCKET_OP_SEND, true,
                                     {fd, data, static_cast<long>(length), static_cast<long>(words[3]), destination,
                                      static_cast<long>(addressLength)});
  if (bounce != nullptr) freeTargetBufferFromSubject(context, bounce);
  return static_cast<SyscallReturn>(result);
}

// recv and recvfrom.
SyscallReturn receiveData(ThreadContext* context, SyscallError error, const std::uint32_t* words, bool from) {
  const int fd = static_cast<int>(words[0]);
  const std::int32_t kind = socketDescriptorKind(context, fd);
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const std::uint32_t buffer = words[1];
  const std::uint32_t length = words[2];
  // The subject's memory need only be writable here: nothing in it is read.
  const bool writable = length == 0 || isSubjectExtentAccessible(context, buffer, length, false, true);
  void* bounce = writable && length != 0 ? allocateTargetBufferForSubject(context, buffer, length) : nullptr;
  // As in sendData, null is a failure only when a buffer was really asked for.
  if (writable && length != 0 && bounce == nullptr) return error.fail(ENOMEM);
  alignas(8) unsigned char host[SOCKET_ADDRESS_BYTES] = {};
  unsigned int hostLength = SOCKET_ADDRESS_BYTES;
  // The test of from comes first because recv has only four argument words, so words[4] holds no
  // argument of it.
  const bool withAddress = from && words[4] != 0;
  const long data = !writable ? inaccessible(context, buffer) : reinterpret_cast<long>(bounce);
  const long result = hostSocketcall(
      context, error, from ? SOCKET_OP_RECVFROM : SOCKET_OP_RECV, true,
      {fd, data, static_cast<long>(length), static_cast<long>(words[3]), withAddress ? reinterpret_cast<long>(host) : 0,
       withAddress ? reinterpret_cast<long>(&hostLength) : 0});
  // Entered after a failed call too, because the copy below is also what frees the buffer.
  if (bounce != nullptr) {
    // With MSG_TRUNC the kernel's count may pass the buffer: only the bytes it holds go back;
    // a stream socket's kernel discards the bytes and writes none.
    const bool discarded = (words[3] & MSG_TRUNC) != 0 && (kind == FDT_INET_TCP || kind == FDT_INET6_TCP);
    // Limits the copy, not the result: a datagram of 1500 bytes received with MSG_TRUNC into 100
    // bytes copies 100, and the subject is still told 1500.
    const long copied =
        error.isSet() || discarded ? 0 : (result < static_cast<long>(length) ? result : static_cast<long>(length));
    // Must come before the copy, so that the subject finds the message in its own form. Only the
    // bytes received are converted, as the rest of the buffer holds no message.
    if (copied > 0 && NetlinkPacketHandler::isNetlinkKind(kind)) {
      char* bytes = static_cast<char*>(bounce);
      NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(kind, bytes, bytes, static_cast<std::size_t>(copied));
    }
    // A count of 0 copies nothing but still gives the buffer back.
    copyTargetBufferToSubjectAndFree(context, bounce, buffer, static_cast<SyscallReturn>(copied), error);
  }
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  if (withAddress) {
    // The data is in the subject's memory by now, even if this fails. When the kernel reports an
    // address length of 0, no address bytes are written and the subject is told 0.
    if (const int failure = socketAddressOut(context, error, kind, words[4], words[5], host, hostLength))
      return failure;
  }
  return static_cast<SyscallReturn>(result);
}

}  // namespace

void copyBytesFromSubject(std::uint32_t address, void* host, std::uint32_t count) {
  copyFromSubject(host, address, count);
}

std::int32_t socketDescriptorKind(ThreadContext* context, int descriptor) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The lock covers the lookup alone. The caller gets the kind as it was at that moment, and other
  // threads may change the table afterwards.
  acquireStaticLock(&table->tableLock, context);
  const std::int32_t kind = table->lookupType(descriptor);
  releaseStaticLock(&table->tableLock, context);
  return kind;
}

std::int32_t SocketFileDescriptor::getSocketDescriptorType(int domain, int type, int protocol) {
  if (domain == AF_NETLINK) return NetlinkPacketHandler::classifySocketDescriptor(domain, type, protocol);
  return socketKindOf(domain, type, protocol);
}

// Indexed by operation number, as WORDS_OF is, so the two must keep the same order and size. Entry
// 0 is never called, since socketcall refuses operation 0.
const SocketFileDescriptor::Operation SocketFileDescriptor::socketcallTable[21] = {
    nullptr,        &doSocket,     &doBind,    &doConnect, &doListen,  &doAccept,   &doGetsockname,
    &doGetpeername, &doSocketpair, &doSend,    &doRecv,    &doSendto,  &doRecvfrom, &doShutdown,
    &doSetsockopt,  &doGetsockopt, &doSendmsg, &doRecvmsg, &doAccept4, &doRecvmmsg, &doSendmmsg,
};

SyscallReturn SyscallHandler::socketcall(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t operation = call.argument(1);
  const std::uint32_t block = call.argument(2);
  // This check also guards both table lookups below: the highest value it lets through is 20, the
  // last index of each.
  if (operation < 1 || operation > highestServedOperation()) return error.fail(EINVAL);
  const std::uint32_t count = WORDS_OF[operation];
  // Only the words the operation has are required to be readable: 12 bytes for bind, 24 for
  // sendto.
  if (!isSubjectExtentAccessible(context, block, count * 4, true, false)) return error.fail(EFAULT);
  // Six is the largest count in WORDS_OF. Words an operation does not have stay 0.
  std::uint32_t words[6] = {};
  getSubjectWords(block, words, count);
  *error.flag = 0;
  // The operations recognise a failed step by error.isSet(), so the flag has to be clear before
  // they start: one left set would make a successful host call look failed.
  return SocketFileDescriptor::socketcallTable[operation](context, error, words);
}

SyscallReturn SocketFileDescriptor::doSocket(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int domain = static_cast<int>(words[0]);
  const int type = static_cast<int>(words[1]);
  // Swapped below for packet sockets: 0x0800 in network order lies in memory as 08 00, which a
  // little-endian word reads as 0x0008, and the swap restores 0x0800. The host call and the
  // classification both use the swapped value.
  int protocol = static_cast<int>(words[2]);
  // The subject passes an Ethernet protocol in network order in a little-endian word.
  if (domain == PACKET_DOMAIN) protocol = static_cast<int>(((words[2] & 0xFF) << 8) | ((words[2] >> 8) & 0xFF));
  // The kernel is asked first, so a combination it refuses keeps the kernel's own errno. Only a
  // socket it did make is then classified.
  const long made = hostSocketcall(context, error, SOCKET_OP_SOCKET, false, {domain, type, protocol});
  if (error.isSet()) return static_cast<SyscallReturn>(made);
  const std::int32_t kind = getSocketDescriptorType(domain, type, protocol);
  if (kind == FDT_INVALID && domain == AF_NETLINK) {
    // A netlink protocol whose messages this system cannot convert.
    reportLogRecord("Unhandled netlink protocol (%d).", protocol);
    hostClose(static_cast<int>(made));
    return error.fail(EPROTONOSUPPORT);
  }
  if (kind == FDT_INVALID) {
    // A socket the kinds do not describe would be refused by every later call: the subject
    // gets no descriptor for it.
    reportLogRecord("Cannot determine socket type from domain %d, type %d, protocol %d", domain, type, protocol);
    hostClose(static_cast<int>(made));
    // Chooses the errno: a domain with at least one row is known, so the type or protocol is at
    // fault, while a domain without rows is an unsupported family.
    for (const SocketKindRow* row = socketKindTable; row != socketKindTable + SOCKET_KIND_ROWS; ++row) {
      if (row->domain == domain) return error.fail(EPROTONOSUPPORT);
    }
    return error.fail(EAFNOSUPPORT);
  }
  if (!registerSocket(context, static_cast<int>(made), kind)) return error.fail(EMFILE);
  return static_cast<SyscallReturn>(made);
}

SyscallReturn SocketFileDescriptor::doSocketpair(ThreadContext* context, SyscallError error,
                                                 const std::uint32_t* words) {
  const int domain = static_cast<int>(words[0]);
  const int type = static_cast<int>(words[1]);
  const int protocol = static_cast<int>(words[2]);
  // Checked before the pair exists, so a bad pointer leaves no descriptors to undo.
  if (!isSubjectExtentAccessible(context, words[3], 8, false, true)) return error.fail(EFAULT);
  int ends[2] = {-1, -1};
  const long result = hostSocketcall(context, error, SOCKET_OP_SOCKETPAIR, false,
                                     {domain, type, protocol, reinterpret_cast<long>(ends)});
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  // One kind serves both ends, as they are made from the same domain, type and protocol.
  std::int32_t kind = getSocketDescriptorType(domain, type, protocol);
  if (kind == FDT_INVALID) kind = FDT_UNIX_SOCKET;
  const bool first = registerSocket(context, ends[0], kind);
  const bool second = registerSocket(context, ends[1], kind);
  if (!first || !second) {
    if (first) hostClose(ends[0]);
    if (second) hostClose(ends[1]);
    return error.fail(EMFILE);
  }
  const std::uint32_t pair[2] = {static_cast<std::uint32_t>(ends[0]), static_cast<std::uint32_t>(ends[1])};
  // The numbers are handed over only once both ends are registered.
  putSubjectWords(words[3], pair, 2);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SocketFileDescriptor::doBind(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  return addressGivingCall(context, error, SOCKET_OP_BIND, words);
}

SyscallReturn SocketFileDescriptor::doConnect(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  return addressGivingCall(context, error, SOCKET_OP_CONNECT, words);
}

SyscallReturn SocketFileDescriptor::doListen(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  if (socketDescriptorKind(context, fd) == FDT_INVALID) return error.fail(EBADF);
  // The backlog goes through int, so that 0xFFFFFFFF reaches the 64-bit word as -1 and not as
  // 4294967295.
  return static_cast<SyscallReturn>(
      hostSocketcall(context, error, SOCKET_OP_LISTEN, false, {fd, static_cast<int>(words[1])}));
}

SyscallReturn SocketFileDescriptor::doShutdown(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  const int fd = static_cast<int>(words[0]);
  if (socketDescriptorKind(context, fd) == FDT_INVALID) return error.fail(EBADF);
  return static_cast<SyscallReturn>(
      hostSocketcall(context, error, SOCKET_OP_SHUTDOWN, false, {fd, static_cast<int>(words[1])}));
}

SyscallReturn SocketFileDescriptor::doAccept(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  std::int32_t kind = FDT_INVALID;
  // Gives the kind of the listening socket, which the accepted connection takes over: it needs no
  // classification of its own.
  const SyscallReturn made = addressReturningCall(context, error, SOCKET_OP_ACCEPT, words, &kind);
  if (error.isSet()) return made;
  // The subject's address buffer may already be filled when this fails; the connection itself is
  // closed by then.
  if (!registerSocket(context, made, kind)) return error.fail(EMFILE);
  return made;
}

SyscallReturn SocketFileDescriptor::doAccept4(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  std::int32_t kind = FDT_INVALID;
  const SyscallReturn made = addressReturningCall(context, error, SOCKET_OP_ACCEPT4, words, &kind);
  if (error.isSet()) return made;
  // The flags in words[3] have been applied by the host call and play no part in the registration.
  if (!registerSocket(context, made, kind)) return error.fail(EMFILE);
  return made;
}

SyscallReturn SocketFileDescriptor::doGetsockname(ThreadContext* context, SyscallError error,
                                                  const std::uint32_t* words) {
  std::int32_t kind = FDT_INVALID;
  return addressReturningCall(context, error, SOCKET_OP_GETSOCKNAME, words, &kind);
}

SyscallReturn SocketFileDescriptor::doGetpeername(ThreadContext* context, SyscallError error,
                                                  const std::uint32_t* words) {
  std::int32_t kind = FDT_INVALID;
  return addressReturningCall(context, error, SOCKET_OP_GETPEERNAME, words, &kind);
}

SyscallReturn SocketFileDescriptor::doSend(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  // False keeps the destination words out of play: send has four argument words, sendto six.
  return sendData(context, error, words, false);
}

SyscallReturn SocketFileDescriptor::doSendto(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  return sendData(context, error, words, true);
}

SyscallReturn SocketFileDescriptor::doRecv(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  return receiveData(context, error, words, false);
}

SyscallReturn SocketFileDescriptor::doRecvfrom(ThreadContext* context, SyscallError error, const std::uint32_t* words) {
  return receiveData(context, error, words, true);
}
