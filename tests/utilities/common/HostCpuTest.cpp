/*
 * Runs instructions written into memory at run time to check that makeInstructionsVisible lets the
 * processor see them, and compares byte-reversed loads and stores with known byte patterns. The
 * instructions are PowerPC code, encoded by hand and called through a function descriptor.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "utilities/Tlinux/HostCpu.h"

namespace {

// li r3, value; blr
void writeReturn(std::uint32_t* code, std::uint16_t value) {
  // li sign-extends its 16-bit immediate, so value must stay below 0x8000 to be returned
  // unchanged.
  code[0] = 0x38600000u | value;
  code[1] = 0x4E800020u;
}

// Under the ELFv1 ABI a function pointer points to such a descriptor, not to code. The toc may be
// null here because the two instructions never use it.
struct FunctionDescriptor {
  void* entry;
  void* toc;
  void* environment;
};

TEST(HostCpu, RewrittenCodeRunsAfterItIsMadeVisible) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // Ranges that start and end inside cache blocks, and one that ends at the page's end.
  const struct { std::size_t offset; } cases[] = {{0}, {4}, {36}, {4096 - 8}};
  for (const auto& c : cases) {
    std::uint32_t* code = reinterpret_cast<std::uint32_t*>(static_cast<char*>(page) + c.offset);
    FunctionDescriptor descriptor{code, nullptr, nullptr};
    auto function = reinterpret_cast<std::uint64_t (*)()>(&descriptor);
    writeReturn(code, 1);
    makeInstructionsVisible(code, code + 2);
    EXPECT_EQ(function(), 1u) << "offset " << c.offset;
    // The first call has already run the old instructions at this address, so a stale copy would
    // return 1 again instead of 7.
    writeReturn(code, 7);
    makeInstructionsVisible(code, code + 2);
    EXPECT_EQ(function(), 7u) << "offset " << c.offset;
  }
  munmap(page, 4096);
}

TEST(HostCpu, SwappedFormsReverseTheBytesOfEachWidth) {
  alignas(8) unsigned char bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const std::uint64_t at = reinterpret_cast<std::uint64_t>(bytes);
  EXPECT_EQ(loadSwappedAtSite8(at), 0x11u);
  EXPECT_EQ(loadSwappedAtSite16(at), 0x2211u);
  EXPECT_EQ(loadSwappedAtSite32(at), 0x44332211u);
  EXPECT_EQ(loadSwappedAtSite64(at), 0x8877665544332211ull);
  storeSwappedAtSite16(at, 0xA1B2u);
  storeSwappedAtSite32(at + 4, 0xC1D2E3F4u);
  EXPECT_EQ(std::memcmp(bytes, "\xB2\xA1\x33\x44\xF4\xE3\xD2\xC1", 8), 0);
  storeSwappedAtSite64(at, 0x0102030405060708ull);
  // Comes after the 64-bit store and replaces only its first byte, 08, with EE.
  storeSwappedAtSite8(at, 0xEEu);
  EXPECT_EQ(std::memcmp(bytes, "\xEE\x07\x06\x05\x04\x03\x02\x01", 8), 0);
}

}  // namespace
