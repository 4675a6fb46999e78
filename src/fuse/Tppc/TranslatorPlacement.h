#pragma once

#include <cstdint>

// The subject owns the low 4 GiB of the address space; nothing of the translator
// itself (text, data, heap) may lie there.
namespace TranslatorPlacement {

constexpr std::uint64_t subjectSpaceEnd = 0x100000000ULL;

struct Extent {
  std::uint64_t textAddress;  // an address inside the translator's text
  std::uint64_t dataAddress;  // an address inside its static data
  std::uint64_t heapAddress;  // an address handed out by its heap
};

// Samples the three extents of the running translator.
Extent sample();

// True when every sampled address lies at or above 4 GiB.
bool liesAboveSubjectSpace(const Extent& extent);

}  // namespace TranslatorPlacement
