#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit PowerPC kernel's records of the Bluetooth listing requests, in host byte
// order, with their request numbers. No C library header declares them.
namespace hostbluetooth {

// The count heading a list held in the request itself (HCIGETDEVLIST, RFCOMMGETDEVLIST):
// its entries start at the next 4-byte boundary.
struct DeviceListHead {
  std::uint16_t count;
};
constexpr std::size_t LIST_ENTRIES_OFFSET = 4;

struct HciDeviceRequest {
  std::uint16_t id;
  std::uint32_t option;
};
static_assert(sizeof(HciDeviceRequest) == 8 && offsetof(HciDeviceRequest, option) == 4, "the kernel's hci_dev_req");

struct RfcommDeviceInfo {
  std::int16_t id;
  std::uint32_t flags;
  std::uint16_t state;
  std::uint8_t source[6];
  std::uint8_t destination[6];
  std::uint8_t channel;
};
static_assert(sizeof(RfcommDeviceInfo) == 24 && offsetof(RfcommDeviceInfo, source) == 10 &&
                  offsetof(RfcommDeviceInfo, destination) == 16 && offsetof(RfcommDeviceInfo, channel) == 22,
              "the kernel's rfcomm_dev_info");

// A connection list's request (BNEPGETCONNLIST, HIDPGETCONNLIST): the count and the
// array's address, 64 bits wide.
struct ConnectionListRequest {
  std::uint32_t count;
  std::uint64_t array;
};
static_assert(sizeof(ConnectionListRequest) == 16 && offsetof(ConnectionListRequest, array) == 8,
              "the kernel's bnep_connlist_req and hidp_connlist_req");

struct BnepConnectionInfo {
  std::uint32_t flags;
  std::uint16_t role;
  std::uint16_t state;
  std::uint8_t destination[6];
  std::uint8_t device[16];
};
static_assert(sizeof(BnepConnectionInfo) == 32 && offsetof(BnepConnectionInfo, device) == 14,
              "the kernel's bnep_conninfo");

struct HidpConnectionInfo {
  std::uint8_t address[6];
  std::uint32_t flags;
  std::uint16_t state;
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint16_t version;
  std::uint8_t name[128];
};
static_assert(sizeof(HidpConnectionInfo) == 148 && offsetof(HidpConnectionInfo, flags) == 8 &&
                  offsetof(HidpConnectionInfo, name) == 20,
              "the kernel's hidp_conninfo");

// Requests.
constexpr std::uint32_t HCIGETDEVLIST_REQUEST = 0x400448D2;
constexpr std::uint32_t HIDPGETCONNLIST_REQUEST = 0x400448D2;
constexpr std::uint32_t RFCOMMGETDEVLIST_REQUEST = 0x400452D2;
constexpr std::uint32_t BNEPGETCONNLIST_REQUEST = 0x400442D2;

}  // namespace hostbluetooth
