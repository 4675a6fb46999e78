/*
 * Fills in new message headers and moves values in and out of their argument words, with one
 * bounds check behind the typed accessors.
 */
#include "jxDaemon/common/JxCommHeader.h"

#include "errorManager/jx/common/Report.h"

void JxCommHeader::initialise(std::uint32_t serviceType, std::int32_t messageType, std::int32_t pid, ChannelStamp stamp,
                              JxdRequestID id) {
  std::memset(this, 0, sizeof *this);
  apiVersion = JX_API_VERSION;
  service = serviceType;
  type = messageType;
  senderPid = pid;
  stampSeconds = stamp.seconds;
  stampNanoseconds = stamp.nanoseconds;
  requestID = id;
  // One piece, numbered from 1, marks a whole message; splitting overwrites both values.
  pieceCount = 1;
  pieceIndex = 1;
  descriptor = -1;
}

// The value must end by header offset 80, where the descriptor starts: 8 bytes at 72 just fit, 8
// bytes at 76 are refused.
void JxCommHeader::putBytes(unsigned offset, const void* value, std::size_t size) {
  if (offset < JX_ARGUMENT_WORD0 || offset + size > JX_ARGUMENT_WORD0 + sizeof arguments) {
    reportInternalError("argument at header offset %u (%zu bytes) lies outside the argument words", offset, size);
    return;
  }
  std::memcpy(arguments + (offset - JX_ARGUMENT_WORD0), value, size);
}

void JxCommHeader::getBytes(unsigned offset, void* value, std::size_t size) const {
  if (offset < JX_ARGUMENT_WORD0 || offset + size > JX_ARGUMENT_WORD0 + sizeof arguments) {
    reportInternalError("argument at header offset %u (%zu bytes) lies outside the argument words", offset, size);
    // Gives the caller a defined 0 instead of an uninitialised value.
    std::memset(value, 0, size);
    return;
  }
  std::memcpy(value, arguments + (offset - JX_ARGUMENT_WORD0), size);
}
