// The translation-time flag readers: for each lazy kind a row naming, for each of the six
// arithmetic flags, the reader that builds the flag's IR value from the kind's operands and
// result, and whether the kind leaves the flag as it was before (the flag word must then be
// brought up to date before the kind takes effect); and the routine that builds the result.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irManager/common/IR.h"

class X86DataManagement;

// What a reader is given: the flag (X86FlagId), the size in bits, the operands and the
// prepared result (null when the kind builds none).
struct LazyFlagOperands {
  X86DataManagement* data;
  IR* ir;
  std::uint32_t flag;
  std::uint32_t size;
  Expression* a;
  Expression* b;
  Expression* c;
  Expression* result;
};

typedef Expression* (*LazyFlagReader)(const LazyFlagOperands& operands);
typedef Expression* (*LazyResultRoutine)(const LazyFlagOperands& operands);

struct LazyFlagRow {
  std::uint8_t readers[ARITHMETIC_FLAG_COUNT];  // reader number; bit 7: the kind may leave the flag
  LazyResultRoutine prepare;                    // null when no reader needs the result
};

constexpr std::uint8_t KEEPS_FLAG = 0x80;
constexpr std::uint32_t LAZY_FLAG_READER_COUNT = 54;
constexpr std::uint32_t READ_FLAG_ERROR = 52;

extern const LazyFlagRow lazyFlagRows[48];
extern const LazyFlagReader lazyFlagReaders[LAZY_FLAG_READER_COUNT];
