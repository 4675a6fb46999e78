#pragma once

#include <cstdint>

// The socket addresses the host's C library does not declare, in the kernel's layout: the
// host forms the i386 records SOCKADDR_PKT, SOCKADDR_HCI and SOCKADDR_L2 convert to.

// AF_PACKET's SOCK_PACKET address (18 bytes).
struct HostSockaddrPkt {
  std::uint16_t family;
  unsigned char device[14];
  std::uint16_t protocol;
};

// AF_BLUETOOTH, HCI (6 bytes).
struct HostSockaddrHci {
  std::uint16_t family;
  std::uint16_t device;
  std::uint16_t channel;
};

// AF_BLUETOOTH, L2CAP (14 bytes: the device address is unaligned bytes).
struct HostSockaddrL2 {
  std::uint16_t family;
  std::uint16_t multiplexer;
  unsigned char device[6];
  std::uint16_t channel;
  std::uint8_t deviceType;
};

static_assert(sizeof(HostSockaddrPkt) == 18 && sizeof(HostSockaddrHci) == 6 && sizeof(HostSockaddrL2) == 14,
              "the kernel's socket address layouts");
