#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterLinks.h"
#include "interpreter/Tppc/PPCTargetInterpreterVectorRegisters.h"

// The vector loads and stores and the shift tables lvsl and lvsr. An access is checked at
// its address rounded down to its size (the processor ignores the bits below it, and a
// vector access never leaves its aligned 16 bytes, so never crosses a page), then made by
// the processor's own instruction at the host address of the unrounded address. The element
// loads place the element by the address's low four bits and leave the other bytes of VD as
// they were. In little-endian mode the whole 16 bytes are reversed around the processor's
// big-endian access.

namespace {

typedef void (*HostVectorLoad)(void*, std::uint64_t);
typedef void (*HostVectorStore)(const void*, std::uint64_t);

std::uint64_t vectorAddress(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  return (raOf(word) == 0 ? 0 : interpreter->gpr(raOf(word))) + interpreter->gpr(rbOf(word));
}

VectorValue reversed(const VectorValue& value) {
  VectorValue out;
  for (unsigned i = 0; i < 16; ++i) out.bytes[i] = value.bytes[15 - i];
  return out;
}

void loadVector(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, unsigned size,
                HostVectorLoad load) {
  vrregset_t& area = interpreter->vectorArea(word);
  const std::uint64_t address = vectorAddress(interpreter, word);
  interpreter->checkAccess(address & ~std::uint64_t{size - 1}, size, false);
  VectorValue value = readVector(area, vrtOf(word));
  if (interpreter->littleEndian) value = reversed(value);
  bool redirected;
  load(value.bytes, PPCTargetInterpreter::hostAddressOf(address, &redirected));
  if (redirected) PPCTargetInterpreterLinks::redirectedAccessBarrier(false);
  if (interpreter->littleEndian) value = reversed(value);
  writeVector(area, vrtOf(word), value);
}

void storeVector(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, unsigned size,
                 HostVectorStore store) {
  vrregset_t& area = interpreter->vectorArea(word);
  const std::uint64_t address = vectorAddress(interpreter, word);
  VectorValue value = readVector(area, vrsOf(word));
  interpreter->checkAccess(address & ~std::uint64_t{size - 1}, size, true);
  if (interpreter->littleEndian) value = reversed(value);
  bool redirected;
  store(value.bytes, PPCTargetInterpreter::hostAddressOf(address, &redirected));
  if (redirected) PPCTargetInterpreterLinks::redirectedAccessBarrier(true);
}

// lvsl and lvsr: the processor's table for the address; memory is not touched.
void shiftTable(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, HostVectorLoad table) {
  vrregset_t& area = interpreter->vectorArea(word);
  VectorValue value;
  table(value.bytes, vectorAddress(interpreter, word));
  writeVector(area, vrtOf(word), value);
}

}  // namespace

void PPCTargetInterpreter::decodeLvx(PPCTargetInterpreterInstruction word) { loadVector(this, word, 16, &hostLvx); }
void PPCTargetInterpreter::decodeLvxl(PPCTargetInterpreterInstruction word) { loadVector(this, word, 16, &hostLvx); }
void PPCTargetInterpreter::decodeLvebx(PPCTargetInterpreterInstruction word) { loadVector(this, word, 1, &hostLvebx); }
void PPCTargetInterpreter::decodeLvehx(PPCTargetInterpreterInstruction word) { loadVector(this, word, 2, &hostLvehx); }
void PPCTargetInterpreter::decodeLvewx(PPCTargetInterpreterInstruction word) { loadVector(this, word, 4, &hostLvewx); }
void PPCTargetInterpreter::decodeStvx(PPCTargetInterpreterInstruction word) { storeVector(this, word, 16, &hostStvx); }
void PPCTargetInterpreter::decodeStvxl(PPCTargetInterpreterInstruction word) { storeVector(this, word, 16, &hostStvx); }
void PPCTargetInterpreter::decodeStvebx(PPCTargetInterpreterInstruction word) {
  storeVector(this, word, 1, &hostStvebx);
}
void PPCTargetInterpreter::decodeStvehx(PPCTargetInterpreterInstruction word) {
  storeVector(this, word, 2, &hostStvehx);
}
void PPCTargetInterpreter::decodeStvewx(PPCTargetInterpreterInstruction word) {
  storeVector(this, word, 4, &hostStvewx);
}
void PPCTargetInterpreter::decodeLvsl(PPCTargetInterpreterInstruction word) { shiftTable(this, word, &hostLvsl); }
void PPCTargetInterpreter::decodeLvsr(PPCTargetInterpreterInstruction word) { shiftTable(this, word, &hostLvsr); }
