#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>

#include "jxDaemon/common/linux26/Credentials.h"

// Receiving one datagram of the protocol, on either side of the channel. Any local user
// can send to the daemon and to a translator's client socket, and a datagram may carry
// as many descriptors as the kernel passes at once; every one that arrives is either
// handed to the caller or closed here, so that no sender can fill the receiver's
// descriptor table.

// The most descriptors the kernel passes with one datagram.
constexpr unsigned int MAX_PASSED_DESCRIPTORS = 253;
// A control buffer with room for the credentials and that many descriptors: nothing the
// kernel passes is cut off and left installed unseen.
constexpr unsigned int RECEIVE_CONTROL_CAPACITY =
    CREDENTIALS_CONTROL_SPACE + CMSG_SPACE(MAX_PASSED_DESCRIPTORS * sizeof(int));

// What one receive brought.
struct DatagramReceipt {
  ssize_t length = -1;             // bytes of the datagram; -1 when recvmsg failed (errno kept)
  bool truncated = false;          // the datagram was longer than the buffer
  int descriptor = -1;             // the first descriptor passed, now the caller's; -1 when none
  unsigned int surplusClosed = 0;  // further descriptors passed, closed here
  msghdr header{};                 // the receive's message header, for reading the credentials
};

// Receives one datagram into buffer (size bytes) with recvmsg and flags, retrying on
// EINTR. control must hold RECEIVE_CONTROL_CAPACITY bytes aligned for a cmsghdr; it holds
// the control data afterwards (receipt->header points at it). address, when not null,
// receives the sender's address. The first descriptor passed is kept in
// receipt->descriptor; every other is closed. False when recvmsg failed.
bool receiveDatagramWithRights(int socket, void* buffer, std::size_t size, int flags, unsigned char* control,
                               sockaddr_un* address, DatagramReceipt* receipt);

// Closes the kept descriptor of a receipt (a datagram that is refused) and forgets it.
void closeReceivedDescriptor(DatagramReceipt* receipt);
