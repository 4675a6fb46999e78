// The register allocator's spill, reload and copy nodes, the memory barriers, the copy of
// the thread-context register and the 128-bit vector constants.
#include "codeGenerator/Tppc/AllocatorNodes.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// Every spill slot holds a whole register: 64 bits of a general or floating-point one, the
// 16 bytes of a vector.
constexpr std::uint16_t WHOLE_REGISTER_BITS = 64;
constexpr std::uint16_t VECTOR_BITS = 128;

std::uint16_t wholeRegisterBits(TRegID r) { return r >= FIRST_VR ? VECTOR_BITS : WHOLE_REGISTER_BITS; }

// Values in condition-register fields: no generator makes one, so none is ever moved.
void refuseConditionField(TRegID r) {
  if (r >= FIRST_CR) reportInternalError("unsupported register type.");
}

void sync(AbstractOperation*) { theBackEnd->emit(ppcSync()); }
void lightweightSync(AbstractOperation*) { theBackEnd->emit(ppcLwsync()); }
void instructionSync(AbstractOperation*) { theBackEnd->emit(ppcIsync()); }

void copyFromR4(AbstractOperation* node) { theBackEnd->emit(ppcMr(slotField(node, 0), R4)); }

// The splat of value v (0 to 15) into every byte, halfword or word, when the constant is
// one; the constant's bytes through the 16 bytes below the stack pointer otherwise.
void vectorConstant(AbstractOperation* node) {
  const auto* constant = static_cast<const VectorConstExpr*>(static_cast<const Expression*>(node));
  const std::uint32_t d = slotField(node, 0);
  const auto word = static_cast<std::uint32_t>(constant->high);
  const bool wordsEqual = constant->high == constant->low && (constant->high >> 32) == word;
  if (wordsEqual) {
    const std::uint32_t half = word & 0xFFFF, byte = word & 0xFF;
    if (word >> 16 == half) {
      if (half >> 8 == byte && byte < 16) {
        theBackEnd->emitVector(ppcVspltisb(d, static_cast<std::int32_t>(byte)));
        return;
      }
      if (half < 16) {
        theBackEnd->emitVector(ppcVspltish(d, static_cast<std::int32_t>(half)));
        return;
      }
    }
    if (word < 16) {
      theBackEnd->emitVector(ppcVspltisw(d, static_cast<std::int32_t>(word)));
      return;
    }
  }
  // Bytes 0-7 at r1-16 and 8-15 at r1-8 in big-endian data order; the doublewords change
  // places in little-endian order, so the register holds the same bytes in both.
  const bool littleEndian = runDataOrder == 1;
  theBackEnd->loadImmediate64(R0, constant->high);
  theBackEnd->emit(ppcStd(R0, littleEndian ? -8 : -16, R1));
  theBackEnd->loadImmediate64(R0, constant->low);
  theBackEnd->emit(ppcStd(R0, littleEndian ? -16 : -8, R1));
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(-16));
  theBackEnd->emitVector(ppcLvx(d, R1, R0));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/SpillCopyGeneratesTable.inc"

void SaveStateDest::generate() {
  const TRegID source = registerSlots[1];
  refuseConditionField(source);
  theBackEnd->K_spillGeneric(source, immediates[0], wholeRegisterBits(source));
}

void RestoreStateDest::generate() {
  const TRegID destination = registerSlots[0];
  refuseConditionField(destination);
  theBackEnd->K_fillGeneric(destination, immediates[0], wholeRegisterBits(destination));
}

// Emitted even when the two registers are the same.
void CopyRegDest::generate() {
  refuseConditionField(registerSlots[0]);
  theBackEnd->K_copyReg(registerSlots[0], registerSlots[1]);
}
