#pragma once

// One message header of sendmsg and sendmmsg, or of recvmsg and recvmmsg, in host form:
// the host header and the host buffers it points at (the name, the data vectors, the
// control messages), all released with the object.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// Bit 31 of the flags marks the kernel's compatibility path; the subject's own calls never
// ask for it, and it is never passed on.
constexpr std::uint32_t SOCKET_COMPATIBILITY_FLAG = 0x80000000u;

// The subject's message header at address as its record, the pointers subject addresses
// (the caller checked the header's bytes).
struct msghdr readSubjectMessageHeader(std::uint32_t address);

// A header to send.
class SentSocketMessage {
 public:
  explicit SentSocketMessage(ThreadContext* context) : context(context) {}
  ~SentSocketMessage();
  SentSocketMessage(const SentSocketMessage&) = delete;
  SentSocketMessage& operator=(const SentSocketMessage&) = delete;

  // Builds the host header from the subject's record on a socket of the kind: the name
  // converted, the data copied, the control messages converted. 0, or the errno the call
  // answers for this header (the call's error flag is not touched).
  int build(SyscallError error, std::int32_t kind, const struct msghdr& subject);

  struct msghdr host = {};

 private:
  ThreadContext* context;
  HostSocketAddress address;
  std::vector<unsigned char> control;
  struct iovec* vectors = nullptr;
  std::uint32_t count = 0;
  int joinedNetlink = 0;
  NetlinkPacketHandler::ConvertedBuffer joined = {nullptr, 0};
  struct iovec single = {};
};

// A header to receive into.
class ReceivedSocketMessage {
 public:
  explicit ReceivedSocketMessage(ThreadContext* context) : context(context) {}
  ~ReceivedSocketMessage();
  ReceivedSocketMessage(const ReceivedSocketMessage&) = delete;
  ReceivedSocketMessage& operator=(const ReceivedSocketMessage&) = delete;

  // Builds the host header from the subject's record on a socket of the kind: room for the
  // name, empty data buffers, room for the grown control messages. 0, or the errno the call
  // answers for this header (the call's error flag is not touched). With the name checked, a
  // name buffer the kernel could not write is refused (EFAULT) here rather than after the
  // receive.
  int build(SyscallError error, std::int32_t kind, const struct msghdr& subject, bool checkName = false);

  // After the kernel received bytes into the host header (whose name length, control
  // length and flags it set): the data, the name and the control messages go to the
  // subject, and *back becomes the subject's record as the kernel leaves it. 0, or the
  // errno (EFAULT for a name the subject cannot be given).
  int finish(std::uint32_t bytes, struct msghdr* back);

  struct msghdr host = {};

 private:
  ThreadContext* context;
  std::int32_t kind = 0;
  struct msghdr subject = {};
  alignas(8) unsigned char name[SOCKET_ADDRESS_BYTES] = {};
  std::vector<unsigned char> control;
  struct iovec* vectors = nullptr;
  std::uint32_t count = 0;
  int joinedNetlink = 0;
  NetlinkPacketHandler::ConvertedBuffer joined = {nullptr, 0};
  struct iovec single = {};
};
