#pragma once

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/linux26/Credentials.h"

#include <cstdint>

// One received datagram (or a message rebuilt from its pieces): an owned buffer that
// starts with the header, and the sender's credentials.
struct ReceivedMessage {
  // A buffer of `size` bytes; its contents are undefined until something is received.
  explicit ReceivedMessage(std::uint32_t size);
  ~ReceivedMessage();
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;

  JxCommHeader* header;  // at the start of the buffer; valid once size reaches a header
  unsigned char* buffer;
  std::uint32_t size;
  Credentials credentials;
};
