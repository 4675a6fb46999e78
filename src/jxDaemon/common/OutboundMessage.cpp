/*
 * Gathers the pieces of a sendmsg call: the header as the first I/O vector, payload parts after
 * it, and a control buffer made only when credentials or a descriptor are added. Payload, header
 * and destination are kept as pointers, so they must stay alive until the message is sent.
 * prepareForSend comes last, since it fixes the vector count and the control length.
 */
#include "jxDaemon/common/OutboundMessage.h"

#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/linux26/Credentials.h"

OutboundMessage::OutboundMessage(JxCommHeader* header)
    : iovecCount(1),
      controlBuffer(nullptr),
      nextControlSlot(nullptr),
      controlLength(0),
      totalLength(JX_HEADER_SIZE),
      credentialsAdded(false),
      descriptorAttached(false) {
  std::memset(&messageHeader, 0, sizeof messageHeader);
  std::memset(iovecs, 0, sizeof iovecs);
  iovecs[0].iov_base = header;
  iovecs[0].iov_len = JX_HEADER_SIZE;
}

OutboundMessage::~OutboundMessage() { releaseControlBuffer(); }

void OutboundMessage::addPayload(const void* data, std::uint32_t length) {
  // A part beyond the last vector is left out and not counted in totalLength.
  if (iovecCount >= MAX_IOVECS) return;
  iovecs[iovecCount].iov_base = const_cast<void*>(data);
  iovecs[iovecCount].iov_len = length;
  ++iovecCount;
  totalLength += length;
}

void OutboundMessage::setDestination(const sockaddr_un* address) {
  // The cast only satisfies msghdr, which has no const pointers; sendmsg does not write to the
  // address.
  messageHeader.msg_name = const_cast<sockaddr_un*>(address);
  messageHeader.msg_namelen = JX_SOCKET_ADDRESS_LENGTH;
}

void OutboundMessage::ensureControlBuffer() {
  if (controlBuffer != nullptr) return;
  // Eight-byte words keep the control headers aligned.
  std::uint64_t* words = new (std::nothrow) std::uint64_t[JX_CONTROL_BUFFER_SIZE / sizeof(std::uint64_t)]();
  if (words == nullptr) reportInternalError("Failed to allocate memory");
  controlBuffer = reinterpret_cast<unsigned char*>(words);
  // Slots are filled in order from here; a null nextControlSlot later means that no further
  // control message can be added.
  nextControlSlot = reinterpret_cast<cmsghdr*>(controlBuffer);
  controlLength = 0;
  messageHeader.msg_control = controlBuffer;
  messageHeader.msg_controllen = JX_CONTROL_BUFFER_SIZE;
}

void OutboundMessage::addCredentials() {
  if (credentialsAdded) return;
  ensureControlBuffer();
  if (nextControlSlot == nullptr) reportInternalError("no room for credentials in the control buffer");
  // While slots are being filled, this length must be the buffer's full capacity, because
  // CMSG_NXTHDR uses it to decide whether another header fits. prepareForSend may have lowered it
  // to the bytes used.
  messageHeader.msg_controllen = JX_CONTROL_BUFFER_SIZE;
  nextControlSlot = addCredentialsMessage(&messageHeader, nextControlSlot, true);
  controlLength += CREDENTIALS_CONTROL_SPACE;
  credentialsAdded = true;
}

void OutboundMessage::attachDescriptor() {
  int descriptor = header()->descriptor;
  // The descriptor is taken from the header, so it must be stored there first. Repeated calls add
  // nothing.
  if (descriptor == -1 || descriptorAttached) return;
  ensureControlBuffer();
  if (nextControlSlot == nullptr) reportInternalError("no room for a descriptor in the control buffer");
  cmsghdr* slot = nextControlSlot;
  slot->cmsg_level = SOL_SOCKET;
  slot->cmsg_type = SCM_RIGHTS;
  slot->cmsg_len = CMSG_LEN(sizeof descriptor);
  std::memcpy(CMSG_DATA(slot), &descriptor, sizeof descriptor);
  controlLength += DESCRIPTOR_CONTROL_SPACE;
  // Credentials may still follow a descriptor, so the next slot is kept for them. If they are
  // already in, both kinds are present and the buffer is closed.
  if (!credentialsAdded) {
    messageHeader.msg_controllen = JX_CONTROL_BUFFER_SIZE;
    nextControlSlot = CMSG_NXTHDR(&messageHeader, slot);
  } else {
    nextControlSlot = nullptr;
  }
  descriptorAttached = true;
}

void OutboundMessage::releaseControlBuffer() {
  // The buffer was allocated as 64-bit words and must be deleted as that type.
  delete[] reinterpret_cast<std::uint64_t*>(controlBuffer);
  controlBuffer = nullptr;
  nextControlSlot = nullptr;
  controlLength = 0;
  // Clearing both flags lets credentials and a descriptor be added again to a new buffer; payload
  // and destination are untouched.
  credentialsAdded = false;
  descriptorAttached = false;
  messageHeader.msg_control = nullptr;
  messageHeader.msg_controllen = 0;
}

msghdr* OutboundMessage::prepareForSend() {
  messageHeader.msg_iov = iovecs;
  messageHeader.msg_iovlen = iovecCount;
  // The kernel must see only the filled part of the buffer, and no control data at all when
  // nothing was added.
  messageHeader.msg_control = controlLength != 0 ? controlBuffer : nullptr;
  messageHeader.msg_controllen = controlLength;
  return &messageHeader;
}
