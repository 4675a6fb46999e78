// The vector transfer builders' folds, their multi-result extracts and the permutes the lane
// inserts become.
#include <gtest/gtest.h>

#include "IRConsistency.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/IRNodeCatalogue.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The tests compare node pointers: building the same operation on the same operands again gives
// the same shared node, so EXPECT_EQ on two builds proves that a fold reached exactly that form.
class VectorTransferBuilders : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  // The mask holds the bits the value may have set; 0xFFFFFFFF makes bits 63 to 32 known to be
  // clear, which some folds depend on.
  Expression* leaf(std::uint64_t mask = ~std::uint64_t{0}) { return makeLeaf(ir(), mask); }
  // The high doubleword comes first. Lane 0 is at the low end: single lane 0 is bits 31 to 0 of
  // low, double lane 1 is all of high.
  Expression* constant(std::uint64_t high, std::uint64_t low) {
    const std::uint64_t value[] = {high, low};
    return MkI::vectorConstant(ir(), value);
  }
  IRTestContext test;
};

TEST_F(VectorTransferBuilders, extractsOfInsertedLanesAreTheInsertedValues) {
  Expression* v = leaf();
  Expression* x = leaf();
  Expression* y = leaf();
  Expression* inserted = GEI::createVectorInsertSingleExpr(ir(), v, x, 2);
  EXPECT_EQ(GEI::createVectorExtractSingleImmExpr(ir(), inserted, 2), x);
  // Lane 1 was not written by the insert into lane 2, so x must not come back and an extract node
  // remains.
  Expression* other = GEI::createVectorExtractSingleImmExpr(ir(), inserted, 1);
  EXPECT_EQ(other->expressionType, VectorExtractSingleImmExpr::TYPE);
  EXPECT_EQ(other->registerKind(), REGISTER_KIND_FLOAT);

  // The first double is lane 0 and the second lane 1.
  Expression* doubles = GEI::createVectorFromDoublesExpr(ir(), x, y);
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), doubles, 1), y);
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), doubles, 0), x);
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), GEI::createVectorInsertDoubleExpr(ir(), v, y, 1), 1), y);

  // A double lane of the zero vector is the +0.0 constant; of another constant, an extract.
  Expression* zero = GEI::createVectorExtractDoubleImmExpr(ir(), constant(0, 0), 1);
  EXPECT_EQ(zero, GEI::createExtendedConstExpr(ir(), 1, 4));
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), constant(0, 0), 0), zero);
  // Lane 1 is zero here as well, but the low half is 1: the fold asks for the whole vector to be
  // zero, not just the lane taken.
  EXPECT_EQ(GEI::createVectorExtractDoubleImmExpr(ir(), constant(0, 1), 1)->expressionType,
            VectorExtractDoubleImmExpr::TYPE);
}

TEST_F(VectorTransferBuilders, insertsIntoOneLaneReplaceEachOther) {
  Expression* v = leaf();
  Expression* x = leaf();
  Expression* y = leaf();
  Expression* z = leaf();
  Expression* twice = GEI::createVectorInsertSingleExpr(ir(), GEI::createVectorInsertSingleExpr(ir(), v, x, 0), y, 0);
  // The second insert overwrites all that the first one wrote, so x drops out and the node equals
  // a direct insert of y into v.
  EXPECT_EQ(twice, GEI::createVectorInsertSingleExpr(ir(), v, y, 0));
  EXPECT_EQ(twice->operands[0], v);
  EXPECT_EQ(GEI::createVectorInsertDoubleExpr(ir(), GEI::createVectorInsertDoubleExpr(ir(), v, x, 1), y, 1)->operands[0], v);

  // A double into lane 0 covers single lanes 0 and 1, not 2.
  EXPECT_EQ(GEI::createVectorInsertDoubleExpr(ir(), GEI::createVectorInsertSingleExpr(ir(), v, x, 1), y, 0)->operands[0], v);
  Expression* lane2 = GEI::createVectorInsertSingleExpr(ir(), v, x, 2);
  // Here x sits in bits the double does not touch, so skipping the inner insert would lose it.
  EXPECT_EQ(GEI::createVectorInsertDoubleExpr(ir(), lane2, y, 0)->operands[0], lane2);

  // Into a vector of two doubles: the vector of the new pair.
  Expression* doubles = GEI::createVectorFromDoublesExpr(ir(), x, y);
  // Only the replaced half changes: (x, y) becomes (x, z) for lane 1 and (z, y) for lane 0.
  EXPECT_EQ(GEI::createVectorInsertDoubleExpr(ir(), doubles, z, 1), GEI::createVectorFromDoublesExpr(ir(), x, z));
  EXPECT_EQ(GEI::createVectorInsertDoubleExpr(ir(), doubles, z, 0), GEI::createVectorFromDoublesExpr(ir(), z, y));

  // Lane 1 from lane 0 of another insert of a double into lane 0: the two doubles.
  Expression* joined = GEI::createVectorInsertLaneDoubleExpr(ir(), GEI::createVectorInsertDoubleExpr(ir(), v, x, 0),
                                                             GEI::createVectorInsertDoubleExpr(ir(), leaf(), y, 0), 1);
  EXPECT_EQ(joined, GEI::createVectorFromDoublesExpr(ir(), x, y));
  // Nothing is known of either operand's lane 0 here, so there is no pair of doubles to build
  // from.
  EXPECT_EQ(GEI::createVectorInsertLaneDoubleExpr(ir(), v, leaf(), 1)->expressionType, VectorInsertLaneDoubleExpr::TYPE);
}

TEST_F(VectorTransferBuilders, generalRegisterLanesFoldOnlyWhereTheValueStays) {
  Expression* g = leaf();
  Expression* v = leaf();
  Expression* fromG = GEI::createVectorFromGpr64Expr(ir(), g);
  // The way into a vector and back keeps all 64 bits, so both moves vanish.
  EXPECT_EQ(GEI::createVectorToGpr64Expr(ir(), fromG), g);
  EXPECT_EQ(GEI::createVectorToGpr64Expr(ir(), fromG)->registerKind(), REGISTER_KIND_GENERAL);
  // Lane 1 of v is not that of a vector made from a 64-bit value: a node, except by the
  // builder for vectors known to have lane 1 zero.
  Expression* toG = GEI::createVectorToGpr64Expr(ir(), v);
  EXPECT_EQ(GEI::createVectorFromGpr64Expr(ir(), toG)->expressionType, VectorFromGpr64Expr::TYPE);
  EXPECT_EQ(GEI::createVectorFromGpr64ExprAlt(ir(), toG), v);
  // Given a plain value, the Alt builder makes the same shared node as the ordinary one; the two
  // part only when the value was itself taken out of a vector.
  EXPECT_EQ(GEI::createVectorFromGpr64ExprAlt(ir(), g), fromG);

  // A single into lane 0 of a 64-bit value's vector: the zero vector underneath only when
  // the value's bits 63 to 32 are known to be clear.
  Expression* narrow = GEI::createVectorFromGpr64Expr(ir(), leaf(0xFFFFFFFF));
  Expression* x = leaf();
  // x replaces bits 31 to 0 and the rest of narrow is known to be zero, so nothing of it is left
  // to keep.
  EXPECT_EQ(GEI::createVectorInsertSingleExpr(ir(), narrow, x, 0)->operands[0], constant(0, 0));
  // g may have any of its upper 32 bits set, and those must survive the insert.
  EXPECT_EQ(GEI::createVectorInsertSingleExpr(ir(), fromG, x, 0)->operands[0], fromG);
  // Lane 1 covers only the clear bits 63 to 32; the value itself in bits 31 to 0 is still needed,
  // so the base stays.
  EXPECT_EQ(GEI::createVectorInsertSingleExpr(ir(), narrow, x, 1)->operands[0], narrow);

  // A 32-bit value moved into the zero vector is the value's vector.
  EXPECT_EQ(GEI::createVectorInsertLaneWord32Expr(ir(), constant(0, 0), narrow, 0), narrow);
  // In lane 1 the value would sit in bits 63 to 32, which is not what narrow holds, so the insert
  // is needed.
  EXPECT_EQ(GEI::createVectorInsertLaneWord32Expr(ir(), constant(0, 0), narrow, 1)->expressionType,
            VectorInsertLaneWord32Expr::TYPE);
}

TEST_F(VectorTransferBuilders, multiResultExtractsShareParentAndResults) {
  Expression* v = leaf();
  struct Case {
    Expression* (*build)(IR*, Expression*);
    std::uint32_t results, dataKind, sizeType, registerKind;
  };
  // After the builder come the result count, then the data kind, size type and register kind
  // expected of the results; the register kind is expected of the parent too.
  const Case cases[] = {
      {&GEI::createVectorExtractSingleExpr, 4, 3, 2, REGISTER_KIND_FLOAT},
      {&GEI::createVectorExtractDoubleExpr, 2, 4, 3, REGISTER_KIND_FLOAT},
      {&GEI::createVectorExtractWord32Expr, 4, 2, 6, REGISTER_KIND_GENERAL},
      {&GEI::createVectorExtractGpr64Expr, 2, 2, 6, REGISTER_KIND_GENERAL},
      {&GEI::createExtractGpr32PairExpr, 2, 2, 2, REGISTER_KIND_GENERAL},
      {&GEI::createExtractGpr16QuadExpr, 4, 2, 1, REGISTER_KIND_GENERAL},
  };
  for (const Case& c : cases) {
    Expression* parent = c.build(ir(), v);
    SCOPED_TRACE(parent->expressionType);
    // An ASSERT, because the loop below asks for results up to this count.
    ASSERT_EQ(parent->resultCount, c.results);
    EXPECT_EQ(c.build(ir(), v), parent);
    EXPECT_EQ(parent->registerKind(), c.registerKind);
    for (std::uint32_t j = 0; j < c.results; ++j) {
      MultiResultNodeExpr* result = parent->getResult(j);
      // The parent is shared, so a second build leads to the same result nodes and not to copies
      // of them.
      EXPECT_EQ(result, c.build(ir(), v)->getResult(j));
      EXPECT_EQ(result->operands[0], parent);
      EXPECT_EQ(result->dataKind, c.dataKind);
      EXPECT_EQ(result->sizeType, c.sizeType);
      EXPECT_EQ(result->registerKind(), c.registerKind);
      // One element although no immediates are passed, since C++ has no arrays of length zero.
      const std::uint32_t noImmediates[1] = {};
      // Looks the result up under its own key. Null means a later build cannot meet it by sharing;
      // it is reached through its parent.
      EXPECT_EQ(ir()->sharing.find(MultiResultNodeExpr::TYPE, result->dataKind, result->sizeType, 1,
                                   result->operands, 0, noImmediates),
                nullptr)
          << "results stay out of the sharing table";
    }
  }
}

// Each lane insert becomes a permute of its operands under the control of its lane's low
// bits; the operands' use counts are counted once more for the control only.
TEST_F(VectorTransferBuilders, laneInsertsBecomePermutes) {
  struct Case {
    Expression* (*build)(IR*, Expression*, Expression*, std::int32_t);
    std::int32_t lane;
    std::uint64_t high, low;
  };
  // The controls start from the bytes 00 to 0f, which keep the first operand, and put bytes of the
  // second (10 to 1f) in the lane's place. Lanes beyond the vector wrap: single lane 6 lands in
  // lane 2 (6 & 3), doubleword lane 3 in lane 1 (3 & 1).
  const Case cases[] = {
      {&GEI::createVectorInsertLaneSingleExpr, 0, 0x0001020304050607, 0x08090a0b1c1d1e1f},
      {&GEI::createVectorInsertLaneWord32Expr, 1, 0x0001020304050607, 0x1c1d1e1f0c0d0e0f},
      {&GEI::createVectorInsertLaneSingleExpr, 6, 0x000102031c1d1e1f, 0x08090a0b0c0d0e0f},
      {&GEI::createVectorInsertLaneWord32Expr, 3, 0x1c1d1e1f04050607, 0x08090a0b0c0d0e0f},
      {&GEI::createVectorInsertLaneDoubleExpr, 0, 0x0001020304050607, 0x18191a1b1c1d1e1f},
      {&GEI::createVectorInsertLaneGpr64Expr, 3, 0x18191a1b1c1d1e1f, 0x08090a0b0c0d0e0f},
  };
  for (const Case& c : cases) {
    Expression* a = leaf();
    Expression* b = leaf();
    Expression* node = c.build(ir(), a, b, c.lane);
    // Gives the node a user before the rewrite, so that the counts checked afterwards are those of
    // a live node.
    AbstractOperation::incrementUseCount(node);
    const std::int32_t uses = node->useCount;
    // Changes the node in place: its users keep their pointer, so the checks below read the same
    // node under its new type.
    rewriteNode(node);
    EXPECT_EQ(node->expressionType, VectorPermuteExpr::TYPE);
    EXPECT_EQ(node->operands[0], a);
    EXPECT_EQ(node->operands[1], b);
    ASSERT_EQ(node->operands[2]->expressionType, VectorConstExpr::TYPE);
    // Compares pointers, so the control must be the shared constant and not merely one of equal
    // value.
    EXPECT_EQ(node->operands[2], constant(c.high, c.low)) << c.lane;
    EXPECT_EQ(node->useCount, uses);
    EXPECT_EQ(a->useCount, 1);
    EXPECT_EQ(node->registerKind(), REGISTER_KIND_VECTOR);
  }
}

// The scalar compares and conversion over vectors work on lane 0 and keep the rest.
TEST_F(VectorTransferBuilders, scalarBuildersOverVectorsTakeLaneZero) {
  // Singles 1.5 (lane 0) against 2.5 with a NaN in lane 1; doubles 3.0 against 3.0.
  Expression* singles = constant(0, 0x7FC000003FC00000ull);
  Expression* others = constant(0, 0x0000000040200000ull);
  Expression* doubles = constant(0x7FF8000000000000ull, 0x4008000000000000ull);
  IREvaluator evaluator;
  // 1.5 is below 2.5, so only bit 0, the carry flag, is set. Had lane 1's NaN been read, the
  // compare would be unordered, which x86 reports as 0x45 with the zero, parity and carry flags
  // set.
  EXPECT_EQ(evaluator.evaluateExpression(GEI::createFlagsFromFloatCompareExpr(ir(), singles, others)).low, 1u)
      << "less: carry only";
  EXPECT_EQ(evaluator.evaluateExpression(GEI::createFlagsFromFloatCompareExprAlt(ir(), doubles, doubles)).low, 0x40u)
      << "equal: zero flag only";
  // Lane 0 equals itself and gives the zero flag, bit 6, although lane 1 is a NaN on both sides.
  EXPECT_EQ(evaluator.evaluateExpression(GEI::createFlagsFromFloatCompareExpr(ir(), singles, singles)).low, 0x40u);
  const IRValue converted =
      evaluator.evaluateExpression(GEI::createConvertInt32ToDoubleExprAlt(ir(), doubles, MkI::constant32(ir(), -7)));
  // This is -7.0: 1.75 times 4, so the exponent field is 1023 + 2 = 0x401, the sign bit makes it
  // 0xC01, and the fraction .75 gives the C after it.
  EXPECT_EQ(converted.low, 0xC01C000000000000ull);
  EXPECT_EQ(converted.high, 0x7FF8000000000000ull) << "lane 1 of the destination";
}

// The single-lane extract of a lone 32-bit load's vector: the load becomes a single load and
// the extract its copy, the counts as before; any other use, width or record keeps the extract.
TEST_F(VectorTransferBuilders, anExtractOfALoneWordLoadBecomesASingleLoad) {
  // Only LONE and USED_TWICE_ROOTED fold. In the rooted shape the load is entered in the
  // load/store array but no second node reads its integer value, so its type may still change.
  enum Shape { LONE, USED_TWICE, USED_TWICE_ROOTED, HALFWORD, DOUBLEWORD, RECORDED };
  for (Shape shape : {LONE, USED_TWICE, USED_TWICE_ROOTED, HALFWORD, DOUBLEWORD, RECORDED}) {
    SCOPED_TRACE(shape);
    Expression* address = leaf(0xFFFFFFFF);
    // The offset 8 and the flag true are looked for again below, as immediates[0] and MAY_FAULT:
    // the load has to keep both when its type changes.
    Expression* load = shape == HALFWORD     ? GEI::createLoad16Expr(ir(), address, 8, true)
                       : shape == DOUBLEWORD ? GEI::createLoad64Expr(ir(), address, 8, true)
                                             : GEI::createLoad32Expr(ir(), address, 8, true);
    std::vector<AbstractOperation*> roots;
    if (shape == USED_TWICE) {
      // The addition needs the loaded word as an integer, so this load must stay as it is.
      Expression* other = MkI::add32(ir(), load, leaf());
      AbstractOperation::incrementUseCount(other);
      roots.push_back(other);
    }
    if (shape == USED_TWICE_ROOTED) AbstractOperation::addToLoadStoreArray(load);
    ResultDestinationRecord record{};
    if (shape == RECORDED) load->resultDestination = &record;
    Expression* extract = GEI::createVectorExtractSingleImmExpr(ir(), GEI::createVectorFromGpr64Expr(ir(), load), 0);
    AbstractOperation::incrementUseCount(extract);
    roots.push_back(extract);
    // Taken after all uses are in place. A fold takes away the use by the vector node between load
    // and extract and adds one by the extract itself, so the count must come out the same.
    const std::int32_t loadUses = load->useCount;
    const std::uint16_t tagBefore = static_cast<std::uint16_t>(load->tagWord);
    rewriteNode(extract);
    const bool folds = shape == LONE || shape == USED_TWICE_ROOTED;
    EXPECT_EQ(extract->expressionType, folds ? CopyDoubleExpr::TYPE : VectorExtractSingleImmExpr::TYPE);
    // The halfword and doubleword loads are expected to have Load32Expr::TYPE as well, so the type
    // alone does not tell the width; the fold has to check it separately.
    EXPECT_EQ(load->expressionType, folds ? LoadSingleExpr::TYPE : Load32Expr::TYPE);
    EXPECT_EQ(load->useCount, loadUses);
    if (folds) {
      EXPECT_EQ(extract->operands[0], load);
      // The node is a CopyDoubleExpr, yet its data kind must say single: 3 is the kind the single
      // extracts have in the multi-result test, where doubles have 4.
      EXPECT_EQ(extract->dataKind, 3u);
      EXPECT_EQ(load->operands[0], address);
      EXPECT_EQ(load->immediates[0], 8u);
      EXPECT_TRUE(load->hasFlag(NodeFlag::MAY_FAULT));
      EXPECT_EQ(load->hasFlag(NodeFlag::ROOTED), shape == USED_TWICE_ROOTED);
      EXPECT_EQ(static_cast<std::uint16_t>(load->tagWord), tagBefore);
    }
    // The record is a local of this pass, so the load must not keep pointing to it.
    load->resultDestination = nullptr;
    // The roots are the nodes given a use from outside the graph; without them in the list their
    // counts would look one too high.
    EXPECT_TRUE(useCountsAreConsistent(ir(), roots));
    // Each shape starts with an empty IR. The node pointers of this pass are no longer valid after
    // this, so all checks come before it.
    ir()->reset();
    ir()->releaseNodeChunks();
  }
}

}  // namespace
