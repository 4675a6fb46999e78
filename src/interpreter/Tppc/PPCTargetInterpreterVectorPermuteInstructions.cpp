#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterVectorRegisters.h"

// The vector instructions that move data: unpacks, merges, packs, whole-register shifts,
// vperm and vsel run on the processor over the image's registers, the saturating packs
// taking the processor's VSCR back; vsldoi runs the processor's copy for its shift; the
// splats are computed here.

#define PPC_VECTOR_PLAIN(Name) \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { computeVector(this, word, &host##Name); }
HOST_VECTOR_PERMUTE_PLAIN(PPC_VECTOR_PLAIN)
#undef PPC_VECTOR_PLAIN

#define PPC_VECTOR_SATURATING(Name)                                               \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { \
    computeVectorSaturating(this, word, &host##Name);                             \
  }
HOST_VECTOR_PERMUTE_SATURATING(PPC_VECTOR_SATURATING)
#undef PPC_VECTOR_SATURATING

void PPCTargetInterpreter::decodeVsldoi(PPCTargetInterpreterInstruction word) {
  computeVector(this, word, hostVsldoiBySHB[shbOf(word)]);
}

namespace {

// VD := element `element` of VB, `size` bytes wide, in every element.
void splat(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, unsigned size, unsigned element) {
  vrregset_t& area = interpreter->vectorArea(word);
  const VectorValue source = readVector(area, vrbOf(word));
  VectorValue result;
  for (unsigned i = 0; i < 16; ++i) result.bytes[i] = source.bytes[size * element + i % size];
  writeVector(area, vrtOf(word), result);
}

// VD := SIMM sign-extended to `size` bytes, in every element (most significant byte first).
void splatImmediate(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, unsigned size) {
  vrregset_t& area = interpreter->vectorArea(word);
  const std::uint32_t value = static_cast<std::uint32_t>(simmOf(word));
  VectorValue result;
  for (unsigned i = 0; i < 16; ++i) result.bytes[i] = static_cast<unsigned char>(value >> (8 * (size - 1 - i % size)));
  writeVector(area, vrtOf(word), result);
}

}  // namespace

void PPCTargetInterpreter::decodeVspltb(PPCTargetInterpreterInstruction word) { splat(this, word, 1, uimmOf(word) & 15); }
void PPCTargetInterpreter::decodeVsplth(PPCTargetInterpreterInstruction word) { splat(this, word, 2, uimmOf(word) & 7); }
void PPCTargetInterpreter::decodeVspltw(PPCTargetInterpreterInstruction word) { splat(this, word, 4, uimmOf(word) & 3); }
void PPCTargetInterpreter::decodeVspltisb(PPCTargetInterpreterInstruction word) { splatImmediate(this, word, 1); }
void PPCTargetInterpreter::decodeVspltish(PPCTargetInterpreterInstruction word) { splatImmediate(this, word, 2); }
void PPCTargetInterpreter::decodeVspltisw(PPCTargetInterpreterInstruction word) { splatImmediate(this, word, 4); }
