#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "interpreter/Tppc/PPCTargetInterpreterVectorRegisters.h"

// The computing vector instructions run on the processor over the image's registers; the
// saturating ones take the processor's VSCR back into the image. A compare runs in its
// plain form, and with Rc CR6 is derived from the stored result. The VSCR moves copy the
// whole quadword.

#define PPC_VECTOR_PLAIN(Name) \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { computeVector(this, word, &host##Name); }
HOST_VECTOR_ARITHMETIC_PLAIN(PPC_VECTOR_PLAIN)
#undef PPC_VECTOR_PLAIN

#define PPC_VECTOR_SATURATING(Name)                                               \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { \
    computeVectorSaturating(this, word, &host##Name);                             \
  }
HOST_VECTOR_ARITHMETIC_SATURATING(PPC_VECTOR_SATURATING)
#undef PPC_VECTOR_SATURATING

namespace {

constexpr unsigned CR6 = 6;
constexpr std::uint32_t ALL_TRUE = 8, ALL_FALSE = 2;

bool every(const VectorValue& value, unsigned char byte) {
  for (unsigned char b : value.bytes) {
    if (b != byte) return false;
  }
  return true;
}

// The compare, then with Rc CR6: 8 when every bit of VD is 1, 2 when every bit is 0 (only
// that for the bounds compare, whose ones are elements out of bounds), else 0.
void compare(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, HostVectorOperation operation,
             bool bounds) {
  computeVector(interpreter, word, operation);
  if (!vectorRcOf(word)) return;
  const VectorValue result = readVector(interpreter->vectorArea(word), vrtOf(word));
  const std::uint32_t field = every(result, 0) ? ALL_FALSE : !bounds && every(result, 0xFF) ? ALL_TRUE : 0;
  setCrField(interpreter, CR6, field);
}

}  // namespace

#define PPC_VECTOR_COMPARE(Name) \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { compare(this, word, &host##Name, false); }
HOST_VECTOR_COMPARE(PPC_VECTOR_COMPARE)
#undef PPC_VECTOR_COMPARE

void PPCTargetInterpreter::decodeVcmpbfp(PPCTargetInterpreterInstruction word) { compare(this, word, &hostVcmpbfp, true); }

void PPCTargetInterpreter::decodeMfvscr(PPCTargetInterpreterInstruction word) {
  vrregset_t& area = vectorArea(word);
  writeVector(area, vrtOf(word), readVscrQuadword(area));
}

// The image's quadword takes all of VB, the processor's VSCR what it keeps of it.
void PPCTargetInterpreter::decodeMtvscr(PPCTargetInterpreterInstruction word) {
  vrregset_t& area = vectorArea(word);
  const VectorValue value = readVector(area, vrbOf(word));
  writeVscrQuadword(area, value);
  setHostVscr(value.bytes);
}
