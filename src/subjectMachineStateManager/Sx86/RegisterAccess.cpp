/*
 * Maps the x86 byte and word sub-registers onto bits of their general register's word, so reads
 * extract those bits and writes merge them back.
 */
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"

namespace {

struct View {
  std::uint32_t general;
  std::uint32_t shift;
  std::uint32_t mask;
};

// Byte views: AL..BL are bits 0-7 and AH..BH bits 8-15 of EAX..EBX; word views: bits
// 0-15 of EAX..EDI.
bool findView(RegisterID id, View& view) {
  // The resulting index is used directly as a register id, so the general registers must start at
  // id 0 and the views must follow their order.
  if (id >= REG_AL && id <= REG_BL) {
    view = View{id - REG_AL, 0, 0xffu};
  } else if (id >= REG_AH && id <= REG_BH) {
    view = View{id - REG_AH, 8, 0xffu};
  } else if (id >= REG_AX && id <= REG_DI) {
    view = View{id - REG_AX, 0, 0xffffu};
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t getSubjectRegister(const std::uint32_t* registers, RegisterID id) {
  View view;
  if (!findView(id, view)) return readRegisterWord(registers, id);
  return (readRegisterWord(registers, view.general) >> view.shift) & view.mask;
}

void setSubjectRegister(std::uint32_t* registers, RegisterID id, std::uint32_t value) {
  View view;
  if (!findView(id, view)) {
    writeRegisterWord(registers, id, value);
    return;
  }
  std::uint32_t word = readRegisterWord(registers, view.general);
  // Writing 0x1AB to a view of bits 8-15 of 0x12345678 cuts the value to 0xAB and gives
  // 0x1234AB78.
  word = (word & ~(view.mask << view.shift)) | ((value & view.mask) << view.shift);
  writeRegisterWord(registers, view.general, word);
}
