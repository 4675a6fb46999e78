#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit PowerPC kernel's block-device records that no header declares, in host byte
// order.
namespace hostblock {

// A raw device's binding (RAW_SETBIND, RAW_GETBIND): the raw minor, then the bound block
// device's major and minor.
struct RawConfigRequest {
  std::int32_t rawMinor;
  std::uint64_t blockMajor;
  std::uint64_t blockMinor;
};
static_assert(sizeof(RawConfigRequest) == 24 && offsetof(RawConfigRequest, blockMajor) == 8 &&
                  offsetof(RawConfigRequest, blockMinor) == 16,
              "the kernel's raw_config_request");

}  // namespace hostblock
