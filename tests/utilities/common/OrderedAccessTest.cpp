/*
 * Checks the sixteen ordered loads and stores, swapped and plain in four widths, both by the bytes
 * they move and by the machine instruction inside each. One table wraps them all to common
 * signatures so that both tests can loop over it, and also keeps each function's own address, from
 * which the second test finds its code. The expected values and addresses assume a big-endian
 * PowerPC host with ELFv1 descriptors.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "utilities/Tlinux/FaultSiteMarker.h"
#include "utilities/Tlinux/OrderedAccess.h"

namespace {
struct Accessor {
  const char* name;
  int bits;
  bool swapped;
  std::uint64_t (*load)(const void*);
  void (*store)(void*, std::uint64_t);
  const void* entry;  // the function's descriptor
};

// The accessor is a template argument, so each instance is an ordinary function whose pointer fits
// the table; the result is widened with zeros.
template <typename Value, Value (*function)(const volatile void*)>
std::uint64_t loadWith(const void* address) {
  return function(address);
}
// The cast cuts the value to the accessor's width: 0x1122 given to an 8-bit store writes 0x22.
template <typename Value, void (*function)(volatile void*, Value)>
void storeWith(void* address, std::uint64_t value) {
  function(address, static_cast<Value>(value));
}

// entry has to be taken from the accessor itself, since the wrapper's pointer would lead to the
// wrapper's code and not to the marked instruction.
#define LOADER(name, type) \
  { #name, loadWith < type, &name>, reinterpret_cast < const void*>(&name) }
#define STORER(name, type) \
  { #name, storeWith < type, &name>, reinterpret_cast < const void*>(&name) }

struct Pair {
  int bits;
  bool swapped;
  struct {
    const char* name;
    std::uint64_t (*function)(const void*);
    const void* entry;
  } load;
  struct {
    const char* name;
    void (*function)(void*, std::uint64_t);
    const void* entry;
  } store;
};

const Pair pairs[] = {
    {8, true, LOADER(loadAcquireSwapped8, std::uint8_t), STORER(storeReleaseSwapped8, std::uint8_t)},
    {16, true, LOADER(loadAcquireSwapped16, std::uint16_t), STORER(storeReleaseSwapped16, std::uint16_t)},
    {32, true, LOADER(loadAcquireSwapped32, std::uint32_t), STORER(storeReleaseSwapped32, std::uint32_t)},
    {64, true, LOADER(loadAcquireSwapped64, std::uint64_t), STORER(storeReleaseSwapped64, std::uint64_t)},
    {8, false, LOADER(loadAcquire8, std::uint8_t), STORER(storeRelease8, std::uint8_t)},
    {16, false, LOADER(loadAcquire16, std::uint16_t), STORER(storeRelease16, std::uint16_t)},
    {32, false, LOADER(loadAcquire32, std::uint32_t), STORER(storeRelease32, std::uint32_t)},
    {64, false, LOADER(loadAcquire64, std::uint64_t), STORER(storeRelease64, std::uint64_t)},
};

const unsigned char pattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The bytes `bits` wide from the pattern as a number, in host (big-endian) or reversed order.
std::uint64_t valueOfPattern(int bits, bool reversed) {
  // For 16 bits the bytes 11 22 give 0x1122 in host order and 0x2211 reversed. Only the first bits
  // / 8 bytes of the pattern take part.
  std::uint64_t value = 0;
  const int bytes = bits / 8;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | pattern[reversed ? bytes - 1 - i : i];
  return value;
}

// Code address of an ELFv1 function: the first word of its descriptor.
std::uint64_t codeAddress(const void* descriptor) { return *static_cast<const std::uint64_t*>(descriptor); }
}  // namespace

TEST(OrderedAccess, SwappedFormsReverseTheBytesAndPlainFormsKeepThem) {
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.load.name);
    alignas(8) unsigned char buffer[16];
    std::memcpy(buffer, pattern, 8);
    EXPECT_EQ(pair.load.function(buffer), valueOfPattern(pair.bits, pair.swapped));

    // 0xee does not occur in the pattern, so a byte that still holds it was not touched by the
    // store.
    std::memset(buffer, 0xee, sizeof buffer);
    pair.store.function(buffer, valueOfPattern(pair.bits, false));
    const int bytes = pair.bits / 8;
    for (int i = 0; i < bytes; ++i) EXPECT_EQ(buffer[i], pattern[pair.swapped ? bytes - 1 - i : i]) << i;
    for (int i = bytes; i < 16; ++i) EXPECT_EQ(buffer[i], 0xee) << "store wrote beyond its width";
  }
  alignas(4) unsigned char word[4] = {};
  storeReleaseSwapped32(word, 0x11223344);
  EXPECT_EQ(std::memcmp(word, "\x44\x33\x22\x11", 4), 0);
}

TEST(OrderedAccess, EachAccessIsASpecialSiteAddressedThroughRegisterZero) {
  std::set<std::uint64_t> sites;
  for (const SpecialSiteRecord* record = specialSitesBegin(); record != specialSitesEnd(); ++record)
    if (record->type == SPECIAL_SITE_ORDERED_ACCESS) sites.insert(record->address);
  // Eight loads and eight stores, each with one marked address; the set would merge records that
  // name the same address.
  EXPECT_EQ(sites.size(), 16u);

  for (const Pair& pair : pairs) {
    for (const auto& [name, entry] :
         {std::pair{pair.load.name, pair.load.entry}, {pair.store.name, pair.store.entry}}) {
      SCOPED_TRACE(name);
      const std::uint64_t start = codeAddress(entry);
      int found = 0;
      for (std::uint64_t address : sites) {
        // Only the first three instructions of the function, 4 bytes each, are searched. Exactly
        // one of them must be marked.
        if (address < start || address >= start + 12) continue;
        const std::uint32_t instruction = *reinterpret_cast<const std::uint32_t*>(address);
        EXPECT_EQ(instruction >> 26, 31u);        // X-form
        // In this form an RA field of 0 means the value zero, not register r0, while the field
        // checked next does name r0. The address therefore comes from r0 alone.
        EXPECT_EQ((instruction >> 16) & 31, 0u);  // RA = 0
        EXPECT_EQ((instruction >> 11) & 31, 0u);  // address in r0
        found += 1;
      }
      EXPECT_EQ(found, 1);
    }
  }
}
