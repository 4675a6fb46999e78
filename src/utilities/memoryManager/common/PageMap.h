#pragma once

#include <cstdint>

// The subject page map: one 16-bit entry per 4 KiB subject page. Bits 14-8 hold the
// address space (0-127) whose range holds the page; 127 means that no range holds it.
// The host address of subject byte a is a + (id << 32).
typedef std::uint32_t AddressSpaceID;

constexpr AddressSpaceID NO_ADDRESS_SPACE = 127;
constexpr std::uint16_t INITIAL_PAGE_MAP_ENTRY = 0x7f0e;
constexpr unsigned SUBJECT_PAGE_SHIFT = 12;
constexpr std::uint32_t SUBJECT_PAGE_COUNT = 1u << (32 - SUBJECT_PAGE_SHIFT);

// The entries, null until the first mapping (every page then reads as held by none).
extern std::uint16_t* subjectPageMap;

// The address space holding the page of a subject address.
inline AddressSpaceID getAddressSpaceIDOfPage(std::uint32_t address) {
  const std::uint16_t* map = subjectPageMap;
  if (map == nullptr) return NO_ADDRESS_SPACE;
  return (map[address >> SUBJECT_PAGE_SHIFT] >> 8) & 0x7f;
}

// Records the address space holding the page of a subject address (the map is created,
// every entry INITIAL_PAGE_MAP_ENTRY, on first use).
void setAddressSpaceIDOfPage(std::uint32_t address, AddressSpaceID id);
