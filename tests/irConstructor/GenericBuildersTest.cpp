/*
 * Checks what the node builders of the intermediate representation return: the class and fields of
 * a new node, whether a later call finds that node again, and which calls fold to something
 * simpler. One test walks the builder table and compares its plain builders with their catalogue
 * rows; the others cover what a row does not express, such as operand order, folded constants and
 * unwrapped store values. Pointer equality is the main probe, so an expected node can be built
 * before or after the call under test. The single/double conversions are also evaluated and their
 * bits compared.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/IRNodeCatalogue.h"
#include "irManager/common/irManagerGlobals.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// GoogleTest constructs the fixture anew for each test, so nodes built in one test cannot be found
// by lookups in another.
class Builders : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  // The mask gives the bits the leaf's value may have set. The default of all ones leaves the
  // extension builders nothing to fold on; a narrower mask such as 0xFFFFFFFF tells them the upper
  // half is zero.
  Expression* leaf(std::uint64_t mask = ~std::uint64_t{0}) { return makeLeaf(ir(), mask); }
  IRTestContext test;
};

// The protocol of every plain builder, by its catalogue row: key, flags, register kind,
// lookup, scheduling class and registration.
TEST_F(Builders, everyPlainBuilderFollowsItsRow) {
  for (std::size_t b = 0; b < IR_BUILDER_COUNT; ++b) {
    const BuilderThunk& builder = IR_BUILDERS[b];
    // A builder with its own protocol is skipped before its row is read, since the checks below
    // take every expectation from that row.
    if (builder.ownProtocol) continue;
    SCOPED_TRACE(builder.name);
    const IRNodeClassRow& row = *builder.row;
    // Three separate leaves are passed whatever the row's operand count, so an operand put in the
    // wrong place shows up as a different pointer. The immediate -8 also checks the conversion to
    // unsigned, as the node must hold 0xFFFFFFF8.
    Expression* const operands[] = {leaf(), leaf(), leaf()};
    const std::int32_t immediates[] = {-8, 9};
    // Read before the build, because the list is shared by all builders of this loop and only the
    // growth caused by this one call is checked.
    const std::int32_t loadStores = ir()->loadStores.count;
    AbstractOperation* node = builder.build(ir(), operands, immediates, false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(findNodeClassRow(node), &row);
    EXPECT_EQ(node->expressionType, row.type);
    EXPECT_EQ(node->dataKind, row.dataKind);
    EXPECT_EQ(node->sizeType, row.sizeType);
    EXPECT_EQ(node->operandCount, row.operands);
    EXPECT_EQ(node->immediateCount, row.immediates);
    EXPECT_EQ(node->registerKind(), row.registerKind);
    EXPECT_EQ(node->schedulingClass, row.extras & (NodeExtra::STORE | NodeExtra::LOAD) ? 6u : 10u);
    EXPECT_EQ(node->hasFlag(NodeFlag::COMMUTATIVE), row.lookup == NodeLookup::EITHER);
    EXPECT_EQ(node->hasFlag(NodeFlag::STORE), (row.extras & NodeExtra::STORE) != 0);
    EXPECT_EQ(node->hasFlag(NodeFlag::LOAD), (row.extras & NodeExtra::LOAD) != 0);
    EXPECT_EQ(node->hasFlag(NodeFlag::ROOTED), (row.extras & NodeExtra::ROOT) != 0);
    // The first call passes false for may-fault, so the flag must be clear here even for rows that
    // accept it; the second call passes true.
    EXPECT_FALSE(node->hasFlag(NodeFlag::MAY_FAULT));
    EXPECT_EQ(node->tagWord, test.context.observer->currentTag);
    // An OFFSET row takes the first immediate as a displacement and folds it into the address:
    // operand 0 becomes an Add32ImmExpr of the leaf and -8 instead of the leaf itself. The other
    // operands are stored as passed.
    const bool offset = (row.extras & NodeExtra::OFFSET) != 0;
    for (std::uint32_t i = 0; i < row.operands; ++i) {
      if (i == 0 && offset) {
        EXPECT_EQ(node->operands[0]->expressionType, Add32ImmExpr::TYPE);
        EXPECT_EQ(node->operands[0]->operands[0], operands[0]);
        EXPECT_EQ(node->operands[0]->immediates[0], static_cast<std::uint32_t>(immediates[0]));
      } else {
        EXPECT_EQ(node->operands[i], operands[i]) << "operand " << i;
      }
    }
    for (std::uint32_t i = 0; i < row.immediates; ++i)
      EXPECT_EQ(node->immediates[i], static_cast<std::uint32_t>(immediates[i]));
    // Rows marked LIST and rows marked ROOT both enter the load/store list, and a row with both
    // marks is still counted once.
    const bool listed = (row.extras & NodeExtra::LIST) || (row.extras & NodeExtra::ROOT);
    EXPECT_EQ(ir()->loadStores.count, loadStores + (listed ? 1 : 0));
    // Nothing uses the node yet, so a count of 1 can only come from the builder itself, which
    // keeps LIVE and ROOT nodes in use without a consumer.
    EXPECT_EQ(node->useCount, (row.extras & (NodeExtra::LIVE | NodeExtra::ROOT)) ? 1 : 0);
    // Stores and rooted nodes are appended to the operation list as they are built, so they must
    // be its tail now. For other rows the tail must be some other node, or the list empty.
    EXPECT_EQ(ir()->operations.tail != nullptr && ir()->operations.tail->node == node,
              (row.extras & (NodeExtra::STORE | NodeExtra::ROOT)) != 0);

    // A second call: shared rows find the node (exchanged operands too when commutative),
    // and the may-fault argument is ORed into the node returned; other rows make another.
    const std::uint16_t serial = irNodeSerialCounter;
    // An unchanged serial counter shows that a shared row made no node at all on this call, which
    // for an OFFSET row includes the address addition.
    AbstractOperation* again = builder.build(ir(), operands, immediates, true);
    const bool shared = row.lookup == NodeLookup::SHARED || row.lookup == NodeLookup::EITHER;
    EXPECT_EQ(again == node, shared);
    if (shared) EXPECT_EQ(irNodeSerialCounter, serial);
    // Rows without FAULT must ignore the true passed above, while a shared row with it must set
    // the flag on the node that already exists.
    EXPECT_EQ(again->hasFlag(NodeFlag::MAY_FAULT), (row.extras & NodeExtra::FAULT) != 0);
    if (row.lookup == NodeLookup::EITHER) {
      Expression* const swapped[] = {operands[1], operands[0]};
      // This call passes false again, so the flag surviving it proves that the argument is ORed in
      // and not assigned. The array holds two operands, hence a commutative builder must not read
      // a third.
      EXPECT_EQ(builder.build(ir(), swapped, immediates, false), node);
      EXPECT_EQ(node->hasFlag(NodeFlag::MAY_FAULT), (row.extras & NodeExtra::FAULT) != 0) << "and it stays set";
    }
  }
}

TEST_F(Builders, keysTellSignednessOrderAndOperandPlaces) {
  Expression* a = leaf();
  Expression* b = leaf();
  // The two forms meet in one node because createLtDoubleExpr stores its operands exchanged: asked
  // for (a, b) it keeps b as operand 0, just as the Alt form does when given (b, a).
  EXPECT_EQ(GEI::createLtDoubleExpr(ir(), a, b), GEI::createLtDoubleExprAlt(ir(), b, a));
  EXPECT_EQ(GEI::createLtDoubleExpr(ir(), a, b)->operands[0], b);
  EXPECT_EQ(GEI::createLeDoubleExprAlt(ir(), a, b), GEI::createLeDoubleExpr(ir(), b, a));
  // Both nodes have the same operands in the same order, so only the class can keep the signed and
  // unsigned comparison apart in the lookup.
  EXPECT_NE(GEI::createLtSigned32Expr(ir(), a, b), GEI::createLtUnsigned32Expr(ir(), a, b));
  EXPECT_NE(GEI::createNegSingleExpr(ir(), a), GEI::createNegDoubleExpr(ir(), a));
  EXPECT_NE(GEI::createLtSigned32Expr(ir(), a, b), GEI::createLtSigned32Expr(ir(), b, a));
}

TEST_F(Builders, storesKeepTheValueBelowANarrowingNode) {
  Expression* address = leaf();
  Expression* x = leaf();
  // A narrowing node may be dropped only if it leaves the stored bits alone. With x = 0x1234, AND
  // 65535 keeps 0x1234 and a 16-bit store can take x directly, but AND 255 gives 0x0034 and has to
  // stay. Where the value is plain x, both settings of `unwrapped` expect x.
  struct Case {
    const char* what;
    std::function<Expression*()> value;
    std::function<ResultDestination*(Expression*)> store;
    bool unwrapped;
  } cases[] = {
      {"8-bit store of x AND 255", [&] { return MkI::andImm32(ir(), x, 255); },
       [&](Expression* v) { return GEI::createStore8Dest(ir(), address, 0, v, true); }, true},
      {"8-bit store of x", [&] { return x; },
       [&](Expression* v) { return GEI::createStore8Dest(ir(), address, 0, v, true); }, true},
      {"16-bit store of x AND 65535", [&] { return MkI::andImm32(ir(), x, 65535); },
       [&](Expression* v) { return GEI::createStore16Dest(ir(), address, 0, v, true); }, true},
      {"32-bit store of a zero extension", [&] { return GEI::createZeroExtend32To64Expr(ir(), x); },
       [&](Expression* v) { return GEI::createStore32Dest(ir(), address, 0, v, true); }, true},
      {"reversed 16-bit store of x AND 65535", [&] { return MkI::andImm32(ir(), x, 65535); },
       [&](Expression* v) { return GEI::createStore16ByteReversedDest(ir(), address, 4, v, true); }, true},
      {"reversed 16-bit store of x AND 255", [&] { return MkI::andImm32(ir(), x, 255); },
       [&](Expression* v) { return GEI::createStore16ByteReversedDest(ir(), address, 4, v, true); }, false},
      {"reversed 16-bit store of x", [&] { return x; },
       [&](Expression* v) { return GEI::createStore16ByteReversedDest(ir(), address, 4, v, true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expression* value = c.value();
    ResultDestination* first = c.store(value);
    EXPECT_EQ(first->operands[1], c.unwrapped ? x : value);
    // The same value node is stored again at the same address, so a lookup would have found the
    // first store; two identical stores must still both take place.
    ResultDestination* second = c.store(value);
    EXPECT_NE(first, second) << "stores are new every call";
    EXPECT_EQ(first->useCount, 1);
    EXPECT_TRUE(first->hasFlag(NodeFlag::MAY_FAULT));
  }
  // The displacement is not kept as an immediate here: it goes into an address addition, which the
  // shared lookup of addImm32(address, 12) then finds.
  ResultDestination* reversed = GEI::createStore32ByteReversedDest(ir(), address, 12, x, false);
  EXPECT_EQ(reversed->immediateCount, 0u);
  EXPECT_EQ(reversed->operands[0], MkI::addImm32(ir(), address, 12));
}

TEST_F(Builders, extensionsAndMovesFoldBeforeTheLookup) {
  Expression* low32 = leaf(0xFFFFFFFF);
  Expression* any = leaf();
  EXPECT_EQ(GEI::createZeroExtend32To64Expr(ir(), low32), low32);
  Expression* extended = GEI::createZeroExtend32To64Expr(ir(), any);
  EXPECT_EQ(extended->expressionType, ZeroExtend32To64Expr::TYPE);
  EXPECT_EQ(extended->possibleBits, 0xFFFFFFFFull);
  // The constant's upper 32 bits count as zero, so -2 has the possible bits 0xFFFFFFFE and its
  // zero extension is the constant itself.
  Expression* constant = MkI::constant32(ir(), -2);
  EXPECT_EQ(constant->possibleBits, 0xFFFFFFFEull);
  EXPECT_EQ(GEI::createZeroExtend32To64Expr(ir(), constant), constant);

  // The plain form wraps the Alt form's node in a right shift by 63, which brings bit 63, the sign
  // of a double, down to bit 0.
  Expression* sign = GEI::createMoveFprToGprExpr(ir(), any);
  EXPECT_EQ(sign->expressionType, ShiftRight64ImmExpr::TYPE);
  EXPECT_EQ(sign->dataKind, ShiftRight64ImmExpr::KIND);
  EXPECT_EQ(sign->immediates[0], 63u);
  EXPECT_EQ(sign->operands[0], GEI::createMoveFprToGprExprAlt(ir(), any));

  // The count is passed as an integer but becomes a constant node. The second call finds the
  // subtraction only because that constant is shared too.
  Expression* sub = GEI::createSub64Expr(ir(), any, 60);
  EXPECT_EQ(GEI::createSub64Expr(ir(), any, 60), sub);
  EXPECT_EQ(sub->operands[1], MkI::constant32(ir(), 60));

  Expression* byte = GEI::createSignExtend8To32Expr(ir(), any);
  EXPECT_EQ(GEI::createSignExtend8To32Expr(ir(), byte), byte);
  // A value extended from 8 bits is already correct as a 16-bit extension, but the builder
  // compares the class alone, so a second node is made.
  Expression* half = GEI::createSignExtend16To32Expr(ir(), byte);
  EXPECT_NE(half, byte) << "only a 16-bit extension folds";
  EXPECT_EQ(GEI::createSignExtend16To32Expr(ir(), half), half);
  // The fold depends on bit 31. The mask 0x7FFFFFFF and the constant 5 both leave it clear, so
  // sign extension changes nothing, whereas INT32_MIN has it set and needs a real node.
  EXPECT_EQ(GEI::createSignExtend32To64Expr(ir(), leaf(0x7FFFFFFF))->expressionType, TestLeafExpr::TYPE);
  EXPECT_EQ(GEI::createSignExtend32To64Expr(ir(), MkI::constant32(ir(), 5)), MkI::constant32(ir(), 5));
  Expression* wide = GEI::createSignExtend32To64Expr(ir(), MkI::constant32(ir(), INT32_MIN));
  EXPECT_EQ(wide->expressionType, SignExtend32To64Expr::TYPE);
  EXPECT_EQ(GEI::createSignExtend32To64Expr(ir(), wide), wide);
}

TEST_F(Builders, anAddedDoubleNegationBecomesASubtraction) {
  Expression* x = leaf();
  Expression* y = leaf();
  Expression* negY = GEI::createNegDoubleExpr(ir(), y);
  Expression* negX = GEI::createNegDoubleExpr(ir(), x);
  // Built with may-fault false, so the flag checked below can only come from the addition that
  // folds to this node with true.
  Expression* difference = GEI::createSubDoubleExpr(ir(), x, y, false);
  EXPECT_EQ(GEI::createAddDoubleExpr(ir(), x, negY, false), difference);
  EXPECT_EQ(GEI::createAddDoubleExpr(ir(), negY, x, true), difference);
  EXPECT_TRUE(difference->hasFlag(NodeFlag::MAY_FAULT)) << "the may-fault argument is passed on";
  // Both operands are negations and either could be folded. The first operand is tried first,
  // giving (-y) - x: for x = 1 and y = 2 that is -2 - 1 = -3. Folding the second first would give
  // (-x) - y, a different node.
  Expression* both = GEI::createAddDoubleExpr(ir(), negX, negY, false);
  EXPECT_EQ(both, GEI::createSubDoubleExpr(ir(), negY, x, false)) << "the first rule wins";
  EXPECT_NE(GEI::createSubDoubleExpr(ir(), y, x, false), difference);
}

TEST_F(Builders, vectorsTakeTheVectorKindAndLoadsTheirShuffle) {
  Expression* x = leaf();
  Expression* shuffle = GEI::createVectorShuffleExpr(ir(), x);
  // The kind is set wrong on purpose; the next build must find this node and put the vector kind
  // back, so a builder may not set it on new nodes alone.
  shuffle->setRegisterKind(REGISTER_KIND_GENERAL);
  EXPECT_EQ(GEI::createVectorShuffleExpr(ir(), x), shuffle);
  EXPECT_EQ(shuffle->registerKind(), REGISTER_KIND_VECTOR) << "also on the node found";

  Expression* address = leaf();
  // The plain and the via-stack load return the shuffle around the load, and the Alt form returns
  // the bare load. Callers that want the load itself have to look at operand 0.
  Expression* wrapped = GEI::createLoadVectorExpr(ir(), address, 16, true);
  EXPECT_EQ(wrapped->expressionType, VectorShuffleExpr::TYPE);
  EXPECT_EQ(wrapped->operands[0]->expressionType, LoadVectorExpr::TYPE);
  Expression* viaStack = GEI::createLoadVectorViaStackExpr(ir(), address, 16, true);
  EXPECT_EQ(viaStack->operands[0]->expressionType, LoadVectorViaStackExpr::TYPE);
  EXPECT_EQ(GEI::createLoadVectorExprAlt(ir(), address, 16, true)->expressionType, LoadVectorExpr::TYPE);

  // The reversed store shuffles its value first and finds the shuffle of x built above, so operand
  // 1 is that node and not x.
  ResultDestination* store = GEI::createStoreVectorAlignedDestReversed(ir(), address, 0, x, true);
  EXPECT_EQ(store->operands[1], shuffle);
  ResultDestination* sync = GEI::createInstructionSyncDest(ir());
  EXPECT_NE(GEI::createInstructionSyncDest(ir()), sync);
  EXPECT_TRUE(sync->hasFlag(NodeFlag::ROOTED));
}

// The vector-unit classes are found by their operands in order and by their immediate,
// never with the operands exchanged, and come back in a vector register.
TEST_F(Builders, vectorUnitNodesAreKeyedByOperandOrderAndImmediate) {
  Expression* a = leaf();
  Expression* b = leaf();
  Expression* sub = GEI::createVectorSub8Expr(ir(), a, b);
  EXPECT_EQ(GEI::createVectorSub8Expr(ir(), a, b), sub);
  EXPECT_NE(GEI::createVectorSub8Expr(ir(), b, a), sub);
  // AND gives the same value either way round, but this class is looked up in operand order only,
  // so the exchanged call makes a second node.
  Expression* both = GEI::createVectorAndExpr(ir(), a, b);
  EXPECT_NE(GEI::createVectorAndExpr(ir(), b, a), both) << "and is not matched exchanged";
  EXPECT_NE(GEI::createVectorAdd8Expr(ir(), a, b), GEI::createVectorAdd16Expr(ir(), a, b));

  Expression* splat = GEI::createVectorSplat32Expr(ir(), a, 3);
  EXPECT_EQ(GEI::createVectorSplat32Expr(ir(), a, 3), splat);
  EXPECT_NE(GEI::createVectorSplat32Expr(ir(), a, 2), splat);
  Expression* constant = GEI::createVectorSplatImm8Expr(ir(), 15);
  EXPECT_EQ(GEI::createVectorSplatImm8Expr(ir(), 15), constant);
  EXPECT_NE(GEI::createVectorSplatImm8Expr(ir(), -16), constant);
  Expression* select = GEI::createVectorSelectExpr(ir(), a, b, leaf());
  // The third operand is taken from the first select because a new leaf would make the keys differ
  // by itself and hide whether the exchange of a and b matters.
  EXPECT_NE(GEI::createVectorSelectExpr(ir(), b, a, select->operands[2]), select);

  sub->setRegisterKind(REGISTER_KIND_GENERAL);
  EXPECT_EQ(GEI::createVectorSub8Expr(ir(), a, b)->registerKind(), REGISTER_KIND_VECTOR) << "also on the node found";
}

// The SSE classes record the instruction as asked: keyed by operand order and immediate,
// an exclusive or of a value with itself the zero constant.
TEST_F(Builders, sseNodesAreKeyedByOperandOrderAndImmediate) {
  Expression* a = leaf();
  Expression* b = leaf();
  Expression* add = GEI::createSsePaddwExpr(ir(), a, b);
  EXPECT_EQ(GEI::createSsePaddwExpr(ir(), a, b), add);
  EXPECT_NE(GEI::createSsePaddwExpr(ir(), b, a), add);
  EXPECT_NE(GEI::createSsePandExpr(ir(), b, a), GEI::createSsePandExpr(ir(), a, b));
  // The two immediates differ in their low bits only, enough to choose other source elements, so
  // the whole byte has to be part of the key.
  EXPECT_NE(GEI::createSsePshufdExpr(ir(), a, 0x1B), GEI::createSsePshufdExpr(ir(), a, 0x1C));

  const std::uint64_t zero[] = {0, 0};
  // Any value exclusive-ored with itself is zero, so the result no longer depends on a and is the
  // shared zero constant; with two different operands the instruction's own node stays.
  EXPECT_EQ(GEI::createSsePxorExpr(ir(), a, a), MkI::vectorConstant(ir(), zero));
  EXPECT_EQ(GEI::createSsePxorExpr(ir(), a, b)->expressionType, SsePxorExpr::TYPE);

  // These two instructions deliver an integer, so unlike the other SSE nodes here they must be in
  // a general register.
  EXPECT_EQ(GEI::createSsePextrwExpr(ir(), a, 9)->registerKind(), REGISTER_KIND_GENERAL);
  EXPECT_EQ(GEI::createSsePmovmskbExpr(ir(), a)->registerKind(), REGISTER_KIND_GENERAL);
  add->setRegisterKind(REGISTER_KIND_GENERAL);
  EXPECT_EQ(GEI::createSsePaddwExpr(ir(), a, b)->registerKind(), REGISTER_KIND_VECTOR) << "also on the node found";
}

// The exclusive ors of a value with itself are zero; the sign operations over a double in
// element 0 work on the double.
TEST_F(Builders, sseBitOperationsFoldOnTheirOperands) {
  Expression* a = leaf();
  const std::uint64_t zero[] = {0, 0};
  EXPECT_EQ(GEI::createSseXorpsExpr(ir(), a, a), MkI::vectorConstant(ir(), zero));
  EXPECT_EQ(GEI::createSseXorpdExpr(ir(), a, a), MkI::vectorConstant(ir(), zero));
  // AND and OR of a value with itself would give that value, and AND-NOT zero, yet these builders
  // keep the instruction's node; only the exclusive ors fold.
  EXPECT_EQ(GEI::createSseAndpdExpr(ir(), a, a)->expressionType, SseAndpdExpr::TYPE);
  EXPECT_EQ(GEI::createSseOrpsExpr(ir(), a, a)->expressionType, SseOrpsExpr::TYPE);
  EXPECT_EQ(GEI::createSseAndnpsExpr(ir(), a, a)->expressionType, SseAndnpsExpr::TYPE);

  const std::uint64_t vBits[] = {0x4008000000000000ull, 0x4010000000000000ull};  // element 1 3.0, element 0 4.0
  Expression* v = MkI::vectorConstant(ir(), vBits);
  Expression* x = MkI::readRegister(ir(), static_cast<RegisterID>(232), 4, 3);
  Expression* low = GEI::createVectorInsertDoubleExpr(ir(), v, x, 0);
  Expression* high = GEI::createVectorInsertDoubleExpr(ir(), v, x, 1);
  // The constants list element 1 first, so a mask for element 0 sits in the second word.
  const std::uint64_t signOf0[] = {0, 0x8000000000000000ull}, signOf1[] = {0x8000000000000000ull, 0};
  const std::uint64_t absOf0[] = {0, 0x7FFFFFFFFFFFFFFFull};
  // Flipping bit 63 of element 0 negates x and leaves element 1 alone, so the same insertion into
  // v is expected with -x as its scalar.
  Expression* negated = GEI::createSseXorpdExpr(ir(), low, MkI::vectorConstant(ir(), signOf0));
  EXPECT_EQ(negated, GEI::createVectorInsertDoubleExpr(ir(), v, GEI::createNegDoubleExpr(ir(), x), 0));
  // The fold needs mask and inserted scalar in the same element, and that must be element 0. Here
  // the scalar is in element 1, and in the next check the mask is.
  EXPECT_EQ(GEI::createSseXorpdExpr(ir(), high, MkI::vectorConstant(ir(), signOf0))->expressionType, SseXorpdExpr::TYPE);
  EXPECT_EQ(GEI::createSseXorpdExpr(ir(), low, MkI::vectorConstant(ir(), signOf1))->expressionType, SseXorpdExpr::TYPE);
  // The mask clears the sign of element 0 and all of element 1. The absolute value is therefore
  // inserted into the zero vector, not into v, whose 3.0 would wrongly survive.
  Expression* absolute = GEI::createSseAndpdExpr(ir(), low, MkI::vectorConstant(ir(), absOf0));
  EXPECT_EQ(absolute, GEI::createVectorInsertDoubleExpr(ir(), MkI::vectorConstant(ir(), zero),
                                                        GEI::createAbsDoubleExpr(ir(), x), 0));
  EXPECT_EQ(GEI::createSseAndpdExpr(ir(), high, MkI::vectorConstant(ir(), absOf0))->expressionType, SseAndpdExpr::TYPE);
}

// The conversions between single and double work on a scalar inserted into element 0 of
// the source and keep the destination's other elements; the truncating conversion to an
// integer looks through a double in element 0 only. Integer results stay in general
// registers.
TEST_F(Builders, sseConversionsFoldOnAnInsertedScalar) {
  const std::uint64_t aBits[] = {0x4080000040400000ull, 0x400000003F800000ull};  // singles 1, 2, 3, 4
  const std::uint64_t sourceBits[] = {0xC004000000000000ull, 0x3FF8000000000000ull};  // doubles 1.5, -2.5
  Expression* a = MkI::vectorConstant(ir(), aBits);
  Expression* source = MkI::vectorConstant(ir(), sourceBits);
  Expression* x = GEI::createVectorExtractDoubleImmExpr(ir(), source, 1);  // -2.5
  Expression* element0 = GEI::createVectorInsertDoubleExpr(ir(), a, x, 0);
  Expression* element1 = GEI::createVectorInsertDoubleExpr(ir(), a, x, 1);
  IREvaluator evaluator;

  Expression* narrowed = GEI::createSseCvtsd2ssExpr(ir(), a, element0);
  EXPECT_EQ(narrowed, GEI::createVectorInsertSingleExpr(ir(), a, GEI::createRoundToSingleExpr(ir(), x), 0));
  // IRValue lists the low 64 bits first, the reverse of aBits. Element 0 changes from 1 to -2.5
  // (0xC0200000), while the singles 2, 3 and 4 stay as in a.
  EXPECT_EQ(evaluator.evaluateExpression(narrowed), (IRValue{0x40000000C0200000ull, 0x4080000040400000ull}));
  EXPECT_EQ(GEI::createSseCvtsd2ssExpr(ir(), a, element1)->expressionType, SseCvtsd2ssExpr::TYPE);

  Expression* single = GEI::createVectorInsertSingleExpr(ir(), source, GEI::createRoundToSingleExpr(ir(), x), 0);
  Expression* widened = GEI::createSseCvtss2sdExpr(ir(), a, single);
  EXPECT_EQ(widened->expressionType, VectorInsertDoubleExpr::TYPE);
  EXPECT_EQ(widened->operands[0], a);
  EXPECT_EQ(evaluator.evaluateExpression(widened), (IRValue{0xC004000000000000ull, 0x4080000040400000ull}));
  // The vector's element 0 was inserted as a double, while this conversion reads a single there,
  // so there is no scalar to look through and the instruction's node is kept.
  EXPECT_EQ(GEI::createSseCvtss2sdExpr(ir(), a, element0)->expressionType, SseCvtss2sdExpr::TYPE);
  // A signalling NaN comes out quiet, as the register form gives it.
  const std::uint64_t signallingBits[] = {0, 0x7FA00001ull};
  // 0x7FA00001 is a NaN with bit 22, the quiet bit, clear. Widening sets that bit and moves the
  // fraction up by 29: 0x600001 becomes 0xC000020000000, which under the exponent gives
  // 0x7FFC000020000000.
  Expression* signalling = GEI::createVectorInsertSingleExpr(
      ir(), source, GEI::createVectorExtractSingleImmExpr(ir(), MkI::vectorConstant(ir(), signallingBits), 0), 0);
  EXPECT_EQ(evaluator.evaluateExpression(GEI::createSseCvtss2sdExpr(ir(), a, signalling)),
            (IRValue{0x7FFC000020000000ull, 0x4080000040400000ull}));

  Expression* truncated = GEI::createSseCvttsd2siExpr(ir(), element0);
  EXPECT_EQ(truncated, GEI::createConvertDoubleToInt32TruncateExpr(ir(), x));
  EXPECT_EQ(truncated->expressionType, 451u);
  // Truncation takes -2.5 towards zero to -2, which is 0xFFFFFFFE; rounding down would give -3.
  // Only the low 32 bits are compared, as the result is a 32-bit integer.
  EXPECT_EQ(evaluator.evaluateExpression(truncated).low & 0xFFFFFFFFu, 0xFFFFFFFEu);
  Expression* kept = GEI::createSseCvttsd2siExpr(ir(), element1);
  EXPECT_EQ(kept->expressionType, SseCvttsd2siExpr::TYPE);
  EXPECT_EQ(kept->registerKind(), REGISTER_KIND_GENERAL);
  EXPECT_EQ(GEI::createSseCvttsd2siExpr(ir(), element1), kept);

  // One instruction rounds by the current mode and the other truncates, so the same source must
  // give two nodes.
  Expression* rounding = GEI::createSseCvtss2siExpr(ir(), a);
  EXPECT_NE(rounding, GEI::createSseCvttss2siExpr(ir(), a));
  EXPECT_EQ(GEI::createSseCvttss2siExpr(ir(), a)->registerKind(), REGISTER_KIND_GENERAL);
  EXPECT_EQ(rounding->registerKind(), REGISTER_KIND_GENERAL);
  EXPECT_NE(GEI::createSseCmppsExpr(ir(), a, source, 1), GEI::createSseCmppsExpr(ir(), a, source, 5));
}

TEST_F(Builders, unprovidedOperationsEndWithTheirReports) {
  // EXPECT_EXIT runs each statement in a child process, so the exit with code 1 does not end the
  // test run, and the text is matched against the child's error output.
  EXPECT_EXIT(GEI::sub64(ir(), leaf(), leaf()), ::testing::ExitedWithCode(1), "Unimplemented function\n");
  EXPECT_EXIT(MkI::byteSwapDouble(ir(), leaf()), ::testing::ExitedWithCode(1), "no generic byteSwapDouble available");
  EXPECT_EXIT(MkI::byteSwapSingle(ir(), leaf()), ::testing::ExitedWithCode(1), "no generic byteSwapDouble available");
}

TEST_F(Builders, andValuesAnswersWithoutANodeWhereItCan) {
  Expression* p = leaf();
  Expression* q = leaf();
  // An equality gives 0 or 1. That is why a nonzero constant, 5 as much as 1, can be dropped and x
  // returned as it is.
  Expression* x = GEI::createEq32Expr(ir(), p, q);
  Expression* zero = MkI::constant32(ir(), 0);
  Expression* le = GEI::createLeSigned32Expr(ir(), p, q);
  Expression* lt = GEI::createLtSigned32Expr(ir(), p, q);
  Expression* ltSwapped = GEI::createLtSigned32Expr(ir(), q, p);
  Expression* leUnsigned = GEI::createLeUnsigned32Expr(ir(), p, q);
  Expression* ltUnsigned = GEI::createLtUnsigned32Expr(ir(), p, q);
  // With the same operands and signedness, < implies <=, so the conjunction is the < node: for p =
  // q = 3 it is 1 AND 0 = 0. Mixed signedness allows no such step: with p = 0xFFFFFFFF and q = 1
  // the signed < holds and the unsigned one does not.
  struct Case {
    const char* what;
    Expression* a;
    Expression* b;
    Expression* result;  // null: the shared AndB32Expr of a and b
  } cases[] = {
      {"equal nodes", x, x, x},
      {"0 first", zero, x, zero},
      {"1 first", MkI::constant32(ir(), 1), x, x},
      {"5 first", MkI::constant32(ir(), 5), x, x},
      {"0 second", x, zero, zero},
      {"5 second", x, MkI::constant32(ir(), 5), x},
      {"<= with <", le, lt, lt},
      {"< with <=", lt, le, lt},
      {"<= with <=", le, le, le},
      {"unsigned <= with <", leUnsigned, ltUnsigned, ltUnsigned},
      {"exchanged operands", le, ltSwapped, nullptr},
      {"mixed signedness", ltUnsigned, lt, nullptr},
      {"two other truth values", x, lt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expression* result = GEI::andValues(ir(), c.a, c.b);
    if (c.result != nullptr) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(result->expressionType, AndB32Expr::TYPE);
      // The direct builder must find the very node andValues made, which shows that it went
      // through the shared lookup.
      EXPECT_EQ(result, GEI::createAndB32Expr(ir(), c.a, c.b));
      EXPECT_EQ(GEI::andValues(ir(), c.a, c.b), result);
    }
  }
}

}  // namespace
