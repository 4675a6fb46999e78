/*
 * Closes the descriptor noted in the header before freeing the buffer holding it; a repeated call
 * does nothing.
 */
#include "jxDaemon/server/Message.h"

#include <unistd.h>

void releaseMessage(Message* message) {
  if (message->buffer != nullptr && message->size >= JX_HEADER_SIZE) {
    JxCommHeader* header = message->header();
    if (header->descriptor != -1) {
      close(header->descriptor);
      header->descriptor = -1;
    }
  }
  delete[] message->buffer;
  message->buffer = nullptr;
}
