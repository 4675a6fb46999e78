/*
 * Answers questions about subject registers from their numeric ids alone, with the x87 layout
 * taken from the IR's constants and checked against the register file at compile time.
 */
#include "irConstructor/Sx86/X86RegisterFacts.h"

#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

static_assert(IR::FIRST_X87_80BIT_REGISTER == REG_FP0_80BIT && IR::LAST_X87_80BIT_REGISTER == REG_FP7_80BIT &&
                  IR::X87_EXPONENT_OFFSET == REG_FP0_80BIT_W3 - REG_FP0_80BIT,
              "the IR's x87 register slots are the register file's");

bool isExtendedX87Register(std::uint32_t id, bool lowPart) {
  return lowPart ? IR::isX87LowPart(id) : IR::isX87ExponentPart(id);
}

std::uint32_t getX87ExponentRegister(std::uint32_t id) { return id + IR::X87_EXPONENT_OFFSET; }

int getRegisterSizeInBits(std::uint32_t id) {
  if (id > 304) return 0;
  // The first range includes both parts of each 80-bit x87 register, so 252 and 254 each report
  // 64.
  if ((id >= 232 && id <= 291) || (id >= 100 && id <= 137) || id == 92 || id == 93) return 64;
  if (id >= 152 && id <= 183) return 128;
  // The XMM registers' double slots, which hold a split register's low double.
  if (id >= 184 && id <= 215) return 64;
  return 32;
}
