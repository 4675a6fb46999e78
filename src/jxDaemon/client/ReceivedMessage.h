#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/linux26/Credentials.h"

// One received datagram (or a message rebuilt from its pieces): an owned buffer that
// starts with the header, the sender's credentials and the address it was sent from.
struct ReceivedMessage {
  // A buffer of `size` bytes; its contents are undefined until something is received.
  // An internal error when the buffer cannot be allocated.
  explicit ReceivedMessage(std::uint32_t size);
  ~ReceivedMessage();
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;

  // A message of `size` bytes, or null when its buffer cannot be allocated (a size a
  // sender announced must not end the process).
  static ReceivedMessage* tryCreate(std::uint32_t size);

  // Closes the descriptor that came with the message, if any, and clears the slot.
  void closeDescriptor();

  JxCommHeader* header;  // at the start of the buffer; valid once size reaches a header
  unsigned char* buffer;
  std::uint32_t size;
  Credentials credentials;
  // The sender's address as recvmsg gave it (zero-filled beyond its length); length 0
  // for an unbound sender.
  sockaddr_un senderAddress;
  socklen_t senderAddressLength;

  // Allocates the bytes of a message buffer (eight-byte words, so that the header is
  // aligned); null on failure. Tests replace it to make allocation fail.
  static void* (*allocateBuffer)(std::size_t bytes);

 private:
  ReceivedMessage() = default;
};
