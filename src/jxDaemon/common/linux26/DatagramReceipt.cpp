/*
 * Receives one datagram and accounts for the descriptors that came with it.
 * receiveDatagramWithRights walks the control data after a successful recvmsg, keeps the first
 * descriptor in the receipt and closes the others. The caller then owns the kept one and can drop
 * it with closeReceivedDescriptor.
 */
#include "jxDaemon/common/linux26/DatagramReceipt.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Calls use for every descriptor of every complete SCM_RIGHTS message; stops at a
// malformed or cut-off control message.
template <typename Use>
void forEachPassedDescriptor(const msghdr& header, Use use) {
  if (header.msg_control == nullptr) return;
  const unsigned char* buffer = static_cast<const unsigned char*>(header.msg_control);
  const std::size_t length = header.msg_controllen;
  std::size_t offset = 0;
  while (offset + sizeof(cmsghdr) <= length) {
    // Copied out: the caller's buffer need not be aligned.
    cmsghdr control;
    std::memcpy(&control, buffer + offset, sizeof control);
    // The length must cover at least a header, or the walk would not advance, and must end inside
    // the buffer, or the descriptor copy would read past it.
    if (control.cmsg_len < CMSG_LEN(0) || control.cmsg_len > length - offset) return;
    if (control.cmsg_level == SOL_SOCKET && control.cmsg_type == SCM_RIGHTS) {
      // A cmsg_len of 28 gives (28 - 16) / 4 = 3 descriptors.
      const std::size_t count = (control.cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const unsigned char* data = buffer + offset + CMSG_LEN(0);
      for (std::size_t i = 0; i < count; ++i) {
        int descriptor;
        std::memcpy(&descriptor, data + i * sizeof(int), sizeof descriptor);
        use(descriptor);
      }
    }
    offset += CMSG_ALIGN(control.cmsg_len);
  }
}

}  // namespace

bool receiveDatagramWithRights(int socket, void* buffer, std::size_t size, int flags, unsigned char* control,
                               sockaddr_un* address, DatagramReceipt* receipt) {
  *receipt = DatagramReceipt();
  iovec part{buffer, size};
  std::memset(control, 0, RECEIVE_CONTROL_CAPACITY);
  msghdr& header = receipt->header;
  header.msg_name = address;
  header.msg_namelen = address != nullptr ? sizeof *address : 0;
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  // Capacity on the way in; recvmsg replaces it with the length actually filled, which bounds the
  // walk below.
  header.msg_controllen = RECEIVE_CONTROL_CAPACITY;
  ssize_t received;
  do {
    received = recvmsg(socket, &header, flags);
  } while (received < 0 && errno == EINTR);
  header.msg_iov = nullptr;  // the part lives on this frame only
  header.msg_iovlen = 0;
  if (received < 0) {
    // No control data arrived, so a later search for credentials in this header finds none.
    header.msg_controllen = 0;
    return false;
  }
  receipt->length = received;
  receipt->truncated = (header.msg_flags & MSG_TRUNC) != 0;
  forEachPassedDescriptor(header, [&](int descriptor) {
    if (receipt->descriptor == -1) {
      receipt->descriptor = descriptor;
    } else {
      // Closed at once, because the receipt has room for one descriptor and nobody else would
      // learn of this one.
      close(descriptor);
      ++receipt->surplusClosed;
    }
  });
  return true;
}

void closeReceivedDescriptor(DatagramReceipt* receipt) {
  if (receipt->descriptor == -1) return;
  close(receipt->descriptor);
  // Makes a second call harmless: the number may by then belong to another open file.
  receipt->descriptor = -1;
}
