/*
 * Walks the switch table record by record against a hand-written list, then feeds name lists to
 * INTERPRET_ONLY_CUSTOM and watches the global INTERPRET_ONLY. The first test reads the live
 * variables through each record's functor, so a switch left changed earlier in the same process
 * would show up as a wrong default. The second goes through translatorConfig->set, with the
 * program path deciding which pairs apply.
 */
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FrontFixture.h"
#include "translationController/common/TranslationControllerSwitches.h"

namespace {

struct ExpectedRecord {
  const char* name;
  const char* kind;   // the functor's kind letter, or "list"
  const char* value;  // the compiled-in default as the functor shows it
  std::uint64_t mask;
};

TEST(TranslationControllerSwitches, TableOrderKindsDefaultsAndSources) {
  // This default depends on the page size, so it is computed at run time: with 4096-byte pages,
  // 0x80000 + 0x2000 + 0x200000 gives "0x282000". The string must outlive the expected array,
  // which keeps its c_str() pointer.
  const std::string perThread = "0x" + [] {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", 0x80000 + 2 * sysconf(_SC_PAGESIZE) + 0x200000);
    return std::string(text);
  }();
  const ExpectedRecord expected[] = {
      {"FAST_EXIT", "B", "y", 0},
      {"TEMPLATE_TRANSLATE", "B", "n", 0},
      {"INTERPRET_ONLY", "B", "n", 0},
      {"INTERPRET_ONLY_CUSTOM", "list", "UNSUPPORTED", 0},
      {"INTERPRET_RANGE_START", "I", "0x0", 0},
      {"INTERPRET_RANGE_END", "I", "0x0", 0},
      {"TRANSLATE_RANGE_START", "I", "0x0", 0},
      {"TRANSLATE_RANGE_END", "I", "0x0", 0},
      {"JXD_HINTS", "B", "n", 0},
      {"MEMORY_CONSISTENCY_MODE", "I", "0x0", 0},
      {"DYNAMIC_MEMORY_CONSISTENCY", "B", "n", 0},
      {"THREADS_ALLOWED_IN_AFFINITY_MODE", "I", "0x3", 0},
      {"ALLOW_EXCLUSIVE_MODE", "B", "n", 0},
      {"NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS", "I", "0x5f5e100", 0},
      {"SYNC_ON_STACK_ACCESSES", "B", "y", 0},
      {"NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE", "I", "0x400", 0},
      {"MEMORY_MONITOR_TRIGGER_RATIO", "I", "0x0", CONFIG_FROM_FILE},
      {"MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD", "I", perThread.c_str(), 0},
      {"MEMORY_MONITOR_FIXED_OVERHEAD", "I", "0x1400000", 0},
      {"MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES", "I", "0xa", 0},
      {"NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING", "I", "0x2710", 0},
  };
  const ConfigSwitchRecord* record = translationControllerSwitches;
  for (const ExpectedRecord& e : expected) {
    // A fatal check, because a table shorter than the list would otherwise be read past its
    // terminator.
    ASSERT_NE(record->name, nullptr) << e.name;
    EXPECT_STREQ(record->name, e.name);
    EXPECT_EQ(record->sourcesMask, e.mask) << e.name;
    // The caller owns the setting that toString returns, so each pass frees its own.
    std::unique_ptr<ConfigHandler::ConfigSwitchSetting> shown(
        record->functor->toString(record->name, record->variable));
    if (std::string(e.kind) == "list") {
      EXPECT_NE(dynamic_cast<InterpretOnlyCustomFunctor*>(record->functor), nullptr);
      EXPECT_STREQ(shown->kind, "M");
    } else {
      EXPECT_STREQ(shown->kind, e.kind) << e.name;
    }
    EXPECT_STREQ(shown->value, e.value) << e.name;
    ++record;
  }
  // After the loop, record is one past the last expected entry, so a switch appended to the table
  // fails here until it is listed above.
  EXPECT_EQ(record->name, nullptr);
  EXPECT_EQ(record->variable, nullptr);
  EXPECT_EQ(record->functor, &ConfigHandler::nullFunctor);
  EXPECT_EQ(record->sourcesMask, 0u);
  // Sixty-four-bit switches have the 64-bit parser.
  EXPECT_EQ(translationControllerSwitches[17].functor, &ConfigHandler::int64Functor);
  EXPECT_EQ(translationControllerSwitches[0].functor, &ConfigHandler::boolFunctor);
  EXPECT_EQ(translationControllerSwitches[4].functor, &ConfigHandler::intFunctor);
}

using InterpretOnlyCustom = FrontFixture;

TEST_F(InterpretOnlyCustom, MatchingPairsSetInterpretOnlyLaterOnesWin) {
  // The pattern may be any part of the path: "bin/l" matches /usr/bin/ls. In "ls=N,usr=Y" both
  // match and the later Y leaves true. Without a match, the prior value stays.
  struct Case {
    bool before;
    const char* list;
    bool after;
  } cases[] = {
      {true, "ls=N", false},       {true, "bin/l=N,zzz=Y", false},   {false, "usr=Y,ls=N", false},
      {false, "ls=N,usr=Y", true}, {true, "zzz=N,other=N", true},    {true, "ls=", true},
      {true, "ls", true},          {false, "/usr/bin/ls=yes", true},
  };
  char path[] = "/usr/bin/ls";
  translatorConfig->programPath = path;
  for (const Case& c : cases) {
    // INTERPRET_ONLY is global, so each case sets its own start value rather than inheriting the
    // previous result.
    INTERPRET_ONLY = c.before;
    EXPECT_TRUE(translatorConfig->set("INTERPRET_ONLY_CUSTOM", c.list, CONFIG_SOURCE_DEFAULTS));
    EXPECT_EQ(INTERPRET_ONLY, c.after) << c.list;
  }
  // Only the shipped defaults may set it.
  INTERPRET_ONLY = true;
  // The call still returns true for a file source; only the unchanged INTERPRET_ONLY shows that
  // the list had no effect.
  EXPECT_TRUE(translatorConfig->set("INTERPRET_ONLY_CUSTOM", "ls=N", CONFIG_SOURCE_FILE));
  EXPECT_TRUE(INTERPRET_ONLY);
}

}  // namespace
