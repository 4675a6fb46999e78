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

// The socket ioctls' host records no header of the host's C library declares in a form the
// conversion can name: an interface request holding MII data (40 bytes, as struct ifreq),
// the bridge request's three longs and the device-private request's data.
struct HostIfreqMii {
  char name[16];
  std::uint16_t phy;
  std::uint16_t reg;
  std::uint16_t valueIn;
  std::uint16_t valueOut;
  unsigned char unused[16];
};

struct HostBridgeArguments {
  std::uint64_t command;
  std::uint64_t array;
  std::uint64_t count;
};

struct HostDevicePrivateData {
  unsigned char head[16];
  std::uint32_t word16;
  std::uint16_t half20;
  std::uint16_t half22;
  std::uint32_t word24;
  std::uint32_t word28;
  std::uint8_t byte32;
  std::uint8_t byte33;
  std::uint16_t half34;
  std::uint16_t half36;
  std::uint16_t half38;
  std::uint8_t byte40;
  std::uint8_t byte41;
  std::uint16_t unused42;
  std::uint32_t word44;
  std::uint32_t word48;
};

static_assert(sizeof(HostIfreqMii) == 40 && sizeof(HostBridgeArguments) == 24 &&
                  sizeof(HostDevicePrivateData) == 52,
              "the socket ioctls' host layouts");
