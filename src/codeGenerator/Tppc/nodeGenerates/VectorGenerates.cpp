// The vector-unit nodes whose code is one instruction: each class's generate fills the
// emitter of its instruction row, its operands in instruction order (vA, vB, vC; a class
// with one operand gives it as vB) and its immediate cut to the field by the emitter (five
// bits for the lane splats and the constant splats, four for the shift-left-double). The
// table of classes and emitters is generated from the node catalogue.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

using ThreeFields = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using FourFields = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

void emitVectorWord(std::uint32_t word) { theBackEnd->emitVector(word); }

template <ThreeFields E>
void binaryVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), rA(n), rB(n))); }
template <FourFields E>
void ternaryVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), rA(n), rB(n), slotField(n, 3))); }
template <std::uint32_t (*E)(std::uint32_t, std::uint32_t)>
void unaryVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), rA(n))); }
template <ThreeFields E>
void laneVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), rA(n), immediate(n, 0))); }
template <std::uint32_t (*E)(std::uint32_t, std::int32_t)>
void immediateVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), signedImmediate(n, 0))); }
template <FourFields E>
void shiftDoubleVectorWord(AbstractOperation* n) { emitVectorWord(E(rD(n), rA(n), rB(n), immediate(n, 0))); }

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/VectorGeneratesTable.inc"
