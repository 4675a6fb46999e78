#include "jxDaemon/client/ReceivedMessage.h"

#include "errorManager/jx/common/Report.h"

#include <new>

ReceivedMessage::ReceivedMessage(std::uint32_t size) : header(nullptr), buffer(nullptr), size(size) {
  // Eight-byte words keep the header aligned.
  std::uint64_t* words = new (std::nothrow) std::uint64_t[(size + 7) / 8 + 1];
  if (words == nullptr) reportInternalError("Failed to allocate memory");
  buffer = reinterpret_cast<unsigned char*>(words);
  header = reinterpret_cast<JxCommHeader*>(buffer);
}

ReceivedMessage::~ReceivedMessage() { delete[] reinterpret_cast<std::uint64_t*>(buffer); }
