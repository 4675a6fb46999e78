#pragma once

#include <cstdint>

// One word of the subject register file per id, made from the register table. Values wider
// than 32 bits occupy consecutive ids, most significant word first in natural order.
enum RegisterID : std::uint32_t {
#define X86_REGISTER(id, name, readable, writable) REG_##id,
#include "subjectMachineStateManager/Sx86/RegisterTable.h"
#undef X86_REGISTER
  LAST_VALUE_RegisterID
};

// The register file's layout is fixed (translated code and saved states depend on it): these
// pin the table's order.
static_assert(REG_OF == 24 && REG_ES == 33 && REG_EIP == 47 && REG_FPCW == 48, "register file layout");
static_assert(REG_ES_BASE == 69 && REG_COMPTAG1 == 88 && REG_ORIG_EAX == 91 && REG_MM0 == 100, "register file layout");
static_assert(REG_XMM0 == 152 && REG_FP0 == 232 && LAST_VALUE_RegisterID == 306, "register file layout");

// Word index of the first spill slot of translated code: spill slot n lies where a
// register id n would.
constexpr std::uint32_t FIRST_SPILL_SLOT = LAST_VALUE_RegisterID;
constexpr std::uint32_t SPILL_SLOT_COUNT = 1800;
