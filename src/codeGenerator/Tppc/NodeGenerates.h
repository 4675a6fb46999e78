#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "irManager/common/NodeGenerateLinks.h"

// The bits of a computed exit's flags: enter through the safe-point translation instead of
// the lookup, and plant no jump after it.
constexpr std::uint8_t EXIT_NO_JUMP = 1u << 1;
constexpr std::uint8_t EXIT_SAFE_POINT = 1u << 2;

// One class and its generator, as a generator file's table lists them (the tables are
// generated from the node catalogue's generator column; registerNodeGenerates, in
// codeGenerator/common/NodeGenerateRegistration.h, registers them all).
struct NodeGenerateEntry {
  const std::type_info* cls;
  NodeGenerateLinks::Generate generate;
};
// Registers every entry of a generator file's table.
template <std::size_t N>
void registerGenerateEntries(const NodeGenerateEntry (&entries)[N]) {
  for (const NodeGenerateEntry& entry : entries) NodeGenerateLinks::set(*entry.cls, entry.generate);
}
