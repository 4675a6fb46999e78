#pragma once

#include <cstddef>
#include <cstdint>

// The subject page map: one 16-bit entry per 4 KiB subject page. From the top bit:
// 15 view 0; 14-8 the address space (view, 0-126) whose copy of the subject space holds
// the page, 127 for none; 7 pinned (host map only); 5 used (has held contents); 4 kept,
// never set; 3 no-read; 2 no-write; 1 no-execute; 0 redirected (direct, in the host map).
// The host address of subject byte a in view v is a + (v << 32).
//
// The host page map has entries of the same layout, one per host page of the subject
// space, indexed by address >> hostPageShift.
typedef std::uint32_t AddressSpaceID;

constexpr AddressSpaceID NO_ADDRESS_SPACE = 127;
constexpr std::uint16_t INITIAL_PAGE_MAP_ENTRY = 0x7f0e;
constexpr std::uint16_t RELEASED_PAGE_MAP_ENTRY = 0x7f2e;
constexpr std::uint16_t PAGE_VIEW0 = 0x8000;
constexpr std::uint16_t PAGE_PINNED = 0x80;
constexpr std::uint16_t PAGE_USED = 0x20;
constexpr std::uint16_t PAGE_NO_READ = 0x8;
constexpr std::uint16_t PAGE_NO_WRITE = 0x4;
constexpr std::uint16_t PAGE_NO_EXECUTE = 0x2;
constexpr std::uint16_t PAGE_PROTECTION_BITS = 0xe;
constexpr std::uint16_t PAGE_REDIRECTED = 0x1;
constexpr std::uint16_t PAGE_DIRECT = 0x1;
constexpr unsigned SUBJECT_PAGE_SHIFT = 12;
constexpr std::uint32_t SUBJECT_PAGE_COUNT = 1u << (32 - SUBJECT_PAGE_SHIFT);

// One entry of a map. Entries are stored XORed with INITIAL_PAGE_MAP_ENTRY, so that the
// zero pages of a fresh anonymous mapping read as initial entries: making the maps writes
// none of their pages (the two maps cover 4 MiB, which filling touched at every start).
class PageMapEntry {
 public:
  explicit PageMapEntry(std::uint16_t* stored) : stored(stored) {}
  PageMapEntry(const PageMapEntry&) = default;
  operator std::uint16_t() const { return static_cast<std::uint16_t>(*stored ^ INITIAL_PAGE_MAP_ENTRY); }
  PageMapEntry& operator=(std::uint16_t entry) {
    *stored = static_cast<std::uint16_t>(entry ^ INITIAL_PAGE_MAP_ENTRY);
    return *this;
  }
  PageMapEntry& operator=(const PageMapEntry& other) { return *this = static_cast<std::uint16_t>(other); }
  PageMapEntry& operator|=(std::uint16_t bits) { return *this = static_cast<std::uint16_t>(*this | bits); }
  PageMapEntry& operator&=(std::uint16_t bits) { return *this = static_cast<std::uint16_t>(*this & bits); }

 private:
  std::uint16_t* stored;
};

// A map's entries, indexed by page; null until the map is made.
class PageMapEntries {
 public:
  PageMapEntry operator[](std::uint64_t index) const { return PageMapEntry(stored + index); }
  bool operator==(std::nullptr_t) const { return stored == nullptr; }
  bool operator!=(std::nullptr_t) const { return stored != nullptr; }

  std::uint16_t* stored = nullptr;
};

// The maps, null until made (every page then reads as held by none).
extern PageMapEntries subjectPageMap;
extern PageMapEntries hostPageMap;
// log2 of the host page size, read once when the maps are made.
extern unsigned hostPageShift;

// Makes both maps, every entry INITIAL_PAGE_MAP_ENTRY, unless they exist.
void ensurePageMaps();
// Refills both maps with INITIAL_PAGE_MAP_ENTRY (tests only).
void resetPageMapsForTesting();
// Takes another host page shift (a larger host map when needed) and refills both maps
// (tests only).
void setHostPageShiftForTesting(unsigned shift);

inline AddressSpaceID entryAddressSpaceID(std::uint16_t entry) { return (entry >> 8) & 0x7f; }
inline std::uint16_t withAddressSpaceID(std::uint16_t entry, AddressSpaceID id) {
  return static_cast<std::uint16_t>((entry & 0x00ff) | (id == 0 ? PAGE_VIEW0 : 0) | ((id & 0x7f) << 8));
}
// Bits 3-1 for a request by the x86 rule: writable or executable implies readable.
inline std::uint16_t protectionBitsFor(bool read, bool write, bool execute) {
  return static_cast<std::uint16_t>((read || write || execute ? 0 : PAGE_NO_READ) | (write ? 0 : PAGE_NO_WRITE) |
                                    (execute ? 0 : PAGE_NO_EXECUTE));
}
// The entry of a page mapped in a view.
inline std::uint16_t mappedPageEntry(AddressSpaceID view, bool read, bool write, bool execute, bool redirected) {
  return static_cast<std::uint16_t>(withAddressSpaceID(0, view) | PAGE_USED | protectionBitsFor(read, write, execute) |
                                    (redirected ? PAGE_REDIRECTED : 0));
}
// The entry after release: not mapped, no access, used, bit 4 kept.
inline std::uint16_t releasedPageEntry(std::uint16_t entry) {
  return static_cast<std::uint16_t>((entry & 0x7f3e) | RELEASED_PAGE_MAP_ENTRY);
}

// The address space holding the page of a subject address.
inline AddressSpaceID getAddressSpaceIDOfPage(std::uint32_t address) {
  const PageMapEntries map = subjectPageMap;
  if (map == nullptr) return NO_ADDRESS_SPACE;
  return (map[address >> SUBJECT_PAGE_SHIFT] >> 8) & 0x7f;
}

// Records the address space holding the page of a subject address (the maps are made
// on first use).
void setAddressSpaceIDOfPage(std::uint32_t address, AddressSpaceID id);
