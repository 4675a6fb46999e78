#pragma once

#include <sys/un.h>

#include <cstddef>

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/linux26/DaemonCredentials.h"

struct ClientData;

// One received datagram, as the receive loop hands it on and a service's work node
// holds it.
struct Message {
  unsigned char* buffer = nullptr;  // owned: the header, then the payload
  std::size_t size = 0;             // bytes received (at least the header's size)
  sockaddr_un address{};            // the sender's address
  DaemonCredentials credentials;    // the sender's credentials and security type
  ClientData* client = nullptr;     // the sending client, for service requests

  JxCommHeader* header() const { return reinterpret_cast<JxCommHeader*>(buffer); }
  // The payload after the header, and its length.
  const unsigned char* payload() const { return buffer + JX_HEADER_SIZE; }
  std::size_t payloadSize() const { return size - JX_HEADER_SIZE; }
};

// Closes a descriptor received with the message and frees its buffer.
void releaseMessage(Message* message);
