#include "translationDataManager/sbc/CacheChecksum.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u;  // reflected

// Eight tables: TABLES[0] is the byte-at-a-time table, TABLES[k] the step of a byte
// followed by k zero bytes, so that eight bytes are folded in with eight independent
// lookups (a cache file holds megabytes, and its sum is taken at every save and load).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ POLYNOMIAL : value >> 1;
    tables[0][i] = value;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < tables.size(); ++k)
      tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
  return tables;
}

constexpr Tables TABLES = makeTables();

// Four bytes as the little-endian word they form, whatever the host's byte order.
std::uint32_t littleEndianWord(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap32(word);
  return word;
}

}  // namespace

std::uint32_t cacheChecksum(std::uint32_t previous, const void* bytes, std::size_t length) {
  std::uint32_t crc = ~previous;
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  for (; length >= 8; length -= 8, at += 8) {
    const std::uint32_t low = littleEndianWord(at) ^ crc;
    const std::uint32_t high = littleEndianWord(at + 4);
    crc = TABLES[7][low & 0xFF] ^ TABLES[6][(low >> 8) & 0xFF] ^ TABLES[5][(low >> 16) & 0xFF] ^ TABLES[4][low >> 24] ^
          TABLES[3][high & 0xFF] ^ TABLES[2][(high >> 8) & 0xFF] ^ TABLES[1][(high >> 16) & 0xFF] ^
          TABLES[0][high >> 24];
  }
  for (; length > 0; --length, ++at) crc = TABLES[0][(crc ^ *at) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
