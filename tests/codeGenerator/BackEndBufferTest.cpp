/*
 * Checks the code buffer under the back end and the switches that steer code generation. The
 * buffer tests emit words into a region whose size restartBuffer sets, then compare the memory,
 * the position and the ok flag, or run the code through the glue and look at the context's
 * registers or the block that comes back. The switch tests set values by name and source through a
 * ConfigHandler and look at the global flags. Those flags outlive a test, so the fixture sets them
 * before each test and clears them after it.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "GoldenSequences.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/config/ConfigHandlerList.h"

using namespace codegentest;

DECLARE_GOLDEN(blr);

namespace {

using BackEndBuffer = BackEndTest;

TEST_F(BackEndBuffer, ARegionOfNWordsTakesTheNthAndNotTheNextButPositionsKeepAdvancing) {
  constexpr unsigned n = 5;
  // Seven words are cleared for a region of five, so a store past the region shows up as a nonzero
  // word 5 or 6.
  std::memset(code.words(), 0, 4 * (n + 2));
  restartBuffer(4 * n);
  for (unsigned k = 1; k <= n; ++k) {
    backEnd.emit(0x60000000u + k);
    EXPECT_EQ(backEnd.getCurrentPosition(), buffer.startAddress() + 4 * k);
  }
  EXPECT_TRUE(backEnd.isOk());
  EXPECT_EQ(code.words()[n - 1], 0x60000000u + n);
  backEnd.emit(0x7777u);
  backEnd.emitVector(0x8888u);
  EXPECT_FALSE(backEnd.isOk());
  EXPECT_EQ(code.words()[n], 0u) << "nothing past the region";
  EXPECT_EQ(code.words()[n + 1], 0u);
  EXPECT_EQ(backEnd.getCurrentPosition(), buffer.startAddress() + 4 * (n + 2));

  // Once clear, ok stays clear: moving back inside neither sets it nor moves the position.
  backEnd.setCurrentPosition(buffer.startAddress());
  EXPECT_EQ(backEnd.getCurrentPosition(), buffer.startAddress() + 4 * (n + 2));
  backEnd.emit(0x9999u);
  EXPECT_FALSE(backEnd.isOk());
  EXPECT_EQ(code.words()[0], 0x60000001u);
}

TEST_F(BackEndBuffer, SettingThePositionOutsideTheRegionClearsOk) {
  struct Case {
    const char* what;
    std::int64_t offset;
    bool ok;
  };
  // The region is 64 bytes, 16 words, so offset 60 still has room for a word while 64, just past
  // it, is already refused.
  const Case cases[] = {{"the start", 0, true}, {"the last word", 60, true}, {"the end", 64, false},
                        {"below the start", -4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartBuffer(64);
    backEnd.emit(ppcNop());
    backEnd.setCurrentPosition(buffer.startAddress() + c.offset);
    EXPECT_EQ(backEnd.isOk(), c.ok);
    // A refused move leaves the position after the one nop, at offset 4.
    EXPECT_EQ(backEnd.getCurrentPosition(), buffer.startAddress() + (c.ok ? c.offset : 4));
  }
}

TEST_F(BackEndBuffer, TheThreeReferencesWriteIntoOneBuffer) {
  backEnd.emit(ppcNop());
  backEnd.emitVector(ppcVor(24, 25, 25));
  EXPECT_EQ(backEnd.codeBuffer, &buffer);
  EXPECT_EQ(backEnd.vectorCodeBuffer, &buffer);
  EXPECT_EQ(backEnd.currentSection, &buffer);
  EXPECT_EQ(emitted(), (std::vector<std::uint32_t>{ppcNop(), ppcVor(24, 25, 25)}));
}

TEST_F(BackEndBuffer, EmittedCodeRunsThroughTheGlueWithTheContextsRegisters) {
  context->registers[REG_EAX] = 41;
  context->registers[REG_EDI] = 7;
  // r24 and r31 carry EAX and EDI here: 41 + 1 gives 42, and 7 + 42 gives 49.
  backEnd.emit(ppcAddi(24, 24, 1));
  backEnd.emit(ppcAdd(31, 31, 24));
  backEnd.emit(ppcBlr());
  EXPECT_EQ(run(), entryBlock.get());
  EXPECT_EQ(context->registers[REG_EAX], 42u);
  EXPECT_EQ(context->registers[REG_EDI], 49u);

  restartBuffer();
  backEnd.emit(ppcBlr());
  EXPECT_EQ(emitted(), GOLDEN(blr));
}

TEST_F(BackEndBuffer, TheReturnBlockReturnsToTheGlue) {
  BasicBlock* target = returnBlock();
  std::uint64_t code = reinterpret_cast<std::uint64_t>(target->getTargetCodePtr());
  // lis/ori/sldi/oris/ori r11 := code; mtctr r11; mr r3 := target's address; bctr
  std::uint64_t block = reinterpret_cast<std::uint64_t>(target);
  for (auto [r, value] : {std::pair<int, std::uint64_t>{11, code}, {3, block}}) {
    // The value is built 16 bits at a time from the top. lis sign-extends, but the shift by 32
    // pushes those extra bits out and clears the low half for the next two pieces.
    backEnd.emit(ppcLis(r, static_cast<std::int16_t>(value >> 48)));
    backEnd.emit(ppcOri(r, r, (value >> 32) & 0xFFFF));
    backEnd.emit(ppcRldicr(r, r, 32, 31));
    backEnd.emit(ppcOris(r, r, (value >> 16) & 0xFFFF));
    backEnd.emit(ppcOri(r, r, value & 0xFFFF));
  }
  backEnd.emit(ppcMtctr(11));
  backEnd.emit(ppcBctr());
  EXPECT_EQ(run(), target);
}

// The code generator's switches, set from each source.
class BackEndSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    PRECISE_MODE = false;
    DYNAMIC_PRECISE_EXCEPTIONS = true;
  }
  void TearDown() override {
    PRECISE_MODE = false;
    DYNAMIC_PRECISE_EXCEPTIONS = false;
    GENERATE_FULL_IMMEDIATES = false;
  }
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_BACK_END);
};

TEST_F(BackEndSwitches, ExtraDebugSupportFromStartTakesOnlyTheFirstCharacter) {
  struct Case {
    const char* text;
    ConfigHandleResult result;
    bool precise, dynamic;
  };
  // A rejected text leaves the pair as SetUp made it, precise off and dynamic on, which is also
  // what N gives.
  const Case cases[] = {
      {"yes", CONFIG_HANDLED, true, false}, {"Y", CONFIG_HANDLED, true, false}, {"N", CONFIG_HANDLED, false, true},
      {"no", CONFIG_HANDLED, false, true},  {"1", CONFIG_REJECTED, false, true}, {"", CONFIG_REJECTED, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An accepted yes would otherwise leave PRECISE_MODE on for the next case.
    SetUp();
    EXPECT_EQ(handler->set("EXTRA_DEBUG_SUPPORT_FROM_START", c.text, CONFIG_SOURCE_ENVIRONMENT), c.result);
    EXPECT_EQ(PRECISE_MODE, c.precise);
    EXPECT_EQ(DYNAMIC_PRECISE_EXCEPTIONS, c.dynamic);
  }
  SetUp();
  EXPECT_EQ(handler->set("EXTRA_DEBUG_SUPPORT_FROM_START", "y", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_TRUE(PRECISE_MODE);
  // The setting returned by toString is owned by the test. Its value reads n although PRECISE_MODE
  // is on at this point.
  std::unique_ptr<ConfigHandler::ConfigSwitchSetting> setting(
      handler->find("PRECISE_FROM_START")->functor->toString("PRECISE_FROM_START", nullptr));
  EXPECT_STREQ(setting->name, "PRECISE_FROM_START");
  EXPECT_STREQ(setting->kind, "B");
  EXPECT_STREQ(setting->value, "n");
  EXPECT_EQ(handler->find("PRECISE_FROM_START")->functor, handler->find("EXTRA_DEBUG_SUPPORT_FROM_START")->functor);
}

TEST_F(BackEndSwitches, TheOtherSwitchesTakeNoSource) {
  for (const char* name : {"PRECISE_FROM_START", "PRECISE_MODE", "GENERATE_FULL_IMMEDIATES"}) {
    for (int source : {CONFIG_SOURCE_FILE, CONFIG_SOURCE_ENVIRONMENT}) {
      SCOPED_TRACE(name);
      // The handler reports the switch as handled even though the source is closed to it, so the
      // result alone does not tell whether the value was taken.
      EXPECT_EQ(handler->set(name, "Y", source), CONFIG_HANDLED);
      EXPECT_FALSE(PRECISE_MODE);
      EXPECT_FALSE(GENERATE_FULL_IMMEDIATES);
    }
  }
  // Every record but three is closed to both sources (the file may turn the vector unit off,
  // and either source the SSE alignment trap); the second table is searched too.
  for (ConfigSwitchRecord* table : {handler->table, handler->secondTable}) {
    // Each table ends with a record whose name is null.
    for (ConfigSwitchRecord* record = table; record->name != nullptr; ++record) {
      const bool open = std::strcmp(record->name, "EXTRA_DEBUG_SUPPORT_FROM_START") == 0 ||
                        std::strcmp(record->name, "SSE_ALIGNMENT_TRAP") == 0;
      const bool fromFile = std::strcmp(record->name, "BE_TARSEL_VMX") == 0;
      EXPECT_EQ(record->sourcesMask, open       ? CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT
                                     : fromFile ? CONFIG_FROM_FILE
                                                : CONFIG_FROM_NOWHERE)
          << record->name;
    }
  }
  // The defaults source gets through although the record's mask admits neither file nor
  // environment.
  EXPECT_EQ(handler->set("GENERATE_FULL_IMMEDIATES", "Y", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
  EXPECT_TRUE(GENERATE_FULL_IMMEDIATES);
  EXPECT_NE(handler->find("BE_TARSEL_VMX"), nullptr);
}

}  // namespace
