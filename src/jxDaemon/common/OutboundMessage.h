#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstdint>

#include "jxDaemon/common/JxCommHeader.h"

// One outgoing datagram: the header, up to seven payload parts and the control data
// (credentials and one descriptor). Built on the sender's stack; the header and the parts
// stay the caller's and must live until the message is sent.
class OutboundMessage {
 public:
  static constexpr std::uint32_t MAX_IOVECS = 8;

  explicit OutboundMessage(JxCommHeader* header);
  ~OutboundMessage();
  OutboundMessage(const OutboundMessage&) = delete;
  OutboundMessage& operator=(const OutboundMessage&) = delete;

  JxCommHeader* header() const { return static_cast<JxCommHeader*>(iovecs[0].iov_base); }

  // Appends a payload part; a part beyond the eighth iovec is ignored.
  void addPayload(const void* data, std::uint32_t length);

  // The destination, passed with the length of a whole sockaddr_un.
  void setDestination(const sockaddr_un* address);

  // Adds the credentials control message (once).
  void addCredentials();
  // Adds the header's descriptor slot as an SCM_RIGHTS control message when the slot is
  // not -1 and no descriptor is attached yet.
  void attachDescriptor();

  // Gives back the control buffer; the control state starts afresh.
  void releaseControlBuffer();

  // The msghdr for sendmsg, with the counts brought up to date.
  msghdr* prepareForSend();

  msghdr messageHeader;
  iovec iovecs[MAX_IOVECS];
  std::uint32_t iovecCount;
  unsigned char* controlBuffer;  // null until a control message is added
  cmsghdr* nextControlSlot;      // null when the buffer is full
  std::uint32_t controlLength;   // bytes of the control buffer in use
  std::uint32_t totalLength;     // the header and every payload part
  bool credentialsAdded;
  bool descriptorAttached;

 private:
  void ensureControlBuffer();
};
