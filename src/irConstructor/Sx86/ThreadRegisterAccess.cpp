/*
 * Reads and writes one thread's saved registers through the register file in its context. An id is
 * first sorted into low byte, high byte, word or other; the first three are turned into the number
 * of their general register, the rest index the file directly. The word and 64-bit helpers do the
 * real access, so code here handles plain values and never indexes the array itself.
 */
#include "irConstructor/Sx86/ThreadRegisterAccess.h"

#include <cstring>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

bool isLowByte(RegisterID id) { return id >= REG_AL && id <= REG_BL; }
bool isHighByte(RegisterID id) { return id >= REG_AH && id <= REG_BH; }
bool isWord(RegisterID id) { return id >= REG_AX && id <= REG_DI; }

}  // namespace

std::uint64_t readThreadRegister(ThreadContext* context, RegisterID id, std::uint32_t extension) {
  std::uint32_t* registers = context->registers;
  if (isLowByte(id)) return readRegisterWord(registers, id - REG_AL);
  if (isHighByte(id)) return readRegisterWord(registers, id - REG_AH) >> 8;
  if (isWord(id)) {
    std::uint32_t whole = readRegisterWord(registers, id - REG_AX);
    // The last cast is to 32 bits unsigned, so the sign fills bits 16-31 only: 0x8001 becomes
    // 0xFFFF8001, with the upper half of the result zero.
    if (extension == THREAD_REGISTER_SIGN_EXTENDED) return std::uint32_t(std::int32_t(std::int16_t(whole)));
    if (extension == THREAD_REGISTER_ZERO_EXTENDED) return whole & 0xFFFF;
    return whole;
  }
  return readRegisterWord(registers, id);
}

void writeThreadRegister(ThreadContext* context, RegisterID id, std::uint64_t value) {
  std::uint32_t* registers = context->registers;
  if (isLowByte(id) || isHighByte(id) || isWord(id)) {
    std::uint32_t general = isLowByte(id) ? id - REG_AL : isHighByte(id) ? id - REG_AH : id - REG_AX;
    std::uint32_t shift = isHighByte(id) ? 8 : 0;
    std::uint32_t mask = (isWord(id) ? 0xFFFFu : 0xFFu) << shift;
    std::uint32_t whole = readRegisterWord(registers, general);
    // The other bits of the general register are kept. Writing 0xAB to AH with EAX 0x11223344 uses
    // shift 8 and mask 0xFF00 and gives 0x1122AB44.
    writeRegisterWord(registers, general, (whole & ~mask) | ((std::uint32_t(value) << shift) & mask));
    return;
  }
  writeRegisterWord(registers, id, std::uint32_t(value));
}

double readThreadRegisterDouble(ThreadContext* context, RegisterID id) {
  std::uint64_t bits = readRegister64(context->registers, id);
  double value;
  // The bits are copied, not converted, so NaN payloads and the sign of zero survive.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double readThreadRegisterFloat(ThreadContext* context, RegisterID id) {
  std::uint32_t bits = readRegisterWord(context->registers, id);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void writeThreadRegisterDouble(ThreadContext* context, RegisterID id, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeRegister64(context->registers, id, bits);
}

void readThreadCompatibilityTagWord(std::uint64_t* out, ThreadContext* context) {
  *out = std::uint64_t{readRegisterWord(context->registers, REG_COMPTAG1)} << 32 |
         readRegisterWord(context->registers, REG_COMPTAG2);
}

void writeThreadCompatibilityTagWord(ThreadContext* context, std::uint64_t tag) {
  writeRegisterWord(context->registers, REG_COMPTAG1, std::uint32_t(tag >> 32));
  writeRegisterWord(context->registers, REG_COMPTAG2, std::uint32_t(tag));
}
