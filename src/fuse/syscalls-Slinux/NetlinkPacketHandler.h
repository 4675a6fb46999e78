#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Netlink payloads between the subject's byte order and the host's. A socket of AF_NETLINK
// is refused when the subject makes one (as a kernel without netlink answers), so only a
// netlink socket the process inherited reaches the socket calls' netlink branches. Until
// the families' messages are converted, only the frame is: each message's header and the
// error and end-of-dump payloads common to every family; a family's own payload passes as
// it is, with a log line.
class NetlinkPacketHandler {
 public:
  // A joined or receiving buffer that takes the place of a message's scatter list; the
  // caller frees it (freeBuffer) after the host call.
  struct ConvertedBuffer {
    char* buffer;
    std::size_t length;
  };

  // The netlink kind of a protocol, whatever the domain and type; -1 for a protocol without
  // one.
  static std::int32_t classifySocketDescriptor(int domain, int type, int protocol);

  // The send direction: the message at the start of source (the subject's bytes, length of
  // them) into destination in the host's order; what follows it is copied as it is.
  static void getNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination, const char* source,
                                                   std::size_t length);
  // The receive direction: every complete message of the length bytes the kernel delivered
  // at source into destination in the subject's order; from a message whose length is
  // below a header or past the bytes received on, the bytes are copied as they are.
  static void putNetlinkBufferUsingTargetAddresses(std::int32_t kind, char* destination, const char* source,
                                                   std::size_t length);

  // sendmsg: the host vectors' bytes joined and converted, as one buffer; *replaced is set.
  static ConvertedBuffer gatherNetlinkIovecUsingTargetAddresses(std::int32_t kind, int* replaced,
                                                                const struct iovec* vectors, std::size_t count);
  // recvmsg: one buffer of the host vectors' total length to receive into; *replaced is set.
  static ConvertedBuffer allocateNetlinkReceiveBuffer(int* replaced, const struct iovec* vectors, std::size_t count);
  // The buffer's bytes spread over the vectors in order, each taking its whole length.
  static void scatterNetlinkBufferToIovec(const struct iovec* vectors, std::size_t count, const char* buffer);
  static void freeBuffer(ConvertedBuffer converted);

  static bool isNetlinkKind(std::int32_t kind);
};
