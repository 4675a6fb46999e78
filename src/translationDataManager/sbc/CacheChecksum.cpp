#include "translationDataManager/sbc/CacheChecksum.h"

#include <array>

namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u;  // reflected

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ POLYNOMIAL : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> TABLE = makeTable();

}  // namespace

std::uint32_t cacheChecksum(std::uint32_t previous, const void* bytes, std::size_t length) {
  std::uint32_t crc = ~previous;
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < length; ++i) crc = TABLE[(crc ^ at[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
