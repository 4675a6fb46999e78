/*
 * Checks the interpreter object that comes with each bench: its starting values, the wiring of its
 * delegate, the decision whether to interpret, and its configuration switches. The delegate holds
 * pointers to the interpreter's own flags, tag and state, so a stop raised through the delegate is
 * read back from the interpreter. Global settings that steer a test are set through Scoped
 * objects, and the x87 precision has to be in place before the bench is built because the tags are
 * checked straight after construction.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

using interpbench::Bench;
using interpbench::Scoped;

namespace {

TEST(InterpreterObject, EveryContextGetsAnInterpreterOfItsOwn) {
  Bench first;
  Bench second;
  ASSERT_NE(first.interpreter, nullptr);
  EXPECT_NE(first.interpreter, second.interpreter);
  EXPECT_EQ(first.interpreter->threadContext, first.context);
  EXPECT_EQ(second.interpreter->threadContext, second.context);
  EXPECT_EQ(first.interpreter->status, 0u);
  EXPECT_EQ(first.interpreter->forceInterpret, 0u);
  EXPECT_EQ(first.interpreter->lastAccess.size, 0u);
}

TEST(InterpreterObject, NewTagsCarryTheConfiguredX87Precision) {
  for (std::uint32_t type : {1u, 2u, 0u}) {
    Scoped<std::uint32_t> precision(&X87_PRECISION_TYPE, type);
    Bench bench;
    // Only type 1 sets bit 7 (0x80) of the tags; types 2 and 0 must both leave the whole tag zero.
    std::uint64_t bit7 = type == 1 ? 0x80 : 0;
    EXPECT_EQ(bench.interpreter->entryTag, bit7) << type;
    EXPECT_EQ(bench.interpreter->runningTag, bit7) << type;
  }
}

TEST(InterpreterObject, DelegateWordsReachTheInterpretersState) {
  Bench bench;
  X86VoskInterpreter* interpreter = bench.interpreter;
  X86VoskInterpreterDelegate& delegate = interpreter->delegate;
  ASSERT_NE(delegate.state, nullptr);
  EXPECT_EQ(delegate.state->registers, bench.context);
  EXPECT_EQ(*delegate.stateHandle, delegate.state);
  // These checks compare addresses, not values: the delegate must point at this interpreter's own
  // fields, or a flag it raises would be lost to whoever reads the interpreter.
  EXPECT_EQ(delegate.tag, &interpreter->runningTag);
  EXPECT_EQ(delegate.threadContext, bench.context);
  EXPECT_EQ(delegate.stopFlag, &interpreter->stopFlag);
  EXPECT_EQ(delegate.endOfBlockFlag, &interpreter->endOfBlockFlag);
  EXPECT_EQ(delegate.codeSegmentBase, &interpreter->codeSegmentBase);
  EXPECT_EQ(delegate.interpreter, static_cast<X86InterpreterCommon*>(interpreter));

  // Stopping in front of an instruction changes no subject state.
  bench.setWord(0, 0x1234);
  bench.setWord(29, 1);
  std::vector<std::uint32_t> before = bench.snapshot();
  // EIP is written after the snapshot was taken, so it gets its own check below.
  delegate.state->eip = 0x8048000;
  delegate.stopBeforeInstruction();
  EXPECT_EQ(interpreter->stopFlag, 1u);
  EXPECT_EQ(bench.snapshot(), before);
  EXPECT_EQ(delegate.state->eip, 0x8048000u);
  // A stop in front of an instruction shows in stopFlag alone; the end-of-block flag stays 0.
  EXPECT_EQ(interpreter->endOfBlockFlag, 0u);
}

TEST(InterpreterObject, ShouldInterpretTruthTable) {
  struct Row {
    bool interpretOnly;
    std::uint8_t force;
    std::uint32_t threshold;
    bool expected;
  };
  // Any one of the three conditions is enough: interpret-only mode, a nonzero force byte, or a
  // nonzero threshold. Only the row with all three off, {false, 0, 0}, expects false, and a
  // threshold of 1 already counts.
  const Row rows[] = {
      {true, 0, 0, true},  {true, 1, 0, true},   {false, 1, 0, true}, {false, 0, 0, false},
      {false, 0, 1, true}, {false, 0, 10, true}, {true, 0, 10, true}, {false, 1, 10, true},
  };
  Bench bench;
  for (const Row& row : rows) {
    Scoped<bool> only(&INTERPRET_ONLY, row.interpretOnly);
    Scoped<std::uint32_t> threshold(&TRANSLATION_THRESHOLD, row.threshold);
    bench.interpreter->forceInterpret = row.force;
    GenericSubjectInterpreter* base = bench.interpreter;
    EXPECT_EQ(base->shouldInterpret(), row.expected)
        << row.interpretOnly << " " << int(row.force) << " " << row.threshold;
  }
}

TEST(InterpreterSwitches, RegisteredWithNoOutsideSource) {
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_INTERPRETER);
  ASSERT_NE(handler, nullptr);
  struct Expected {
    const char* name;
    void* variable;
    ConfigHandler::ConfigSwitchFunctor* functor;
  };
  // Each row ties a name to the address of its global and to the functor for its type. The trigger
  // is the one integer; the other four are booleans.
  const Expected switches[] = {
      {"INTERPRETER_DEBUG", &INTERPRETER_DEBUG, &ConfigHandler::boolFunctor},
      {"INTERPRETER_PRIV_DEBUG", &INTERPRETER_PRIV_DEBUG, &ConfigHandler::boolFunctor},
      {"INTERPRETER_DEBUG_TRIGGER", &INTERPRETER_DEBUG_TRIGGER, &ConfigHandler::intFunctor},
      {"GATHER_PROFILING_DATA", &GATHER_PROFILING_DATA, &ConfigHandler::boolFunctor},
      {"X86_INTERPRETER_TURBO", &X86_INTERPRETER_TURBO, &ConfigHandler::boolFunctor},
  };
  for (const Expected& e : switches) {
    ConfigSwitchRecord* record = handler->find(e.name);
    // Must be an ASSERT, since the record is dereferenced next.
    ASSERT_NE(record, nullptr) << e.name;
    EXPECT_EQ(record->variable, e.variable) << e.name;
    EXPECT_EQ(record->functor, e.functor) << e.name;
    EXPECT_EQ(record->sourcesMask, CONFIG_FROM_NOWHERE) << e.name;
  }
  EXPECT_FALSE(INTERPRETER_DEBUG);
  EXPECT_FALSE(INTERPRETER_PRIV_DEBUG);
  EXPECT_EQ(INTERPRETER_DEBUG_TRIGGER, 0);
  EXPECT_TRUE(GATHER_PROFILING_DATA);
  EXPECT_FALSE(X86_INTERPRETER_TURBO);

  // Neither a configuration-file line nor the environment sets them.
  handler->set("INTERPRETER_DEBUG", "1", static_cast<int>(CONFIG_FROM_FILE));
  handler->set("INTERPRETER_DEBUG", "1", static_cast<int>(CONFIG_FROM_ENVIRONMENT));
  // The switch was false before both calls, so a "1" accepted from either source would show here.
  EXPECT_FALSE(INTERPRETER_DEBUG);
}

}  // namespace
