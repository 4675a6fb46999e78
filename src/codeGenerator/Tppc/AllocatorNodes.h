#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"
#include "irManager/common/ResultDestination.h"

// The nodes the register allocator inserts before the node it allocates; their registers
// are written into their slots when they are made.

// Copies register slot 1 into register slot 0.
class CopyRegDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 192;
  CopyRegDest(TRegID destination, TRegID source);
  void generate() override;
};

// Stores register slot 1 into the thread-context word of immediate 0 (a spill slot).
class SaveStateDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 195;
  SaveStateDest(TRegID source, std::int16_t slot);
  void generate() override;
};

// Loads register slot 0 from the thread-context word of immediate 0.
class RestoreStateDest : public ResultDestination {
 public:
  static constexpr std::uint32_t TYPE = 193;
  RestoreStateDest(TRegID destination, std::uint32_t word);
  void generate() override;
};

// The register kind of a host register's class.
std::uint32_t registerKindOf(TRegID r);
