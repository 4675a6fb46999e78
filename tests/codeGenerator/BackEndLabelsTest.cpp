/*
 * Checks how code with unresolved targets gets its addresses. Emitters leave empty branch fields
 * or placeholder words and record a relocation with site and label; bindLabel gives the label an
 * address, and S_link then fills the sites and clears the label state. A block is therefore
 * emitted, bound, linked and run in that order, and one that is not linked is dropped with
 * resetLabelState. The tests also cover moving code and patching single words. Code that runs
 * reports through r25, which the glue returns as ECX.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "GoldenSequences.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/Tppc/PowerPCEncoders.h"

using namespace codegentest;

DECLARE_GOLDEN(linked_address_load);
DECLARE_GOLDEN(full_load_0x12345678);

namespace {

// The displacement goes into the low 16 bits, so a patched word can be written as BEQ | 0x7FFC for
// a target 32764 bytes ahead.
constexpr std::uint32_t BEQ = 0x41820000u;  // beq with no displacement yet

class Labels : public BackEndTest {
 protected:
  ~Labels() override { GENERATE_FULL_IMMEDIATES = false; }

  // Turns a word index in the current block into its address.
  TargetAddress at(unsigned word) const { return buffer.startAddress() + 4 * word; }
  // Puts `li r25,77; blr` at byte offset `offset` of the mapping, outside the block.
  TargetAddress plantLanding(std::size_t offset) {
    // The offset counts from the start of the mapping. Callers limit the block with restartBuffer
    // so that it does not run into the landing.
    std::uint32_t* landing = code.words() + offset / 4;
    landing[0] = ppcLi(25, 77);
    landing[1] = ppcBlr();
    // These words are written past the code buffer, and PowerPC does not keep the instruction
    // cache in step with stores, so they are flushed by hand before they can run.
    flushInstructionCache(reinterpret_cast<TargetAddress>(landing), 8);
    return reinterpret_cast<TargetAddress>(landing);
  }
  // cmpw r24,r24 (equal); beq to label; blr: the block of the branch tests.
  std::uint16_t plantTakenBranch() {
    const std::uint16_t label = backEnd.newLabel();
    backEnd.emit(ppcCmpw(0, 24, 24));
    // The relocation is recorded before the bc is emitted, while the current position is still the
    // address of the bc. After the emit it would name the blr.
    backEnd.addConditionalBranchRelocation(backEnd.getCurrentPosition(), label);
    backEnd.emit(ppcBc(12, 2, 0));
    backEnd.emit(ppcBlr());
    return label;
  }
};

TEST_F(Labels, AConditionalBranchIsPatchedInPlaceOrGoesThroughAFarStubAfterTheBlock) {
  struct Case {
    std::int64_t distance;  // from the bc to its target
    bool stub;
  };
  // A bc reaches from -32768 to +32764 bytes in steps of 4. 32764 is the last distance patched in
  // place and 32772 already needs a stub.
  for (const Case& c : {Case{32764, false}, Case{32772, true}, Case{-4, false}}) {
    SCOPED_TRACE(c.distance);
    restartBuffer(CODE_BYTES / 2);
    const std::uint16_t label = plantTakenBranch();
    // The bc is word 1 of the block, so a landing at mapping offset 4 + distance lies exactly that
    // distance from it.
    const TargetAddress target =
        c.distance > 0 ? plantLanding(4 + c.distance) : at(0);  // backwards: the block's own start
    backEnd.bindLabel(label, target);
    // The backward case is checked by its word and not run: the compare is equal on each pass, so
    // the block would loop forever. -4 is 0xFFFC in the low 16 bits.
    if (c.distance < 0) {
      backEnd.S_link(nullptr);
      EXPECT_EQ(emitted()[1], BEQ | 0xFFFCu);
      continue;
    }
    backEnd.S_link(nullptr);
    if (!c.stub) {
      EXPECT_EQ(emitted().size(), 3u);
      EXPECT_EQ(emitted()[1], BEQ | 0x7FFCu);
    } else {
      ASSERT_GT(emitted().size(), 5u);
      // 8 bytes lead from word 1 to word 3, the first word after the blr. The stub jumps through
      // the count register, which holds a full 64-bit address and so has no distance limit.
      EXPECT_EQ(emitted()[1], BEQ | 8u) << "to the stub after the block";
      EXPECT_EQ(emitted()[emitted().size() - 2], ppcMtctr(11));
      EXPECT_EQ(emitted().back(), ppcBctr());
    }
    // Cleared first, so that 77 can come from the landing alone.
    context->registers[REG_ECX] = 0;
    run();
    EXPECT_EQ(context->registers[REG_ECX], 77u) << "the branch reached its target";
  }
}

TEST_F(Labels, AStubOutOfReachFailsTheAttemptAndTheFirstFailureStays) {
  for (std::uint32_t earlier : {0u, 0x00120003u}) {
    SCOPED_TRACE(earlier);
    restartBuffer();
    const std::uint16_t label = plantTakenBranch();
    // The stub would start at word 3 + 8192 = 8195, which is 8194 * 4 = 32776 bytes from the bc at
    // word 1 and past the limit of 32764.
    for (unsigned i = 0; i < 8192; ++i) backEnd.emit(ppcNop());  // the stub would lie 32 KiB on
    backEnd.bindLabel(label, 0x100000000ull);
    GenerationStatus record{earlier, earlier != 0 ? 5 : 0};
    backEnd.S_link(&record);
    // A status that is already nonzero is kept together with its detail; a zero one receives
    // 0x00840001 and detail -1.
    EXPECT_EQ(record.status, earlier != 0 ? earlier : 0x00840001u);
    EXPECT_EQ(record.detail, earlier != 0 ? 5 : -1);
    EXPECT_EQ(emitted()[1], BEQ) << "left unresolved";
    EXPECT_EQ(emitted().size(), 3u + 8192u) << "no stub";
  }
  // Without a record linking goes on all the same.
  restartBuffer();
  plantTakenBranch();
  backEnd.S_link(nullptr);
}

TEST_F(Labels, ALabelKeepsItsFirstBindingAndAnUnboundOneResolvesToZero) {
  const TargetAddress x = 0x123456780, y = 0x987654320;
  backEnd.bindLabel(5, x);
  backEnd.bindLabel(5, y);
  EXPECT_EQ(backEnd.labelAddress(5), x);
  EXPECT_EQ(backEnd.labelAddress(6), 0u);
  // Binding label 5 by number did not move the counter: newLabel still starts at 1.
  EXPECT_EQ(backEnd.newLabel(), 1u) << "labels count from 1";
  EXPECT_EQ(backEnd.newLabel(), 2u);
  backEnd.emit(ppcNop());
  backEnd.bindLabel(2);
  EXPECT_EQ(backEnd.labelAddress(2), at(1)) << "bound at the current position";

  // Address words: the bound label's address, the unbound label's 0.
  std::uint64_t words[2] = {~0ull, ~0ull};
  // The site of an address relocation may be plain memory outside the code buffer. Starting from
  // all ones shows that the unbound label's 0 is really written.
  backEnd.addAddressRelocation(reinterpret_cast<TargetAddress>(&words[0]), 5);
  backEnd.addAddressRelocation(reinterpret_cast<TargetAddress>(&words[1]), 6);
  backEnd.S_link(nullptr);
  EXPECT_EQ(words[0], x);
  EXPECT_EQ(words[1], 0u);
  // Because linking clears the bindings, label addresses have to be read before S_link.
  EXPECT_EQ(backEnd.labelAddress(5), 0u) << "linking resets the labels";
  EXPECT_EQ(backEnd.newLabel(), 1u);
}

TEST_F(Labels, AnOverflowedBlockLinksNothingAndLeavesTheLabelStateEmpty) {
  // 12 bytes hold exactly the cmpw, bc and blr, so whatever follows overflows.
  restartBuffer(12);
  const std::uint16_t label = plantTakenBranch();
  backEnd.plantBranchToLabel(label);  // past the region
  backEnd.plantLoadLabelAddress(5, label);
  backEnd.bindLabel(label, at(0));
  ASSERT_FALSE(backEnd.isOk());
  backEnd.S_link(nullptr);
  EXPECT_EQ(code.words()[1], BEQ) << "not patched";
  // The position keeps counting past the region though nothing is stored there: 3 words, 1 for the
  // branch and 5 for the address load make 9.
  EXPECT_EQ(backEnd.getCurrentPosition(), at(9)) << "no stub, no placeholder written";
  // The state is emptied on failure too, so the next attempt does not inherit labels or
  // relocations.
  EXPECT_EQ(backEnd.labelCounter, 0u);
  EXPECT_EQ(backEnd.labels.size(), 0u);
  EXPECT_TRUE(backEnd.relocations.isEmpty());
}

TEST_F(Labels, AnAddressLoadPlaceholderBecomesTheShortestLoad) {
  for (bool full : {false, true}) {
    GENERATE_FULL_IMMEDIATES = full;
    restartBuffer();
    const std::uint16_t label = backEnd.newLabel();
    backEnd.plantLoadLabelAddress(5, label);
    // Five words are reserved, the length of the longest load, since the address is not known yet.
    // The first carries the register number 5 as its immediate.
    EXPECT_EQ(emitted(), (std::vector<std::uint32_t>{ppcOri(0, 0, 5), ppcNop(), ppcNop(), ppcNop(), ppcNop()}));
    backEnd.bindLabel(label, 0x12345678);
    backEnd.S_link(nullptr);
    EXPECT_EQ(emitted(), full ? GOLDEN(full_load_0x12345678) : GOLDEN(linked_address_load));
  }
  // A block that fills its region exactly stays ok after linking.
  GENERATE_FULL_IMMEDIATES = false;
  // 20 bytes are the five placeholder words. Linking rewrites them in place and must not count
  // that as an overflow.
  restartBuffer(20);
  const std::uint16_t label = backEnd.newLabel();
  backEnd.plantLoadLabelAddress(5, label);
  backEnd.bindLabel(label, 0x12345678);
  backEnd.S_link(nullptr);
  EXPECT_TRUE(backEnd.isOk());
  EXPECT_EQ(emitted(), GOLDEN(linked_address_load));
}

TEST_F(Labels, ABranchToTheNextInstructionAndToALabelRun) {
  backEnd.emit(ppcLi(25, 1));
  backEnd.plantBranchToNextInstruction();
  EXPECT_EQ(emitted().back(), ppcB(0));
  const std::uint16_t skip = backEnd.newLabel();
  backEnd.plantBranchToLabel(skip);
  backEnd.emit(ppcLi(25, 2));
  backEnd.bindLabel(skip);
  backEnd.emit(ppcBlr());
  backEnd.S_link(nullptr);
  // Before linking the word was b 0. Now b 4 goes from word 1 to word 2, and b 8 from word 2 over
  // the second li to the blr, so r25 keeps 1.
  EXPECT_EQ(emitted()[1], ppcB(4));
  EXPECT_EQ(emitted()[2], ppcB(8));
  run();
  EXPECT_EQ(context->registers[REG_ECX], 1u);
}

TEST_F(Labels, MovedCodeTakesItsLabelsRelocationsAndRegionsAlong) {
  // These addresses are just numbers with no memory behind them. The test must end by dropping the
  // relocations, as linking would write to their sites.
  const TargetAddress low = 0x1000, high = 0x2000;
  const std::int64_t delta = 0x500;
  backEnd.bindLabel(1, low - 4);
  backEnd.bindLabel(2, low);
  backEnd.bindLabel(3, high);
  backEnd.bindLabel(4, high + 4);
  backEnd.addBranchRelocation(low, 9);
  backEnd.addBranchRelocation(high - 4, 9);
  backEnd.addBranchRelocation(high, 9);
  backEnd.unreversedRegions.append({low, low + 16});
  backEnd.unreversedRegions.append({high, high + 16});
  // Labels move from low up to and including high, since a label at high can mark the end of the
  // moved code. Sites and regions starting at high belong to what follows and stay. So label 3
  // goes from 0x2000 to 0x2500 while the site at 0x2000 keeps its place.
  backEnd.relocateLabelsInRange(low, high, delta);
  EXPECT_EQ(backEnd.labelAddress(1), low - 4);
  EXPECT_EQ(backEnd.labelAddress(2), low + delta);
  EXPECT_EQ(backEnd.labelAddress(3), high + delta) << "a label at high moves";
  EXPECT_EQ(backEnd.labelAddress(4), high + 4);
  const LiteListNode<BaseLinkTableEntry*>* node = backEnd.relocations.head;
  EXPECT_EQ(node->item->site, low + delta);
  EXPECT_EQ(node->next->item->site, high - 4 + delta);
  EXPECT_EQ(node->next->next->item->site, high) << "a site at high stays";
  EXPECT_EQ(backEnd.unreversedRegions.head->item.start, low + delta);
  EXPECT_EQ(backEnd.unreversedRegions.head->item.end, low + 16 + delta);
  EXPECT_EQ(backEnd.unreversedRegions.tail->item.start, high);
  backEnd.resetLabelState();
  backEnd.unreversedRegions.clear();
}

TEST_F(Labels, PatchUpPatchesOneWordOrPlantsATrampoline) {
  // Type 5: the low half.
  backEnd.emit(ppcLis(5, 0x1234));
  backEnd.patchUp(at(0), BackEnd::PATCH_LOW_HALF, 0xABCD5678);
  // The low 16 bits of 0xABCD5678 replace 0x1234; opcode and register are kept.
  EXPECT_EQ(code.words()[0], ppcLis(5, 0x5678));
  // Type 6: an I-form branch, its AA and LK kept.
  restartBuffer();
  backEnd.emit(ppcBl(0));
  backEnd.patchUp(at(0), BackEnd::PATCH_BRANCH, at(0) - 0x7FFFFC);
  EXPECT_EQ(code.words()[0], ppcBl(-0x7FFFFC));
  // Type 7 within reach: in place.
  restartBuffer();
  backEnd.emit(ppcBcl(12, 2, 0));
  backEnd.patchUp(at(0), BackEnd::PATCH_CONDITIONAL_BRANCH, at(0) + 0x7FFC);
  EXPECT_EQ(code.words()[0], ppcBcl(12, 2, 0x7FFC));
  EXPECT_EQ(emitted().size(), 1u);

  // Type 7 beyond: through a trampoline at the current position, jumped over by the code
  // that runs into it.
  restartBuffer(CODE_BYTES / 2);
  backEnd.emit(ppcCmpw(0, 24, 24));
  backEnd.emit(ppcBc(12, 2, 0));
  backEnd.emit(ppcLi(25, 5));
  const TargetAddress target = plantLanding(CODE_BYTES / 2 + 64);
  GenerationStatus record{0, 0};
  // The trampoline's b becomes word 3 and its load starts at word 4, so the bc at word 1 gets 3 *
  // 4 = 12. The target at CODE_BYTES / 2 + 64 is beyond its own reach.
  backEnd.patchUp(at(1), BackEnd::PATCH_CONDITIONAL_BRANCH, target, &record);
  EXPECT_EQ(code.words()[1], ppcBc(12, 2, 12)) << "to the word after the trampoline's b";
  backEnd.emit(ppcBlr());
  backEnd.S_link(nullptr);
  EXPECT_EQ(record.status, 0u);
  context->registers[REG_ECX] = 0;
  run();
  EXPECT_EQ(context->registers[REG_ECX], 77u);
  // Not taken: the straight-line code jumps over the trampoline.
  restartBuffer(CODE_BYTES / 2);
  backEnd.emit(ppcLi(25, 5));
  // 5 is not 0, so the bc is not taken and control falls into the trampoline's leading b, which
  // must carry it on to the blr with r25 still 5.
  backEnd.emit(ppcCmpwi(0, 25, 0));
  backEnd.emit(ppcBc(12, 2, 0));
  backEnd.patchUp(at(2), BackEnd::PATCH_CONDITIONAL_BRANCH, target);
  backEnd.emit(ppcBlr());
  backEnd.S_link(nullptr);
  run();
  EXPECT_EQ(context->registers[REG_ECX], 5u);

  // A trampoline out of the branch's reach fails the attempt as linking does.
  restartBuffer();
  backEnd.emit(ppcBc(12, 2, 0));
  // As with linking, 8192 nops put the trampoline more than 32764 bytes away. The record still has
  // status 0 from the earlier success, so this failure is stored in it.
  for (unsigned i = 0; i < 8192; ++i) backEnd.emit(ppcNop());
  backEnd.patchUp(at(0), BackEnd::PATCH_CONDITIONAL_BRANCH, 0x100000000ull, &record);
  EXPECT_EQ(record.status, 0x00840001u);
  EXPECT_EQ(record.detail, -1);
  EXPECT_EQ(code.words()[0], ppcBc(12, 2, 0));
  backEnd.resetLabelState();
}

using LabelsDeathTest = Labels;

TEST_F(LabelsDeathTest, UnknownRelocationAndPatchTypesAreInternalErrors) {
  const std::uint16_t label = backEnd.newLabel();
  backEnd.emit(ppcNop());
  // Recording accepts an unknown type; it is S_link that stops on it. EXPECT_DEATH runs the call
  // in a child process, so the relocation is still pending here afterwards and has to be dropped.
  backEnd.addRelocation(at(0), label, 9);
  EXPECT_DEATH(backEnd.S_link(nullptr), "Unhandled relocation type 9");
  backEnd.resetLabelState();
  EXPECT_DEATH(backEnd.patchUp(at(0), static_cast<BackEnd::PatchType>(8), at(0)), "Reached default case\\.");
  // 0x800000 bytes forward is refused, although the displacement field of an I-form branch could
  // hold it, while the backward distance 0x7FFFFC in the test above is accepted.
  EXPECT_DEATH(backEnd.patchUp(at(0), BackEnd::PATCH_BRANCH, at(0) + 0x800000),
               "Reached a section of a function which has not yet been implemented\\.");
}

}  // namespace
