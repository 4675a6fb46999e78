#pragma once

#include <cstring>

#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The image's vector registers as the vector instructions move them: whole 16-byte values
// in storage order (element 0 at the lowest address, as the kernel's frame holds them),
// passed to the processor through 16-byte aligned copies.

struct alignas(16) VectorValue {
  unsigned char bytes[16];
};

inline VectorValue readVector(const vrregset_t& area, unsigned n) {
  VectorValue value;
  std::memcpy(value.bytes, area.vrregs[n], sizeof value.bytes);
  return value;
}

inline void writeVector(vrregset_t& area, unsigned n, const VectorValue& value) {
  std::memcpy(area.vrregs[n], value.bytes, sizeof value.bytes);
}

// The VSCR quadword: 96 bits, then VSCR (SAT its least significant bit).
inline VectorValue readVscrQuadword(const vrregset_t& area) {
  VectorValue value;
  std::memcpy(value.bytes, &area.vscr, sizeof value.bytes);
  return value;
}

inline void writeVscrQuadword(vrregset_t& area, const VectorValue& value) {
  std::memcpy(&area.vscr, value.bytes, sizeof value.bytes);
}

// VD := the processor's result over VA, VB and VC, every source read before VD is written
// (the stub's instruction reads those it has).
inline void computeVector(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word,
                          HostVectorOperation operation) {
  vrregset_t& area = interpreter->vectorArea(word);
  const VectorValue a = readVector(area, vraOf(word)), b = readVector(area, vrbOf(word)),
                    c = readVector(area, vrcOf(word));
  VectorValue result;
  operation(result.bytes, a.bytes, b.bytes, c.bytes);
  writeVector(area, vrtOf(word), result);
}

// As computeVector, then the processor's VSCR into the image's quadword. It entered equal to
// the image's and the processor only sets SAT, so SAT ends as its old value or this
// instruction's saturation.
inline void computeVectorSaturating(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word,
                                    HostVectorOperation operation) {
  computeVector(interpreter, word, operation);
  VectorValue vscr;
  hostMfvscr(vscr.bytes);
  writeVscrQuadword(interpreter->vectorArea(word), vscr);
}
