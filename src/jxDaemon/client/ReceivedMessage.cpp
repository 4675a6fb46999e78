/*
 * Owns the buffer of one received message, with header pointing at its start. tryCreate returns
 * null when memory runs out, whereas the sized constructor reports an internal error.
 */
#include "jxDaemon/client/ReceivedMessage.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"

namespace {

// Whole 64-bit words keep the header aligned. The size is rounded up and a spare word added: 20
// bytes take 3 + 1 words.
void* allocateWords(std::size_t bytes) { return new (std::nothrow) std::uint64_t[(bytes + 7) / 8 + 1]; }

}  // namespace

// A replacement must also return memory from new std::uint64_t[], because the destructor frees it
// as such.
void* (*ReceivedMessage::allocateBuffer)(std::size_t bytes) = &allocateWords;

ReceivedMessage* ReceivedMessage::tryCreate(std::uint32_t size) {
  void* words = allocateBuffer(size);
  if (words == nullptr) return nullptr;
  ReceivedMessage* message = new (std::nothrow) ReceivedMessage();
  if (message == nullptr) {
    delete[] static_cast<std::uint64_t*>(words);
    return nullptr;
  }
  message->buffer = static_cast<unsigned char*>(words);
  message->header = reinterpret_cast<JxCommHeader*>(message->buffer);
  message->size = size;
  std::memset(&message->senderAddress, 0, sizeof message->senderAddress);
  message->senderAddressLength = 0;
  return message;
}

ReceivedMessage::ReceivedMessage(std::uint32_t size) : header(nullptr), buffer(nullptr), size(size) {
  void* words = allocateBuffer(size);
  if (words == nullptr) reportInternalError("Failed to allocate memory");
  buffer = static_cast<unsigned char*>(words);
  header = reinterpret_cast<JxCommHeader*>(buffer);
  std::memset(&senderAddress, 0, sizeof senderAddress);
  senderAddressLength = 0;
}

ReceivedMessage::~ReceivedMessage() { delete[] reinterpret_cast<std::uint64_t*>(buffer); }

void ReceivedMessage::closeDescriptor() {
  // A message shorter than a header has no descriptor field to read. Storing -1 afterwards makes a
  // second call do nothing.
  if (size < JX_HEADER_SIZE || header->descriptor == -1) return;
  close(header->descriptor);
  header->descriptor = -1;
}
