/*
 * Checks the processor switches as the configuration system sees them: the table of records, the
 * effect of setting a switch by name and text, and the queries that read the precision switch. A
 * record ties a name to a global variable, a functor that parses the text and a mask of accepted
 * sources. The variables are shared by the cases in this process, so a case that changes them must
 * leave the compiled-in values behind.
 */
#include <cstring>
#include <typeinfo>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

const ConfigHandler* processorHandler() { return ConfigHandlerList::handlerOf(CONFIG_HANDLER_REGISTER_IDENTITIES); }

// Compares the records in table order, so moving one fails the case just as changing one does. It
// expects the variables to be still at their compiled-in values.
TEST(ProcessorSwitchesTest, TableHoldsTheSixRecords) {
  const struct {
    const char* name;
    void* variable;
    const std::type_info& kind;
    std::uint64_t mask;
    std::uint32_t compiledIn;
  } expected[] = {
      {"X87_PRECISION_TYPE", &X87_PRECISION_TYPE, typeid(ConfigHandler::EnumConfigSwitchFunctor), 3, 0},
      {"X87_FILD_MODE", &X87_FILD_MODE, typeid(ConfigHandler::IntConfigSwitchFunctor), 0, 0},
      {"X87_80BIT_CONST_TO_DOUBLE_MODE", &X87_80BIT_CONST_TO_DOUBLE_MODE,
       typeid(ConfigHandler::EnumConfigSwitchFunctor), 0, 0},
      {"MMX_ENABLED", &MMX_ENABLED, typeid(ConfigHandler::BoolConfigSwitchFunctor), 0, 1},
      {"SSE_ENABLED", &SSE_ENABLED, typeid(ConfigHandler::BoolConfigSwitchFunctor), 1, 1},
      {"SSE2_ENABLED", &SSE2_ENABLED, typeid(ConfigHandler::BoolConfigSwitchFunctor), 1, 1},
  };
  const ConfigHandler* handler = processorHandler();
  ASSERT_NE(handler, nullptr);
  const ConfigSwitchRecord* record = handler->table;
  for (const auto& e : expected) {
    ASSERT_NE(record->name, nullptr);
    EXPECT_STREQ(record->name, e.name);
    EXPECT_EQ(record->variable, e.variable) << e.name;
    // Dereferencing the functor lets typeid report its dynamic class, which tells how the text
    // will be parsed.
    EXPECT_EQ(typeid(*record->functor), e.kind) << e.name;
    EXPECT_EQ(record->sourcesMask, e.mask) << e.name;
    // The record holds an untyped pointer, so the functor's class decides the width of the read;
    // reading four bytes from a bool would run past it.
    std::uint32_t value = e.kind == typeid(ConfigHandler::BoolConfigSwitchFunctor)
                              ? *static_cast<bool*>(record->variable)
                              : *static_cast<std::uint32_t*>(record->variable);
    EXPECT_EQ(value, e.compiledIn) << e.name;
    ++record;
  }
  // A null name ends the table, so this also proves that there is no seventh record.
  EXPECT_EQ(record->name, nullptr);
}

// The rows build on each other. 80BIT from ENVIRONMENT_AGAIN is refused and leaves the 0 set by
// the row before, and EXACT from the file leaves the 2 set by EXPONENT. A refused source still
// returns CONFIG_HANDLED, so only the variable shows the difference.
TEST(ProcessorSwitchesTest, EnumerationsAndSourcesFollowTheTable) {
  const ConfigHandler* handler = processorHandler();
  ASSERT_NE(handler, nullptr);
  const struct {
    const char* name;
    const char* text;
    int source;
    std::uint32_t* variable;
    std::uint32_t expected;
  } cases[] = {
      {"X87_PRECISION_TYPE", "80BIT", CONFIG_SOURCE_FILE, &X87_PRECISION_TYPE, 1},
      {"X87_PRECISION_TYPE", "64BIT_PLUS", CONFIG_SOURCE_ENVIRONMENT, &X87_PRECISION_TYPE, 2},
      {"X87_PRECISION_TYPE", "64BIT", CONFIG_SOURCE_FILE, &X87_PRECISION_TYPE, 0},
      {"X87_PRECISION_TYPE", "80BIT", CONFIG_SOURCE_ENVIRONMENT_AGAIN, &X87_PRECISION_TYPE, 0},
      {"X87_80BIT_CONST_TO_DOUBLE_MODE", "EXPONENT", CONFIG_SOURCE_DEFAULTS, &X87_80BIT_CONST_TO_DOUBLE_MODE, 2},
      {"X87_80BIT_CONST_TO_DOUBLE_MODE", "EXACT", CONFIG_SOURCE_FILE, &X87_80BIT_CONST_TO_DOUBLE_MODE, 2},
      {"X87_80BIT_CONST_TO_DOUBLE_MODE", "OFF", CONFIG_SOURCE_DEFAULTS, &X87_80BIT_CONST_TO_DOUBLE_MODE, 0},
      {"X87_FILD_MODE", "1", CONFIG_SOURCE_FILE, &X87_FILD_MODE, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handler->set(c.name, c.text, c.source), CONFIG_HANDLED) << c.name << "=" << c.text;
    EXPECT_EQ(*c.variable, c.expected) << c.name << "=" << c.text << " from " << c.source;
  }
  // The mask of SSE_ENABLED is 1, which accepts the file but not the environment; the first call
  // therefore changes nothing.
  EXPECT_EQ(handler->set("SSE_ENABLED", "n", CONFIG_SOURCE_ENVIRONMENT), CONFIG_HANDLED);
  EXPECT_TRUE(SSE_ENABLED);
  EXPECT_EQ(handler->set("SSE_ENABLED", "n", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_FALSE(SSE_ENABLED);
  SSE_ENABLED = true;
}

// Value 1 answers yes to the 80-bit query only, 2 to the 64-bit-plus query only, and 0 to neither.
TEST(ProcessorSwitchesTest, PrecisionQueriesReadTheLowTwoBits) {
  const std::uint32_t saved = X87_PRECISION_TYPE;
  const struct {
    std::uint32_t value;
    bool is80Bit;
    bool is64BitPlus;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}};
  for (const auto& c : cases) {
    X87_PRECISION_TYPE = c.value;
    EXPECT_EQ(isX87Precision80Bit(), c.is80Bit) << c.value;
    EXPECT_EQ(isX87Precision64BitPlus(), c.is64BitPlus) << c.value;
  }
  X87_PRECISION_TYPE = saved;
}

}  // namespace
