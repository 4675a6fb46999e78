/*
 * Emits the host code for subject-register reads and writes, asking
 * getTargetRegisterForSubjectRegister anew for each access. A pinned register costs at most one
 * register copy or an immediate load and touches no memory. An unmapped one goes through the back
 * end's fill and spill calls, which take the subject id and its size in bits.
 */
#include "codeGenerator/Sx86-Tppc/RegisterAccessGeneration.h"

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"

namespace {

std::uint16_t sizeOf(std::uint32_t id) { return static_cast<std::uint16_t>(GenerationLinks::registerSizeInBits(id)); }

}  // namespace

void generateRegisterRead(BackEnd* backEnd, std::uint32_t id, TRegID result) {
  const std::int32_t host = getTargetRegisterForSubjectRegister(id);
  if (host == UNMAPPED_REGISTER) {
    backEnd->K_fillGeneric(result, id, sizeOf(id));
  } else if (host != result) {
    backEnd->K_copyReg(result, static_cast<TRegID>(host));
  }
}

void generateRegisterWriteConstant(BackEnd* backEnd, std::uint32_t id, std::uint32_t value) {
  const std::int32_t host = getTargetRegisterForSubjectRegister(id);
  if (host == UNMAPPED_REGISTER) {
    backEnd->K_spillConstant(value, id, sizeOf(id));
  } else {
    // The 32-bit value widens without sign, so 0xFFFFFFFF loads as 0x00000000FFFFFFFF.
    backEnd->loadImmediate64(static_cast<TRegID>(host), value);
  }
}

void generateRegisterWrite(BackEnd* backEnd, std::uint32_t id, TRegID value) {
  const std::int32_t host = getTargetRegisterForSubjectRegister(id);
  if (host == UNMAPPED_REGISTER) {
    backEnd->K_spillGeneric(value, id, sizeOf(id));
  } else if (host != value) {
    backEnd->K_copyReg(static_cast<TRegID>(host), value);
  }
}
