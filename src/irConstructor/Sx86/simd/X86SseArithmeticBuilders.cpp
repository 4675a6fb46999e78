// The SSE and SSE2 floating-point arithmetic, compares and conversions.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86SseBuilders.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irsse {

namespace {

typedef GenericExpressionInterface GEI;

// The destination (ModRM.reg) and the source (ModRM.r/m) descriptors.
constexpr std::uint32_t DESTINATION = 0, SOURCE = 1;

std::uint32_t reg(const Operands* handler, std::uint32_t index) { return handler->operands[index].reg; }

// The switch, then the rounding-mode owner: true when nothing more is built.
bool stopped(Delegate* delegate, Operands* handler, bool enabled, bool unit) {
  // The order counts: a refused instruction is never handed to the unit check, and that check is
  // skipped for operations passed with unit false.
  return refused(delegate, handler, enabled) || (unit && leftForTheUnit(delegate, handler));
}

}  // namespace

// node gets the old destination as well as the source, so a scalar operation can keep the upper
// lanes; its result replaces the whole register.
void binary(Delegate* delegate, Operands* handler, bool enabled, bool unit, Source source, Binary node) {
  if (stopped(delegate, handler, enabled, unit)) return;
  const std::uint32_t destination = reg(handler, DESTINATION);
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  setXmm(delegate, destination, node(delegate->ir(), xmm(delegate, destination), s));
}

// Unlike in binary, node does not see the old destination, so its result must supply all 128 bits.
// The unit check is always on.
void unary(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  setXmm(delegate, reg(handler, DESTINATION), node(delegate->ir(), s));
}

// immediateMask drops immediate bits the node must not see: with a mask of 7, an immediate of 0x0A
// becomes 2.
void binaryImmediate(Delegate* delegate, Operands* handler, bool enabled, bool unit, Source source,
                     BinaryImmediate node, std::int32_t immediateMask) {
  // The immediate follows the operand: it counts in the length whatever is built.
  const std::int32_t immediate = handler->instruction->fetch8() & immediateMask;
  if (stopped(delegate, handler, enabled, unit)) return;
  const std::uint32_t destination = reg(handler, DESTINATION);
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  setXmm(delegate, destination, node(delegate->ir(), xmm(delegate, destination), s, immediate));
}

void compareToFlags(Delegate* delegate, Operands* handler, bool enabled, Source source, Binary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  // The node's result is handed to setEflags32 as the flags value; the XMM register is only read.
  delegate->dataManagement->setEflags32(node(delegate->ir(), xmm(delegate, reg(handler, DESTINATION)), s));
}

void convertToGeneral(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  delegate->dataManagement->storeRegister(REG_EAX + reg(handler, DESTINATION), node(delegate->ir(), s));
}

// The old destination goes in first so that node can leave the lanes it does not convert as they
// were.
void convertFromGeneral(Delegate* delegate, Operands* handler, bool enabled, Binary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  Expression* n = generalSource(delegate, handler, SOURCE, 32);
  const std::uint32_t destination = reg(handler, DESTINATION);
  setXmm(delegate, destination, node(delegate->ir(), xmm(delegate, destination), n));
}

void convertToMmx(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  // The register file must be the MMX unit's before an MMX register is read or written, so this
  // precedes the load of the old value.
  enterMmx(delegate, handler);
  IR* const x = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  Expression* s = sourceValue(delegate, handler, SOURCE, source);
  const std::uint32_t destination = REG_MM0 + 4 * reg(handler, DESTINATION);
  // The old MMX value is brought into vector form so that keptIfMisaligned can choose between it
  // and the new result: both must be of the same kind. The register is stored in either case, and
  // leaveIfMisaligned comes after the store.
  Expression* old = GEI::createVectorFromGpr64Expr(x, data->loadMMXRegister(destination));
  data->storeMMXRegister(destination, GEI::createVectorToGpr64Expr(x, keptIfMisaligned(delegate, old, node(x, s))));
  leaveIfMisaligned(delegate);
}

// node gets a null r when merge is false, so merge may be false only with a node that ignores r.
// convertPairToDoubles does; convertPairToSingles passes r on and needs merge true.
void convertFromMmx(Delegate* delegate, Operands* handler, bool enabled, bool merge, Binary node) {
  if (stopped(delegate, handler, enabled, true)) return;
  enterMmx(delegate, handler);
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* pair = inMemory(handler, SOURCE) ? data->load(linearAddress(delegate, handler, SOURCE), 0, 64, 0)
                                               : data->loadMMXRegister(REG_MM0 + 4 * reg(handler, SOURCE));
  const std::uint32_t destination = reg(handler, DESTINATION);
  Expression* r = merge ? xmm(delegate, destination) : nullptr;
  setXmm(delegate, destination, node(x, r, GEI::createVectorFromGpr64Expr(x, pair)));
}

// RCPSS and RSQRTSS: the estimate node keeps the source's upper lanes; lane 0 of it goes
// into the destination.
Expression* reciprocalScalar(IR* ir, Expression* r, Expression* s) {
  // Only lane 0 of the estimate is used; lanes 1 to 3 come from r, the old destination.
  return GEI::createVectorInsertLaneSingleExpr(ir, r, GEI::createSseRcpssExpr(ir, s), 0);
}

Expression* reciprocalRootScalar(IR* ir, Expression* r, Expression* s) {
  return GEI::createVectorInsertLaneSingleExpr(ir, r, GEI::createSseRsqrtssExpr(ir, s), 0);
}


Expression* convertInt32ToDouble(IR* ir, Expression* r, Expression* n) {
  return GEI::createConvertInt32ToDoubleExprAlt(ir, r, n);
}

Expression* convertPairToSingles(IR* ir, Expression* r, Expression* s) {
  return GEI::createSseConvertInt32ToSingleMergeExpr(ir, r, s);
}

// The two doubles fill the whole register, so there is nothing of the old destination to keep and
// that parameter is left unnamed.
Expression* convertPairToDoubles(IR* ir, Expression*, Expression* s) {
  return GEI::createSseConvertInt32ToDoubleExpr(ir, s);
}

}  // namespace irsse
