/*
 * Two gtest checks over all nodes of an IR: one recounts who holds each node and compares that
 * with its stored use count, the other looks for live nodes of the classes isLoweredClass
 * recognises. Both gather their findings from the whole IR before failing, so one message names
 * every offender by class and serial.
 */
#include "IRConsistency.h"

#include <map>
#include <sstream>
#include <typeinfo>

#include "IREvaluator.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/IRNodeCatalogue.h"

namespace {

// The SSE classes, 549 to 701 but for the two x86 classes among them, and the 80-bit classes:
// their rewrites lower every one of them.
bool isLoweredClass(const AbstractOperation* node) {
  static const std::type_info* const EXTENDED[] = {
      &typeid(AddExtendedExpr),           &typeid(SubExtendedExpr),           &typeid(MulExtendedExpr),
      &typeid(DivExtendedExpr),           &typeid(NegExtendedExpr),           &typeid(AbsExtendedExpr),
      &typeid(CompareExtendedExpr),       &typeid(ExtendedConst80Expr),       &typeid(ExtendedFromPartsExpr),
      &typeid(ConvertInt32ToExtendedExpr), &typeid(ConvertInt64ToExtendedExpr), &typeid(ConvertSingleToExtendedExpr),
      &typeid(ConvertDoubleToExtendedExpr), &typeid(ConvertExtendedToInt32Expr), &typeid(ConvertExtendedToInt64Expr),
      &typeid(ConvertExtendedToSingleExpr), &typeid(ConvertExtendedToDoubleExpr), &typeid(ExtendedSignificandExpr),
      &typeid(ExtendedExponentWordExpr)};
  // typeid of the dereferenced node is its exact dynamic type, so a class derived from a listed
  // one does not match.
  for (const std::type_info* extended : EXTENDED)
    if (typeid(*node) == *extended) return true;
  const std::uint32_t type = node->expressionType;
  return type >= 549 && type <= 701 && type != X86SetRoundingModeExpr::TYPE && type != X86UnaryOpAExpr::TYPE;
}

}  // namespace

::testing::AssertionResult useCountsAreConsistent(IR* ir, const std::vector<AbstractOperation*>& roots) {
  std::map<const AbstractOperation*, std::int32_t> references;
  // A root listed twice counts as two references.
  for (AbstractOperation* root : roots) ++references[root];
  ir->forEachNode([&references](AbstractOperation* node) {
    // Operand places of a dead node hold nothing, so only live nodes add references. A live node
    // with the same operand in both places adds two.
    if (node->useCount <= 0) return;
    if (node->hasFlag(NodeFlag::ROOTED)) ++references[node];
    for (std::uint32_t i = 0; i < node->operandCount; ++i) ++references[node->operands[i]];
  });
  std::ostringstream differences;
  ir->forEachNode([&references, &differences](AbstractOperation* node) {
    // A node nobody refers to gets 0 here, so a dead node must count exactly 0; a negative count
    // is reported too.
    const std::int32_t held = references[node];
    if (node->useCount != held)
      differences << " " << nodeClassName(node) << " (serial " << node->serial << ") counts " << node->useCount
                  << " where " << held << " hold it;";
  });
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differences.str();
}

::testing::AssertionResult noLoweredClassSurvives(IR* ir) {
  std::ostringstream survivors;
  ir->forEachNode([&survivors](AbstractOperation* node) {
    if (node->useCount > 0 && isLoweredClass(node))
      survivors << " " << nodeClassName(node) << " (serial " << node->serial << ");";
  });
  if (survivors.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still live:" << survivors.str();
}
