#pragma once

#include <cstdint>

#include "irManager/common/ResultDestination.h"

// A code generator's label, as a label branch holds it (its first immediate).
typedef std::uint32_t Tlabel;

// The code generator's form of a conditional branch: a compare and a jump to a label in
// the generated code. Made from a branch during code generation, never shared or listed.
class LabelBranch : public ResultDestination {
 public:
  LabelBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
};
