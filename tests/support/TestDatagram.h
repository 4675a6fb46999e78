#pragma once

// One datagram as a test's receiving socket saw it, with the sender's credentials and the
// first descriptor it passed; the receive routine every socket test shares.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

struct TestDatagram {
  bool received = false;
  std::vector<unsigned char> bytes;  // the whole datagram, cut at the receive capacity
  ucred credentials{};
  int descriptor = -1;  // the first passed descriptor, the caller's to close; any further ones are closed
};

// The descriptors each SCM_RIGHTS message of a received header passed, one list a message,
// in the order they came; the caller closes them.
inline std::vector<std::vector<int>> passedDescriptors(msghdr* message) {
  std::vector<std::vector<int>> messages;
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::vector<int>& passed = messages.emplace_back((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    std::memcpy(passed.data(), CMSG_DATA(c), passed.size() * sizeof(int));
  }
  return messages;
}

// Waits up to timeoutMs for a datagram on fd and takes it, up to capacity bytes.
inline TestDatagram receiveTestDatagram(int fd, int timeoutMs, std::size_t capacity = 200000) {
  TestDatagram datagram;
  pollfd watched{fd, POLLIN, 0};
  if (poll(&watched, 1, timeoutMs) <= 0) return datagram;
  std::vector<unsigned char> buffer(capacity);
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(253 * sizeof(int))];
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t length = recvmsg(fd, &message, 0);
  if (length < 0) return datagram;
  datagram.bytes.assign(buffer.begin(), buffer.begin() + length);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      std::memcpy(&datagram.credentials, CMSG_DATA(c), sizeof(ucred));
    }
  }
  for (const std::vector<int>& passed : passedDescriptors(&message)) {
    for (int descriptor : passed) {
      if (datagram.descriptor == -1) {
        datagram.descriptor = descriptor;
      } else {
        close(descriptor);
      }
    }
  }
  datagram.received = true;
  return datagram;
}
