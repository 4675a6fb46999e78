// The builders of subject memory accesses: address cropping, barriers, store elimination
// and load forwarding.
#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The switches these builders read, set for one test and put back after it.
class IRSubjectMemory : public ::testing::Test {
 protected:
  // The initialiser list copies every switch before the body overwrites it. The member test is
  // declared before the saved copies, so its graph is built while the switches still have their
  // outside values.
  IRSubjectMemory()
      : savedOptions(generationOptions),
        savedCropping(OPTIMISE_ADDRESS_CROPPING),
        savedTrapSize(ADDRESS_CROPPING_TRAP_PAGE_SIZE),
        savedSync(SYNC_ON_STACK_ACCESSES),
        savedMode(memoryConsistencyMode) {
    // Every test starts from cropping on, a limit of 65536, no ordering mode, a shift limit of 2
    // and aliasing on. Tests that vary one of these write the global directly and rely on the
    // destructor to undo it.
    OPTIMISE_ADDRESS_CROPPING = true;
    ADDRESS_CROPPING_TRAP_PAGE_SIZE = 65536;
    SYNC_ON_STACK_ACCESSES = false;
    memoryConsistencyMode = 0;
    generationOptions.loadStoreAliasingMaxShifts = 2;
    setAliasing(true);
  }
  ~IRSubjectMemory() override {
    generationOptions = savedOptions;
    OPTIMISE_ADDRESS_CROPPING = savedCropping;
    ADDRESS_CROPPING_TRAP_PAGE_SIZE = savedTrapSize;
    SYNC_ON_STACK_ACCESSES = savedSync;
    memoryConsistencyMode = savedMode;
  }
  // Moves the main aliasing switch and its three companions together, so no test here sees a
  // mixture. The setting lasts until the next call or the end of the test.
  static void setAliasing(bool on) {
    generationOptions.loadStoreAliasing = on;
    generationOptions.loadStoreAliasingLal = on;
    generationOptions.loadStoreAliasingLas = on;
    generationOptions.loadStoreAliasingSas = on;
  }
  IR* ir() { return test.ir(); }
  // The mask gives the bits the value may have set. With 0xFFFFFFFF the cropping test gets the
  // leaf back without a zero extension; the default of all 64 bits makes the extension necessary.
  Expression* leaf(std::uint64_t mask = ~std::uint64_t{0}) { return makeLeaf(ir(), mask); }
  // A 32-bit register read as the state mapping flags the stack pointer in mode 4.
  Expression* stackPointer() {
    Expression* x = leaf(0xFFFFFFFF);
    x->flags |= NodeFlag::REGISTER_READ | NodeFlag::STACK_ADDRESS;
    return x;
  }
  // An eliminated store leaves an empty slot, shown here as 0, so the entries after it keep their
  // positions. Two stores of which the first was removed read as 0, Store32Dest::TYPE.
  std::vector<std::uint32_t> listedTypes() {
    std::vector<std::uint32_t> types;
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i)
      types.push_back(ir()->loadStores.items[i] == nullptr ? 0 : ir()->loadStores.items[i]->expressionType);
    return types;
  }

  IRTestContext test;
  GenerationOptions savedOptions;
  bool savedCropping;
  std::int32_t savedTrapSize;
  bool savedSync;
  std::int32_t savedMode;
};

// The operand is compared by pointer. This works because asking a builder again for the same
// expression gives the node that already exists.
bool isZeroExtensionOf(const Expression* x, const Expression* of) {
  return x->expressionType == ZeroExtend32To64Expr::TYPE && x->operands[0] == of;
}

// The limit is strict on both sides: with a trap size of 65536, 65535 and -65535 become an add
// outside the extension, while 65536 and -65536 stay inside the extended sum. With folding off
// even 8 stays inside.
TEST_F(IRSubjectMemory, croppingKeepsOneSmallImmediateOutsideTheZeroExtension) {
  struct Case {
    bool folding;
    std::int32_t k;
    bool kept;
  } cases[] = {{true, 65535, true},   {true, -65535, true},   {true, 65536, false},
               {true, -65536, false}, {false, 65535, false}, {false, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k " << c.k << " folding " << c.folding);
    OPTIMISE_ADDRESS_CROPPING = c.folding;
    Expression* base = leaf();
    Expression* sum = MkI::addImm32(ir(), base, c.k);
    Expression* cropped = GEI::cropAddress(ir(), sum, true);
    if (c.kept) {
      ASSERT_EQ(cropped->expressionType, Add32ImmExpr::TYPE);
      // The immediate is held unsigned, so -65535 has to be compared as 0xFFFF0001.
      EXPECT_EQ(cropped->immediates[0], static_cast<std::uint32_t>(c.k));
      EXPECT_TRUE(isZeroExtensionOf(cropped->operands[0], base));
    } else {
      EXPECT_TRUE(isZeroExtensionOf(cropped, sum));
    }
  }
}

TEST_F(IRSubjectMemory, croppingPeelsOneLevelAndLeavesA32BitAddressAlone) {
  Expression* x = leaf();
  Expression* inner = MkI::addImm32(ir(), x, 4);
  // The address stays two nested adds, x + 4 and then + 8. Cropping takes out the 8 and extends
  // the inner sum as it stands, although 4 would also be below the limit.
  Expression* outer = GEI::createAdd32ImmExpr(ir(), inner, 8);
  Expression* cropped = GEI::cropAddress(ir(), outer, true);
  ASSERT_EQ(cropped->expressionType, Add32ImmExpr::TYPE);
  EXPECT_EQ(cropped->immediates[0], 8u);
  EXPECT_TRUE(isZeroExtensionOf(cropped->operands[0], inner)) << "the inner sum is not peeled";

  Expression* narrow = leaf(0xFFFFFFFF);
  Expression* sum = MkI::addImm32(ir(), narrow, 16);
  EXPECT_EQ(GEI::cropAddress(ir(), sum, true), sum) << "the inner crop gives the read back, the sum is found";
  // 70000 is beyond the limit, so the whole difference is extended. The second call must return
  // the same subtraction node, or the pointer comparison would fail.
  EXPECT_TRUE(isZeroExtensionOf(GEI::cropAddress(ir(), GEI::createSub32ImmExpr(ir(), x, 70000), true),
                                GEI::createSub32ImmExpr(ir(), x, 70000)));

  Expression* address = narrow;
  std::int32_t displacement = 12;
  // The displacement is folded into the address and then cleared, so a caller can pass both on to
  // a load or store without adding 12 twice. In mode 0 no barrier comes with it.
  GEI::cropAndSync(ir(), &address, &displacement);
  EXPECT_EQ(displacement, 0);
  EXPECT_EQ(address, MkI::addImm32(ir(), narrow, 12));
}

// Only mode 4 gives barriers. The stack flag spares an access there only while
// SYNC_ON_STACK_ACCESSES is off: the fifth row lists the load alone, the last row lists a barrier
// and then the load.
TEST_F(IRSubjectMemory, barriersComeOnlyInTheMemoryOrderedModeAndSpareTheStack) {
  struct Case {
    std::int32_t mode;
    bool syncOnStack;
    bool stack;
    bool load;
    std::uint32_t barrier;  // 0: none
  } cases[] = {
      {0, false, false, false, 0},
      {2, true, false, true, 0},
      {4, false, true, false, 0},
      {4, false, false, false, LightweightSyncDest::TYPE},
      {4, false, true, true, 0},
      {4, false, false, true, InstructionSyncDest::TYPE},
      {4, true, true, false, LightweightSyncDest::TYPE},
      {4, true, true, true, InstructionSyncDest::TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " sync " << c.syncOnStack << " stack " << c.stack
                                      << " load " << c.load);
    // A new graph for each row starts with an empty access list, so the list compared below holds
    // only this row's barrier and access.
    IRTestContext fresh;
    IR* ir = fresh.ir();
    memoryConsistencyMode = c.mode;
    SYNC_ON_STACK_ACCESSES = c.syncOnStack;
    Expression* base = makeLeaf(ir, 0xFFFFFFFF);
    if (c.stack) base->flags |= NodeFlag::REGISTER_READ | NodeFlag::STACK_ADDRESS;
    Expression* address = base;
    std::int32_t displacement = 8;
    // Loads and stores prepare their address through different calls, which is where the two
    // barrier types come from. Both calls take pointers and may rewrite the pair, so the access
    // must be built from the address and displacement they leave behind.
    if (c.load) {
      GEI::createInstructionSyncDestAlt(ir, &address, &displacement);
      GEI::createLoad32Expr(ir, address, displacement, true);
    } else {
      GEI::cropAndSync(ir, &address, &displacement);
      GEI::createStore32Dest(ir, address, displacement, base, true);
    }
    const std::uint32_t access = c.load ? Load32Expr::TYPE : Store32Dest::TYPE;
    std::vector<std::uint32_t> expected;
    if (c.barrier != 0) expected.push_back(c.barrier);
    expected.push_back(access);
    std::vector<std::uint32_t> listed;
    for (std::int32_t i = 0; i < ir->loadStores.count; ++i) listed.push_back(ir->loadStores.items[i]->expressionType);
    EXPECT_EQ(listed, expected) << "the barrier stands before the access";
  }
}

// Sizes are powers of two: 0 is a byte, 2 a word, 3 a doubleword. CONTAINED means that a lies
// wholly within b, as p + 4 to p + 7 lies within the eight bytes from p.
TEST_F(IRSubjectMemory, addressRangesCompareByBaseAndOffset) {
  Expression* p = leaf();
  Expression* q = leaf();
  Expression* p4 = MkI::addImm32(ir(), p, 4);
  Expression* pMinus8 = GEI::createSub32ImmExpr(ir(), p, 8);
  Expression* c100 = MkI::constant32(ir(), 100);
  Expression* c104 = MkI::constant32(ir(), 104);
  // This node is 64 bits wide, while the q under it serves as a plain address. It makes the pair
  // whose address nodes differ in size.
  Expression* wide = GEI::createZeroExtend32To64Expr(ir(), q);
  struct Case {
    Expression* a;
    std::uint32_t sizeA;
    std::int32_t dA;
    Expression* b;
    std::uint32_t sizeB;
    std::int32_t dB;
    int relation;
    // Start of b minus start of a, with immediates and displacements included: a at p + 4 against
    // b at p gives -4, and a at p - 8 + 8 against b at p gives 0.
    std::int32_t offset;
  } cases[] = {
      {p4, 2, 0, p, 3, 0, GEI::CONTAINED, -4},
      {p, 2, 0, p, 2, 4, GEI::DISJOINT, 4},
      {p, 2, 0, p, 2, 3, GEI::MAY_OVERLAP, 3},
      {p, 2, 4, p4, 2, 0, GEI::CONTAINED, 0},
      {pMinus8, 2, 8, p, 2, 0, GEI::CONTAINED, 0},
      {p4, 0, 0, pMinus8, 2, 12, GEI::CONTAINED, 0},
      {c100, 2, 4, c104, 2, 0, GEI::CONTAINED, 0},
      {c100, 0, 0, c104, 2, 0, GEI::DISJOINT, 4},
      {p, 2, 0, q, 2, 0, GEI::MAY_OVERLAP, 0},
      {p, 2, 0, wide, 2, 0, GEI::MAY_OVERLAP, 0},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    std::int32_t offset = 99;
    bool contained = false;
    EXPECT_EQ(GEI::compareAddressRanges(ir(), c.a, c.sizeA, c.dA, c.b, c.sizeB, c.dB, &offset, &contained),
              c.relation);
    EXPECT_EQ(contained, c.relation == GEI::CONTAINED);
    // Unrelated bases have no known distance, so their rows leave the offset unchecked. The row
    // with distance 3 also may overlap, but its bases match and its offset is still compared.
    if (c.relation != GEI::MAY_OVERLAP || c.offset != 0) EXPECT_EQ(offset, c.offset);
  }
  std::int32_t offset = 99;
  // Starting from true shows that the call clears the flag itself and does not merely leave it
  // alone.
  bool contained = true;
  GEI::compareAddressRanges(ir(), p, 2, 0, wide, 2, 0, &offset, &contained);
  EXPECT_EQ(offset, 0) << "address nodes of different sizes cannot be compared";
  EXPECT_FALSE(contained);
}

// The second store must cover each byte of the first, and no load in between may read one of them.
// A word loaded at 4 misses bytes 0 to 3, one loaded at 3 reads the last of them, and one from an
// unrelated base has to be assumed to read them.
TEST_F(IRSubjectMemory, aStoreWhollyOverwrittenByTheNextOneGoes) {
  enum Between { NOTHING, LOAD_AT_4, LOAD_AT_3, UNRELATED_LOAD };
  struct Case {
    const char* name;
    std::uint32_t firstSize;
    std::int32_t firstAt;
    Between between;
    std::uint32_t secondSize;
    bool aliasing;
    bool removed;
  } cases[] = {
      {"word over word", 2, 0, NOTHING, 2, true, true},
      {"word over a byte inside it", 0, 1, NOTHING, 2, true, true},
      {"byte inside a word", 2, 0, NOTHING, 0, true, false},
      {"a disjoint load between", 2, 0, LOAD_AT_4, 2, true, true},
      {"a load of byte 3 between", 2, 0, LOAD_AT_3, 2, true, false},
      {"an unrelated load between", 2, 0, UNRELATED_LOAD, 2, true, false},
      {"aliasing off", 2, 0, NOTHING, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IRTestContext fresh;
    IR* ir = fresh.ir();
    setAliasing(c.aliasing);
    Expression* x = makeLeaf(ir);
    Expression* value = makeLeaf(ir, 0xFF);
    // Both stores write the same value node, so the rows differ in address, size and what stands
    // between, never in the data.
    auto store = [&](std::uint32_t size, std::int32_t at) -> ResultDestination* {
      return size == 2 ? GEI::createStore32Dest(ir, x, at, value, true) : GEI::createStore8Dest(ir, x, at, value, true);
    };
    ResultDestination* first = store(c.firstSize, c.firstAt);
    if (c.between == LOAD_AT_4 || c.between == LOAD_AT_3)
      AbstractOperation::incrementUseCount(GEI::createLoad32Expr(ir, x, c.between == LOAD_AT_4 ? 4 : 3, true));
    if (c.between == UNRELATED_LOAD) GEI::createLoad32Expr(ir, makeLeaf(ir), 0, true);
    store(c.secondSize, 0);
    // The first store is the first memory access of its graph and therefore owns slot 0. Removal
    // empties the slot and does not close the gap.
    EXPECT_EQ(ir->loadStores.items[0] == nullptr, c.removed);
    EXPECT_EQ(first->useCount, c.removed ? 0 : 1);
    EXPECT_EQ(ir->operations.find(first) == nullptr, c.removed) << "a removed store leaves the operation list";
  }
  // The last row left aliasing off. Without this call the two stores to the constant address below
  // would both stay.
  setAliasing(true);
  Expression* constantAddress = MkI::constant32(ir(), 0x1000);
  GEI::createStore32Dest(ir(), constantAddress, 0, leaf(), true);
  GEI::createStore32Dest(ir(), MkI::constant32(ir(), 0x1000), 0, leaf(), true);
  EXPECT_EQ(listedTypes(), (std::vector<std::uint32_t>{0, Store32Dest::TYPE}));
}

TEST_F(IRSubjectMemory, anOutOfRangeStoreIndexIsAnInternalError) {
  Expression* x = leaf();
  ResultDestination* store = GEI::createStore32Dest(ir(), x, 0, leaf(), true);
  // The real index is 0. The next store covers this one completely, so eliminating it has to go
  // through the damaged index.
  store->loadStoreIndex = 7;
  // The statement runs in a child process, so the abort does not end the test run. The pattern
  // contains the numeric type of Store32Dest, and renumbering the expression types means changing
  // it too.
  EXPECT_DEATH(GEI::createStore32Dest(ir(), x, 0, leaf(), true),
               "Store of ExpressionType 168 has LoadStoreArray index 7 outside the array of 1 entries");
}

// Load forwarding, one case per row: what stands between, and what the second access gets.
TEST_F(IRSubjectMemory, loadsTakeTheValueTheTranslationAlreadyHolds) {
  Expression* x = leaf();
  Expression* y = leaf();
  Expression* v = leaf();

  Expression* first = GEI::createLoad32Expr(ir(), x, 8, true);
  EXPECT_EQ(GEI::createLoad32Expr(ir(), x, 8, true), first) << "the same load twice";

  // The signed load comes first, so the unsigned request is met by clearing the upper half of its
  // result, not by a second memory access.
  Expression* signedLoad = GEI::createLoad32SignedExpr(ir(), y, 0, true);
  Expression* zero = GEI::createLoad32Expr(ir(), y, 0, true);
  EXPECT_TRUE(isZeroExtensionOf(zero, signedLoad));

  // The opposite order needs a graph of its own, where the unsigned load is the first one and the
  // signed request extends it.
  IRTestContext second;
  IR* ir2 = second.ir();
  Expression* x2 = makeLeaf(ir2);
  Expression* unsignedLoad = GEI::createLoad32Expr(ir2, x2, 0, true);
  Expression* extended = GEI::createLoad32SignedExpr(ir2, x2, 0, true);
  EXPECT_EQ(extended->expressionType, SignExtend32To64Expr::TYPE);
  EXPECT_EQ(extended->operands[0], unsignedLoad);

  GEI::createStore32Dest(ir(), x, 16, v, true);
  // The store covers bytes 16 to 19 in little-endian order, so the halfword at 18 is the upper
  // half of v: (18 - 16) * 8 gives a shift of 16. The signed load takes the same bits with an
  // arithmetic shift.
  Expression* half = GEI::createLoad16Expr(ir(), x, 18, true);
  EXPECT_EQ(half->expressionType, ShiftRight32ImmExpr::TYPE);
  EXPECT_EQ(half->dataKind, 1u);
  EXPECT_EQ(half->operands[0], v);
  EXPECT_EQ(half->immediates[0], 16u);
  Expression* signedHalf = GEI::createLoad16SignedExpr(ir(), x, 18, true);
  EXPECT_EQ(signedHalf->expressionType, ShiftRightSigned32ImmExpr::TYPE);
  EXPECT_EQ(signedHalf->dataKind, 0u);

  Expression* wide = GEI::createLoad64Expr(ir(), y, 32, true);
  // The word starts four bytes into the doubleword at 32, hence a shift of 4 * 8 = 32.
  Expression* upper = GEI::createLoad32Expr(ir(), y, 36, true);
  EXPECT_EQ(upper->expressionType, ShiftRight64ImmExpr::TYPE);
  EXPECT_EQ(upper->operands[0], wide);
  EXPECT_EQ(upper->immediates[0], 32u);
}

TEST_F(IRSubjectMemory, whatStandsBetweenDecidesWhetherALoadIsForwarded) {
  enum Between { DISJOINT_STORE, OVERLAPPING_STORE, VECTOR_STORE, REVERSED_STORE, BARRIER, DOUBLE_STORE };
  struct Case {
    const char* name;
    Between between;
    bool forwarded;
  } cases[] = {
      {"a disjoint store", DISJOINT_STORE, true},     {"a store that may overlap", OVERLAPPING_STORE, false},
      {"a vector store", VECTOR_STORE, false},       {"a store of the other family", REVERSED_STORE, false},
      {"a rooted barrier", BARRIER, false},          {"a double stored over it", DOUBLE_STORE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IRTestContext fresh;
    IR* ir = fresh.ir();
    Expression* x = makeLeaf(ir);
    // The double case has no earlier load, because it asks whether the stored double itself can
    // serve a later load.
    Expression* first = c.between == DOUBLE_STORE ? nullptr : GEI::createLoad32Expr(ir, x, 0, true);
    switch (c.between) {
      case DISJOINT_STORE:
        GEI::createStore32Dest(ir, x, 4, makeLeaf(ir), true);
        break;
      case OVERLAPPING_STORE:
        // A new leaf as the base has no known relation to x, so the store may have changed the
        // loaded word.
        GEI::createStore32Dest(ir, makeLeaf(ir), 0, makeLeaf(ir), true);
        break;
      case VECTOR_STORE:
        // The store begins 16 bytes past the loaded word and still ends forwarding, whereas the
        // plain word store at 4 does not. Here the kind of store decides, not its address.
        GEI::createStoreVectorDest(ir, x, 16, makeLeaf(ir), true);
        break;
      case REVERSED_STORE:
        GEI::createStore32ByteReversedDest(ir, x, 0, makeLeaf(ir), true);
        break;
      case BARRIER:
        GEI::createLightweightSyncDest(ir);
        break;
      case DOUBLE_STORE: {
        // The leaf is given the data kind and register kind of a floating-point value by hand
        // before it is stored as a double.
        Expression* d = makeLeaf(ir);
        d->dataKind = 4;
        d->setRegisterKind(REGISTER_KIND_FLOAT);
        GEI::createStoreDoubleDest(ir, x, 0, d, true);
        // The single read lies inside the bytes of the stored double, but those bytes are not the
        // value converted to single, so memory has to be read again.
        Expression* single = GEI::createLoadSingleExprAlt(ir, x, 0, true);
        EXPECT_EQ(single->expressionType, LoadSingleExpr::TYPE) << "a new load";
        // This continues the loop over the cases, not the switch. It skips the comparison below,
        // where first would be null.
        continue;
      }
    }
    Expression* again = GEI::createLoad32Expr(ir, x, 0, true);
    EXPECT_EQ(again == first, c.forwarded);
  }
}

// The shift limit is not a simple scale: 0 reuses only the exact load, 1 only the narrower one, 2
// both and 3 neither. With aliasing off, a limit of 2 reuses nothing.
TEST_F(IRSubjectMemory, theShiftLimitAndTheSwitchesBoundForwarding) {
  struct Case {
    std::int32_t maxShifts;
    bool aliasing;
    bool exactReused;
    bool narrowerReused;
  } cases[] = {{2, true, true, true}, {0, true, true, false}, {1, true, false, true}, {3, true, false, false},
               {2, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "max shifts " << c.maxShifts << " aliasing " << c.aliasing);
    generationOptions.loadStoreAliasingMaxShifts = c.maxShifts;
    setAliasing(c.aliasing);
    IRTestContext fresh;
    IR* ir = fresh.ir();
    Expression* x = makeLeaf(ir);
    Expression* word = GEI::createLoad32Expr(ir, x, 0, true);
    EXPECT_EQ(GEI::createLoad32Expr(ir, x, 0, true) == word, c.exactReused);
    // A separate graph leaves the narrow load exactly one earlier access to draw on, whatever the
    // exact repeat did in the first graph.
    IRTestContext other;
    Expression* y = makeLeaf(other.ir());
    Expression* wide = GEI::createLoad32Expr(other.ir(), y, 0, true);
    Expression* narrow = GEI::createLoad16Expr(other.ir(), y, 0, true);
    // Reuse shows as anything other than a genuine halfword load. Type, size and load flag must
    // all match before the node counts as a new memory access.
    EXPECT_EQ(narrow->expressionType != Load16Expr::TYPE || narrow->sizeType != Load16Expr::SIZE ||
                  !narrow->hasFlag(NodeFlag::LOAD),
              c.narrowerReused);
    static_cast<void>(wide);
  }
}

TEST_F(IRSubjectMemory, thePlainAndByteReversedFamiliesNeverMix) {
  Expression* x = leaf();
  Expression* plain = GEI::createLoad32Expr(ir(), x, 0, true);
  Expression* reversed = GEI::createLoad32ByteReversedExpr(ir(), x, 0, true);
  EXPECT_NE(reversed, plain);
  EXPECT_EQ(reversed->expressionType, Load32ByteReversedExpr::TYPE);
  EXPECT_EQ(GEI::createLoad32ByteReversedExpr(ir(), x, 0, true), reversed) << "a reversed load of its own family";
  // The reversed store writes exactly the word loaded next, yet its value is not handed on, since
  // the plain load would need the bytes in the other order.
  GEI::createStore32ByteReversedDest(ir(), x, 8, leaf(), true);
  EXPECT_EQ(GEI::createLoad32Expr(ir(), x, 8, true)->expressionType, Load32Expr::TYPE);
}

TEST_F(IRSubjectMemory, theReversedVectorStoreStoresTheShuffledValue) {
  Expression* address = leaf();
  Expression* value = leaf();
  value->setRegisterKind(REGISTER_KIND_VECTOR);
  ResultDestination* store = GEI::createStoreVectorDestReversed(ir(), address, 16, value, true);
  EXPECT_EQ(store->expressionType, StoreVectorDest::TYPE);
  // Asking for the shuffle of the same value again returns the node the store holds, so the
  // pointers can be compared. The store itself is an ordinary vector store.
  EXPECT_EQ(store->operands[1], GEI::createVectorShuffleExpr(ir(), value));
  EXPECT_EQ(store->immediates[0], 16u);
  EXPECT_EQ(store->useCount, 1);
  // The shuffle is no memory access, so the store takes the first slot.
  EXPECT_EQ(ir()->loadStores.items[0], store);
}

}  // namespace
