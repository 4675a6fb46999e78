// The generation controller's switch table: its records in order, their kinds and
// compiled-in values, that no source outside the program may change them, and the values
// the edition defaults ship.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <typeinfo>

#include <gtest/gtest.h>

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/TranslatorConfig.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// One expected record of the switch table. The table test and the shipped-defaults test read the
// same rows, so a changed default must be changed here too.
struct SwitchRow {
  const char* name;
  const void* variable;  // null: a word only the table holds
  bool isInteger;
  std::uint32_t compiledIn;
  std::int64_t shipped;  // -2: the edition defaults leave it alone
};

// The 64-bit signed column holds every 32-bit word as well as this marker, so it cannot be
// confused with a real value such as 0xFFFFFFFF.
constexpr std::int64_t UNCHANGED = -2;

// The first test walks this array and the table in step, so the order of the rows is part of what
// is checked. A row with a null variable still has its name, kind and value checked through the
// record's own pointer.
const SwitchRow ROWS[] = {
    {"GROUP_BLOCKS_MAX_MEMBERS", &GROUP_BLOCKS_MAX_MEMBERS, true, 0xFFFFFFFFu, 50},
    {"GROUP_BLOCKS_MAX_NO", &GROUP_BLOCKS_MAX_NO, true, 0xFFFFFFFFu, UNCHANGED},
    {"DEAD_CODE_ELIMINATION_LEVEL", &DEAD_CODE_ELIMINATION_LEVEL, true, 2, 2},
    {"PARTIAL_DEAD_CODE_NCB", &PARTIAL_DEAD_CODE_NCB, true, 1, 1},
    {"PARTIAL_DEAD_CODE_CJ", &PARTIAL_DEAD_CODE_CJ, true, 1, 1},
    {"TRACE_BLOCKS", &TRACE_BLOCKS, false, 0, UNCHANGED},
    {"MIN_EXECCOUNT_BLOCKTRACE", nullptr, true, 10, UNCHANGED},
    {"RUNLOOPSW", nullptr, false, 0, UNCHANGED},
    {"GROUP_BLOCK", &GROUP_BLOCK, false, 1, UNCHANGED},
    {"MAX_GB_CJ_EPILOGUES", &MAX_GB_CJ_EPILOGUES, true, 4096, UNCHANGED},
    {"COLD_SYNC_IN_EPILOGUES", nullptr, false, 0, UNCHANGED},
    {"TRIGGER_THRESHOLD", &TRIGGER_THRESHOLD, true, 45000, 4500},
    {"EXECUTION_THRESHOLD", &EXECUTION_THRESHOLD, true, 1000, 100},
    {"TRANSLATION_THRESHOLD", &TRANSLATION_THRESHOLD, true, 0, 10},
    {"REGCOPY_CODE_MOTION", nullptr, false, 0, UNCHANGED},
    {"BYTESWAP_CODE_MOTION", &BYTESWAP_CODE_MOTION, false, 0, UNCHANGED},
    {"MAX_BYTESWAP_CODE_MOTION", nullptr, true, 0, UNCHANGED},
    {"GROUP_BLOCK_AGGREGATION_POLICY", &GROUP_BLOCK_AGGREGATION_POLICY, true, 2, UNCHANGED},
    {"GROUP_BLOCK_TRIGGER_POLICY", &GROUP_BLOCK_TRIGGER_POLICY, true, 2, UNCHANGED},
    {"LOWER_TRANSLATION_THRESHOLD", &LOWER_TRANSLATION_THRESHOLD, true, 0, UNCHANGED},
    {"VOLATILE_SELF_CHECKING_CODE_SW", &VOLATILE_SELF_CHECKING_CODE_SW, false, 1, UNCHANGED},
    {"SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS", &SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS, true, 20,
     UNCHANGED},
    {"SELF_CHECKING_CODE_ALLOWS_GB", &SELF_CHECKING_CODE_ALLOWS_GB, false, 0, 1},
    {"SELF_CHECKING_CODE_ALLOWS_EB", &SELF_CHECKING_CODE_ALLOWS_EB, false, 0, 0},
    {"SELF_CHECKING_GB_CHECKS_BACKUP", &SELF_CHECKING_GB_CHECKS_BACKUP, false, 1, UNCHANGED},
};

// The flag must match the type behind the pointer, since reading a bool as a 32-bit word would
// take in the bytes beside it. A bool comes back as 0 or 1.
std::uint32_t valueAt(const void* variable, bool isInteger) {
  return isInteger ? *static_cast<const std::uint32_t*>(variable) : *static_cast<const bool*>(variable);
}

const ConfigHandler* handler() { return ConfigHandlerList::handlerOf(CONFIG_HANDLER_GENERATION_CONTROLLER); }

TEST(GenerationControllerSwitches, TheTableHoldsItsRecordsInOrderWithKindsAndCompiledInValues) {
  ASSERT_NE(handler(), nullptr);
  const ConfigSwitchRecord* record = handler()->table;
  for (const SwitchRow& row : ROWS) {
    // A table shorter than the rows ends in a null name, and stopping here keeps the loop from
    // stepping past that terminator.
    ASSERT_NE(record->name, nullptr) << row.name;
    EXPECT_STREQ(record->name, row.name);
    if (row.variable != nullptr) EXPECT_EQ(record->variable, row.variable) << row.name;
    if (row.isInteger) {
      // The functor is dereferenced so that typeid compares the object's dynamic class, not the
      // pointer type.
      EXPECT_EQ(typeid(*record->functor), typeid(ConfigHandler::IntConfigSwitchFunctor)) << row.name;
    } else {
      EXPECT_EQ(typeid(*record->functor), typeid(ConfigHandler::BoolConfigSwitchFunctor)) << row.name;
    }
    EXPECT_EQ(record->sourcesMask, CONFIG_FROM_NOWHERE) << row.name;
    // Holds only while nothing earlier in this process has left a switch changed.
    EXPECT_EQ(valueAt(record->variable, row.isInteger), row.compiledIn) << row.name;
    ++record;
  }
  EXPECT_EQ(record->name, nullptr) << "no record beyond the table's";
  // The back end reads MAX_GB_CJ_EPILOGUES but no longer registers it.
  EXPECT_EQ(ConfigHandlerList::handlerOf(CONFIG_HANDLER_BACK_END)->find("MAX_GB_CJ_EPILOGUES"), nullptr);
}

TEST(GenerationControllerSwitches, NeitherTheFileNorTheEnvironmentChangesThem) {
  for (int source : {CONFIG_SOURCE_FILE, CONFIG_SOURCE_ENVIRONMENT, CONFIG_SOURCE_ENVIRONMENT_AGAIN}) {
    for (const ConfigSwitchRecord* record = handler()->table; record->name != nullptr; ++record) {
      // The kind comes from the record's functor rather than from ROWS, so the loop covers
      // whatever the table holds.
      const bool isInteger = typeid(*record->functor) == typeid(ConfigHandler::IntConfigSwitchFunctor);
      const std::uint32_t before = valueAt(record->variable, isInteger);
      // The offered value must differ from the present one, or an accepted write would go unseen.
      // No integer switch is compiled in as 77; a bool at 1 is offered "N" and one at 0 "Y".
      const char* other = isInteger ? "77" : (before != 0 ? "N" : "Y");
      // The name still counts as handled although the value stays, so a refused source is not
      // reported like an unknown switch.
      EXPECT_EQ(handler()->set(record->name, other, source), CONFIG_HANDLED) << record->name;
      EXPECT_EQ(valueAt(record->variable, isInteger), before) << record->name << " from source " << source;
    }
  }
}

// The shipped values are taken in a child, so that this process keeps the compiled-in ones.
TEST(GenerationControllerSwitches, TheEditionDefaultsShipTheirValues) {
  // The child must exit with 0 and leave stderr empty, which is what the pattern demands.
  EXPECT_EXIT(
      {
        translatorConfig = new TranslatorConfig;
        applyShippedDefaults();
        for (const SwitchRow& row : ROWS) {
          const std::uint32_t now = valueAt(handler()->find(row.name)->variable, row.isInteger);
          // TRIGGER_THRESHOLD, for example, must go from 45000 to 4500, while TRACE_BLOCKS must
          // keep its compiled-in 0.
          const std::uint32_t wanted = row.shipped == UNCHANGED ? row.compiledIn : static_cast<std::uint32_t>(row.shipped);
          // A failed expectation inside the child would not reach the parent, so a mismatch is
          // printed and breaks the empty-output pattern instead.
          if (now != wanted) std::fprintf(stderr, "%s is %u, not %u\n", row.name, now, wanted);
        }
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
