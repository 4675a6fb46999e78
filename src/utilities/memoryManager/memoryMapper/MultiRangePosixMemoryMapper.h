#pragma once

#include <cstdint>

#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class BaseThreadContext;

// The views of the subject space and the queries of the subject page map. View v holds a
// copy of the 4 GiB subject space at host addresses v << 32; view 0 is the identity.
class MultiRangePosixMemoryMapper {
 public:
  static std::uint64_t viewAddress(std::uint64_t address, AddressSpaceID view) {
    return address + (std::uint64_t{view} << 32);
  }
  // The entry of the page with bits 3-1 inverted: readable, writable, executable.
  static void getPageFlags(std::uint64_t address, std::uint16_t& entry);
  // PROT_READ, PROT_WRITE and PROT_EXEC as the subject may access the page.
  static int getPageProt(std::uint64_t address);
  static bool isPageUsed(std::uint64_t address);
  // The view of a new mapping: always view 0.
  static std::uint64_t selectAddressSpaceID(BaseThreadContext* context, std::uint64_t address, bool shared,
                                            AddressSpaceID& view);
  // mremap, MREMAP_MAYMOVE, with MREMAP_FIXED when the addresses differ; the resulting
  // address or the negated errno.
  // Changes the subject's rights of a range in the page map and the sub-page rights only;
  // the code manager write-protects and releases pages of translated code with it. It gives
  // no right the subject's own mapping lacks: a page the subject may not execute stays so,
  // whatever `execute` asks, and a page it may not touch (mapped nowhere, or without
  // access) keeps no access.
  static int setPageProtection(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute);
  static long sysMremap(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newAddress,
                        std::uint64_t newSize);
};
