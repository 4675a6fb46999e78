// The front end's switch table: its records, their compiled-in values, and that no source
// may change them.
#include <typeinfo>

#include <gtest/gtest.h>

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// One expected entry of the switch table, checked against the handler's own record.
struct SwitchRow {
  const char* name;
  void* variable;
  // Tells which type the untyped pointer is cast back to: std::uint32_t if set, otherwise bool.
  bool isInteger;
  std::uint32_t compiledIn;
};

// Must keep the order of the handler's table, because the first test walks both in step.
const SwitchRow ROWS[] = {
    {"FE_OPT_FLAGS", &FE_OPT_FLAGS, false, 0},
    {"FE_OPT_REGS", &FE_OPT_REGS, false, 0},
    {"FE_EXTENDED_BLOCK", &FE_EXTENDED_BLOCK, false, 0},
    {"FE_X87_FAST_STSW", &FE_X87_FAST_STSW, false, 0},
    {"FE_X87_CONVERSION_WARN", &FE_X87_CONVERSION_WARN, false, 0},
    {"FE_ENABLE_SEGMENT_LIMIT_CHECKING", &FE_ENABLE_SEGMENT_LIMIT_CHECKING, false, 0},
    {"X87_FAST_FSTSW", &X87_FAST_FSTSW, false, 1},
    {"X87_LAZY_FSTSW_AX", &X87_LAZY_FSTSW_AX, false, 0},
    {"FE_ENABLE_LEAVE_STATE_FALLBACK", &FE_ENABLE_LEAVE_STATE_FALLBACK, false, 0},
    {"FE_INT_DIVS_IN_SUBSTITUTES", &FE_INT_DIVS_IN_SUBSTITUTES, false, 0},
    {"FE_INT_DIVS_IN_OWN_BLOCK", &FE_INT_DIVS_IN_OWN_BLOCK, false, 0},
    {"OPTIMISE_ADDRESS_CROPPING", &OPTIMISE_ADDRESS_CROPPING, false, 1},
    {"ADDRESS_CROPPING_TRAP_PAGE_SIZE", &ADDRESS_CROPPING_TRAP_PAGE_SIZE, true, 65536},
    {"FE_80BIT_IR", &FE_80BIT_IR, false, 0},
};

// Reads through the variable's real type; reading a bool as four bytes would take in its
// neighbours.
std::uint32_t valueOf(const SwitchRow& row) {
  return row.isInteger ? *static_cast<std::uint32_t*>(row.variable) : *static_cast<bool*>(row.variable);
}

TEST(FrontEndSwitches, TheTableHoldsTheFourteenSwitchesWithTheirCompiledInValues) {
  const ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_IR_FRONT_END);
  ASSERT_NE(handler, nullptr);
  const ConfigSwitchRecord* record = handler->table;
  for (const SwitchRow& row : ROWS) {
    // Stops at the end mark if the table is shorter than the rows, before the record's other
    // fields are used.
    ASSERT_NE(record->name, nullptr) << row.name;
    EXPECT_STREQ(record->name, row.name);
    EXPECT_EQ(record->variable, row.variable) << row.name;
    if (row.isInteger) {
      EXPECT_EQ(typeid(*record->functor), typeid(ConfigHandler::IntConfigSwitchFunctor)) << row.name;
    } else {
      EXPECT_EQ(typeid(*record->functor), typeid(ConfigHandler::BoolConfigSwitchFunctor)) << row.name;
    }
    EXPECT_EQ(record->sourcesMask, CONFIG_FROM_NOWHERE) << row.name;
    EXPECT_EQ(valueOf(row), row.compiledIn) << row.name;
    ++record;
  }
  // After the last row the record must be the nameless end mark, so an added fifteenth switch
  // fails here.
  EXPECT_EQ(record->name, nullptr);
}

TEST(FrontEndSwitches, NeitherTheFileNorTheEnvironmentChangesThem) {
  const ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_IR_FRONT_END);
  ASSERT_NE(handler, nullptr);
  for (int source : {CONFIG_SOURCE_FILE, CONFIG_SOURCE_ENVIRONMENT, CONFIG_SOURCE_ENVIRONMENT_AGAIN}) {
    for (const SwitchRow& row : ROWS) {
      const std::uint32_t before = valueOf(row);
      // Always differs from the present value (4096 against 65536, or the opposite letter);
      // offering the same value would prove nothing.
      const char* other = row.isInteger ? "4096" : (before != 0 ? "N" : "Y");
      // The handler still answers that it handled the name, so a refused source shows only in the
      // unchanged variable checked next.
      EXPECT_EQ(handler->set(row.name, other, source), CONFIG_HANDLED) << row.name << " from source " << source;
      EXPECT_EQ(valueOf(row), before) << row.name << " from source " << source;
    }
  }
}

}  // namespace
