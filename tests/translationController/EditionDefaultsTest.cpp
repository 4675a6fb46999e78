/*
 * Checks the values that the built-in defaults give to the translator's switches. A table pairs
 * each switch with a function that reads it and the number it should hold; the main test builds
 * the table, spoils every switch in it, applies the defaults and compares row by row. The other
 * tests look at who owns the one string default and at applyEditionDefaults, which must leave the
 * shipped values in force and several further switches untouched. All of them work on globals
 * through the fresh front that the fixture provides.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "FrontFixture.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/LockBackoff.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// One switch: how to read it as a number, and its shipped value.
struct ShippedRow {
  const char* name;
  // Called at comparison time, so a row built before the defaults are applied still reports the
  // value they leave.
  std::function<std::uint64_t()> read;
  std::uint64_t shipped;
};

// Brings switches of different types, bool, signed and unsigned, to one number type so that a
// single table can hold them; true reads as 1. A negative value would turn into a very large
// number, but no shipped value is negative.
template <typename T>
std::function<std::uint64_t()> reader(const T& variable) {
  // Captures the variable by reference, so it has to outlive the row; the switches are globals and
  // do. Capturing a copy would freeze the value at the time the table was built.
  return [&variable] { return static_cast<std::uint64_t>(variable); };
}

// Used for the on and off switches, so that they stand apart in the table from numeric settings
// that happen to be 1 or 0.
const std::uint64_t Y = 1;
const std::uint64_t N = 0;

// The shipped column, in the table's order (SUBJECT_WORLD_ROOT is checked on its own).
std::vector<ShippedRow> shippedRows() {
  // A new row needs a matching line in scramble and a higher count in the test below; without the
  // former it could pass although nothing wrote the switch.
  return {
      {"TRANSLATION_THRESHOLD", reader(TRANSLATION_THRESHOLD), 10},
      {"TRIGGER_THRESHOLD", reader(TRIGGER_THRESHOLD), 4500},
      {"EXECUTION_THRESHOLD", reader(EXECUTION_THRESHOLD), 100},
      {"GROUP_BLOCKS_MAX_MEMBERS", reader(GROUP_BLOCKS_MAX_MEMBERS), 50},
      {"MAX_SUBJECT_INSTRS_PER_BLOCK", reader(MAX_SUBJECT_INSTRS_PER_BLOCK), 200},
      {"FE_EXTENDED_BLOCK", reader(FE_EXTENDED_BLOCK), Y},
      {"FE_OPT_FLAGS", reader(FE_OPT_FLAGS), Y},
      {"FE_OPT_REGS", reader(FE_OPT_REGS), N},
      {"FE_ENABLE_LEAVE_STATE_FALLBACK", reader(FE_ENABLE_LEAVE_STATE_FALLBACK), Y},
      {"FU_PROC_MS_TIMEOUT", reader(FU_PROC_MS_TIMEOUT), 2000},
      {"FE_80BIT_IR", reader(FE_80BIT_IR), Y},
      {"ARMAGEDDON_MODE", reader(armageddonMode), 0},
      {"SINGLE_PARTITION", reader(SINGLE_PARTITION), N},
      {"SELF_CHECKING_CODE_ALLOWS_EB", reader(SELF_CHECKING_CODE_ALLOWS_EB), N},
      {"SELF_CHECKING_CODE_ALLOWS_GB", reader(SELF_CHECKING_CODE_ALLOWS_GB), Y},
      {"SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS", reader(SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS), Y},
      {"IR_MODIFIER_BB", reader(IR_MODIFIER_BB), Y},
      {"IR_MODIFIER_GB", reader(IR_MODIFIER_GB), Y},
      {"FE_X87_FAST_STSW", reader(FE_X87_FAST_STSW), Y},
      {"FE_ENABLE_SEGMENT_LIMIT_CHECKING", reader(FE_ENABLE_SEGMENT_LIMIT_CHECKING), N},
      {"X87_LAZY_FSTSW_AX", reader(X87_LAZY_FSTSW_AX), Y},
      {"ALLOW_SHARED_CACHE_BUILDS", reader(ALLOW_SHARED_CACHE_BUILDS), Y},
      {"ALLOW_SHARED_CACHE_USAGE", reader(ALLOW_SHARED_CACHE_USAGE), Y},
      {"SBC_CACHE_METHOD", reader(SBC_CACHE_METHOD), 3},
      {"LOAD_BLOCKSTORES_IN_ADVANCE", reader(LOAD_BLOCKSTORES_IN_ADVANCE), Y},
      {"MAP_MSC_REGIONS_ON_DEMAND", reader(MAP_MSC_REGIONS_ON_DEMAND), Y},
      {"MAX_VOLATILE_BLOCKSTORE_SIZE", reader(MAX_VOLATILE_BLOCKSTORE_SIZE), 262144000},
      {"DYNAMIC_PRECISE_EXCEPTIONS", reader(DYNAMIC_PRECISE_EXCEPTIONS), Y},
      {"X87_PRECISION_TYPE", reader(X87_PRECISION_TYPE), 1},
      {"X87_FILD_MODE", reader(X87_FILD_MODE), 0},
      {"LOAD_STORE_ALIASING_MAX_SHIFTS", reader(LOAD_STORE_ALIASING_MAX_SHIFTS), 2},
      {"X87_80BIT_CONST_TO_DOUBLE_MODE", reader(X87_80BIT_CONST_TO_DOUBLE_MODE), 2},
      {"DEAD_CODE_ELIMINATION_LEVEL", reader(DEAD_CODE_ELIMINATION_LEVEL), 2},
      {"LOAD_STORE_COMPLEX_ALIASING", reader(LOAD_STORE_COMPLEX_ALIASING), N},
      {"LOAD_STORE_ALIASING_SAL", reader(LOAD_STORE_ALIASING_SAL), N},
      {"PE_CODE_REDUCTION", reader(PE_CODE_REDUCTION), N},
      {"PARTIAL_DEAD_CODE_NCB", reader(PARTIAL_DEAD_CODE_NCB), 1},
      {"PARTIAL_DEAD_CODE_CJ", reader(PARTIAL_DEAD_CODE_CJ), 1},
      {"LOAD_STORE_ALIASING", reader(LOAD_STORE_ALIASING), Y},
      {"LOAD_STORE_ALIASING_LAL", reader(LOAD_STORE_ALIASING_LAL), Y},
      {"LOAD_STORE_ALIASING_LAS", reader(LOAD_STORE_ALIASING_LAS), Y},
      {"LOAD_STORE_ALIASING_SAS", reader(LOAD_STORE_ALIASING_SAS), Y},
      {"NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING", reader(NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING), 1000},
      {"JXD_HINTS", reader(JXD_HINTS), Y},
      {"THREADS_ALLOWED_IN_AFFINITY_MODE", reader(THREADS_ALLOWED_IN_AFFINITY_MODE), 3},
      {"MEMORY_CONSISTENCY_MODE", reader(MEMORY_CONSISTENCY_MODE), 0},
      {"DYNAMIC_MEMORY_CONSISTENCY", reader(DYNAMIC_MEMORY_CONSISTENCY), Y},
      {"ALLOW_EXCLUSIVE_MODE", reader(ALLOW_EXCLUSIVE_MODE), Y},
      {"X86_INTERPRETER_TURBO", reader(X86_INTERPRETER_TURBO), Y},
      {"SYNC_ON_STACK_ACCESSES", reader(SYNC_ON_STACK_ACCESSES), N},
      {"NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS", reader(NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS), 1000},
      {"MERGE_PASSWD_FILES", reader(MERGE_PASSWD_FILES), Y},
  };
}

// Every shipped switch with a value other than its shipped one, so that each row shows a
// write (the rows whose shipped value is the compiled-in one are turned the other way).
void scramble() {
  // Each value must differ from its row in shippedRows. Here 1 stands against a shipped 10, so a
  // default that was never written shows up as 1.
  TRANSLATION_THRESHOLD = 1;
  TRIGGER_THRESHOLD = 1;
  EXECUTION_THRESHOLD = 1;
  GROUP_BLOCKS_MAX_MEMBERS = 1;
  MAX_SUBJECT_INSTRS_PER_BLOCK = 1;
  FE_EXTENDED_BLOCK = false;
  FE_OPT_FLAGS = false;
  // Shipped off, so it starts on, the reverse of its neighbours.
  FE_OPT_REGS = true;
  FE_ENABLE_LEAVE_STATE_FALLBACK = false;
  FU_PROC_MS_TIMEOUT = 1;
  FE_80BIT_IR = false;
  armageddonMode = 1;
  SINGLE_PARTITION = true;
  SELF_CHECKING_CODE_ALLOWS_EB = true;
  SELF_CHECKING_CODE_ALLOWS_GB = false;
  SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS = false;
  IR_MODIFIER_BB = false;
  IR_MODIFIER_GB = false;
  FE_X87_FAST_STSW = false;
  FE_ENABLE_SEGMENT_LIMIT_CHECKING = true;
  X87_LAZY_FSTSW_AX = false;
  ALLOW_SHARED_CACHE_BUILDS = false;
  ALLOW_SHARED_CACHE_USAGE = false;
  SBC_CACHE_METHOD = 1;
  LOAD_BLOCKSTORES_IN_ADVANCE = false;
  MAP_MSC_REGIONS_ON_DEMAND = false;
  MAX_VOLATILE_BLOCKSTORE_SIZE = 1;
  DYNAMIC_PRECISE_EXCEPTIONS = false;
  // The shipped value is 1, so 1 would prove nothing here; 2 is used instead. In the same way
  // MEMORY_CONSISTENCY_MODE, shipped as 0, starts at 1.
  X87_PRECISION_TYPE = 2;
  X87_FILD_MODE = 1;
  LOAD_STORE_ALIASING_MAX_SHIFTS = 1;
  X87_80BIT_CONST_TO_DOUBLE_MODE = 1;
  DEAD_CODE_ELIMINATION_LEVEL = 1;
  LOAD_STORE_COMPLEX_ALIASING = true;
  LOAD_STORE_ALIASING_SAL = true;
  PE_CODE_REDUCTION = true;
  PARTIAL_DEAD_CODE_NCB = 0;
  PARTIAL_DEAD_CODE_CJ = 0;
  LOAD_STORE_ALIASING = false;
  LOAD_STORE_ALIASING_LAL = false;
  LOAD_STORE_ALIASING_LAS = false;
  LOAD_STORE_ALIASING_SAS = false;
  NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 1;
  JXD_HINTS = false;
  THREADS_ALLOWED_IN_AFFINITY_MODE = 1;
  MEMORY_CONSISTENCY_MODE = 1;
  DYNAMIC_MEMORY_CONSISTENCY = false;
  ALLOW_EXCLUSIVE_MODE = false;
  X86_INTERPRETER_TURBO = false;
  SYNC_ON_STACK_ACCESSES = true;
  NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 1;
  MERGE_PASSWD_FILES = false;
}

class EditionDefaults : public FrontFixture {};

TEST_F(EditionDefaults, EveryShippedSwitchGetsItsShippedValue) {
  // Building the rows before the switches are spoiled is harmless, as they hold readers and not
  // values.
  const std::vector<ShippedRow> rows = shippedRows();
  // Guards against a row lost or added unnoticed: the table has 52 rows, and the world root, a
  // string that does not fit the numeric column, makes 53.
  ASSERT_EQ(rows.size() + 1, 53u);  // and SUBJECT_WORLD_ROOT
  scramble();
  // Not in the table or in scramble, so it is set by hand to show that the defaults turn it off.
  partitionSyncMode = true;
  applyShippedDefaults();
  // A mismatch does not stop the loop, so one run names every switch that is wrong.
  for (const ShippedRow& row : rows) EXPECT_EQ(row.read(), row.shipped) << row.name;
  EXPECT_TRUE(isX87Precision80Bit());  // 1 is "80BIT"
  EXPECT_FALSE(isX87Precision64BitPlus());
  EXPECT_STREQ(SUBJECT_WORLD_ROOT, "/i386");
  EXPECT_FALSE(partitionSyncMode);
}

TEST_F(EditionDefaults, TheWorldRootIsTheFrontsOwnCopy) {
  applyShippedDefaults();
  // Set through the front with the unrestricted source although the file may set it
  // only from the file: its string functor owns a copy, which release gives back.
  ASSERT_STREQ(SUBJECT_WORLD_ROOT, "/i386");
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_PROCESS_EMULATION);
  // The handler and the record are asserted, not just expected, because the lines below
  // dereference them.
  ASSERT_NE(handler, nullptr);
  ConfigSwitchRecord* record = handler->find("SUBJECT_WORLD_ROOT");
  ASSERT_NE(record, nullptr);
  // The record must point at the very global the code reads; otherwise the release below would act
  // on some other variable.
  EXPECT_EQ(record->variable, static_cast<void*>(&SUBJECT_WORLD_ROOT));
  // Keeps the address for comparison. The text behind it is not read again, as the second set may
  // have freed it.
  char* copy = SUBJECT_WORLD_ROOT;
  applyShippedDefaults();
  EXPECT_NE(SUBJECT_WORLD_ROOT, copy);  // each set makes its own copy
  record->functor->release(record->variable);
  // After a release the variable holds an empty string and not a null pointer, which this
  // comparison would reject.
  EXPECT_STREQ(SUBJECT_WORLD_ROOT, "");
}

TEST_F(EditionDefaults, InterimSettingsComeAfterTheShippedOnes) {
  // None of these switches is in the shipped table, so the test gives them known values; a
  // defaults row that turned one the other way would show below.
  INTERPRET_ONLY = false;
  GROUP_BLOCK = true;
  MMX_ENABLED = SSE_ENABLED = SSE2_ENABLED = true;
  // Unlike the tests above, this goes through the whole set of defaults, the call that the
  // configuration sequence makes in its first step.
  applyEditionDefaults();
  // The shipped rows ran (these switches are not interim)...
  EXPECT_EQ(TRIGGER_THRESHOLD, 4500);
  EXPECT_TRUE(JXD_HINTS);
  EXPECT_FALSE(INTERPRET_ONLY) << "blocks are translated";
  EXPECT_TRUE(GROUP_BLOCK) << "no interim row turns group blocks off";
  // ... and no interim row overrides them: the daemon's shared caches are the shipped ones.
  EXPECT_EQ(SBC_CACHE_METHOD, 3u);
  // The fully precise mechanism and self-checking group blocks keep their shipped value.
  EXPECT_TRUE(DYNAMIC_PRECISE_EXCEPTIONS);
  EXPECT_TRUE(SELF_CHECKING_CODE_ALLOWS_GB);
  // MMX, SSE and SSE2 are translated: they keep their shipped value.
  EXPECT_TRUE(MMX_ENABLED);
  EXPECT_TRUE(SSE_ENABLED);
  EXPECT_TRUE(SSE2_ENABLED);
}

}  // namespace
