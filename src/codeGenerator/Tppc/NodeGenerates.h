#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "irManager/common/NodeGenerateLinks.h"

// The bits of a computed exit's flags: enter through the safe-point translation instead of
// the lookup, and plant no jump after it.
constexpr std::uint8_t EXIT_NO_JUMP = 1u << 1;
constexpr std::uint8_t EXIT_SAFE_POINT = 1u << 2;

// The families, each registered by the file that holds its generators; all of them are
// registered by registerNodeGenerates (codeGenerator/common/NodeGenerateRegistration.h).
void registerExitGenerates();
void registerRegisterNodeGenerates();
void registerFloatGenerates();
void registerSpillCopyGenerates();
void registerMemoryGenerates();
void registerReversedMemoryGenerates();
void registerSplitFloatLoadGenerates();
void registerIntegerGenerates();
void registerShiftGenerates();
void registerConditionGenerates();
void registerLabelBranchGenerates();
void registerUnimplementedGenerates();
void registerInteger64Generates();
void registerCompare64Generates();
void registerVectorGenerates();
// The x86-specific families (Sx86-Tppc).
void registerAtomicGenerates();
void registerStringGenerates();
void registerTimeBaseAndDescriptorGenerates();
void registerRoutineCallGenerates();
void registerVectorTransferGenerates();
void registerX87Generates();
void registerExtendedGenerates();

// One class and its generator, as a family's table lists them.
struct NodeGenerateEntry {
  const std::type_info* cls;
  NodeGenerateLinks::Generate generate;
};
// Registers every entry of a family's table.
template <std::size_t N>
void registerGenerateEntries(const NodeGenerateEntry (&entries)[N]) {
  for (const NodeGenerateEntry& entry : entries) NodeGenerateLinks::set(*entry.cls, entry.generate);
}
