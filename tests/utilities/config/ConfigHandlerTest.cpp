/*
 * Checks how ConfigHandler finds a switch by name in one or two record tables, decides from the
 * record's source mask whether the value may be stored, and passes it to the record's functor. The
 * fixture's tables point at its own variables, so each test sets a switch through the handler and
 * then reads the variable. Further tests walk the tables to release every variable, and swap
 * handlers in the process-wide ConfigHandlerList, where the previous entry has to be restored.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// Records every release, in order.
class ReleaseRecorder : public ConfigHandler::ConfigSwitchFunctor {
 public:
  ConfigHandleResult set(const char*, void*) override { return CONFIG_HANDLED; }
  ConfigHandler::ConfigSwitchSetting* toString(const char*, void*) override { return nullptr; }
  // Reads the variable's address as C text, so records using this functor must point at a
  // character array.
  void release(void* variable) override { released.push_back(static_cast<const char*>(variable)); }
  std::vector<std::string> released;
};

struct HandlerFixture : ::testing::Test {
  bool fileOnly = false;
  bool fileAndEnvironment = false;
  bool everySource = false;
  bool defaultsOnly = false;
  std::uint32_t shared = 0;
  std::uint32_t sharedInSecond = 0;
  std::uint32_t secondOnly = 0;

  // SHARED is in both tables with a different variable in each, which shows whose record was used.
  // CONFIG_TABLE_END closes each table, as the handler is given no length.
  ConfigSwitchRecord first[6] = {
      {"FILE_ONLY", &fileOnly, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
      {"FILE_AND_ENVIRONMENT", &fileAndEnvironment, &ConfigHandler::boolFunctor,
       CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
      {"EVERY_SOURCE", &everySource, &ConfigHandler::boolFunctor,
       CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT | CONFIG_FROM_ENVIRONMENT_AGAIN},
      {"DEFAULTS_ONLY", &defaultsOnly, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
      {"SHARED", &shared, &ConfigHandler::intFunctor, CONFIG_FROM_FILE},
      CONFIG_TABLE_END,
  };
  ConfigSwitchRecord second[3] = {
      {"SHARED", &sharedInSecond, &ConfigHandler::intFunctor, CONFIG_FROM_FILE},
      {"SECOND_ONLY", &secondOnly, &ConfigHandler::intFunctor, CONFIG_FROM_FILE},
      CONFIG_TABLE_END,
  };
  // Declared after the tables because members are initialised in declaration order, so the tables
  // are filled before the handler receives them.
  ConfigHandler handler{first, second};
};

TEST_F(HandlerFixture, SearchesTheFirstTableThenTheSecond) {
  EXPECT_EQ(handler.set("SHARED", "5", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_EQ(shared, 5u);
  EXPECT_EQ(sharedInSecond, 0u);
  EXPECT_EQ(handler.set("SECOND_ONLY", "6", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
  EXPECT_EQ(secondOnly, 6u);
  EXPECT_EQ(handler.set("UNKNOWN", "6", CONFIG_SOURCE_DEFAULTS), CONFIG_UNKNOWN);
  EXPECT_EQ(handler.set("shared", "6", CONFIG_SOURCE_DEFAULTS), CONFIG_UNKNOWN);  // names are case-sensitive
  // The name is found here but the functor refuses the text, which gives a different result from
  // an unknown name.
  EXPECT_EQ(handler.set("FILE_ONLY", "maybe", CONFIG_SOURCE_FILE), CONFIG_REJECTED);

  ConfigHandler single(first);
  EXPECT_EQ(single.set("SECOND_ONLY", "1", CONFIG_SOURCE_DEFAULTS), CONFIG_UNKNOWN);
}

TEST_F(HandlerFixture, EachSourceNeedsItsMaskBit) {
  struct Case {
    const char* name;
    bool* variable;
    // Source 0 may set every record, even one marked CONFIG_FROM_NOWHERE. Each mask flag opens one
    // further source: FILE_AND_ENVIRONMENT has two flags, so sources 1 and 2 pass and 3 does not.
    bool allowed[4];  // sources 0..3
  } cases[] = {
      {"FILE_ONLY", &fileOnly, {true, true, false, false}},
      {"FILE_AND_ENVIRONMENT", &fileAndEnvironment, {true, true, true, false}},
      {"EVERY_SOURCE", &everySource, {true, true, true, true}},
      {"DEFAULTS_ONLY", &defaultsOnly, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int source = 0; source < 4; ++source) {
      *c.variable = false;
      // A source that may not set the switch is still "handled", and changes nothing.
      EXPECT_EQ(handler.set(c.name, "Y", source), CONFIG_HANDLED) << c.name << " source " << source;
      EXPECT_EQ(*c.variable, c.allowed[source]) << c.name << " source " << source;
    }
    // A source beyond the known ones is not compared with the mask.
    *c.variable = false;
    // Even DEFAULTS_ONLY, which refuses sources 1 to 3, is changed by source 7.
    EXPECT_EQ(handler.set(c.name, "Y", 7), CONFIG_HANDLED);
    EXPECT_TRUE(*c.variable) << c.name;
  }
}

TEST(ConfigHandlerWalk, ReleasesEveryRecordFirstTableFirst) {
  ReleaseRecorder recorder;
  char a[] = "a", b[] = "b", c[] = "c";
  ConfigSwitchRecord first[] = {{"A", a, &recorder, 0}, {"B", b, &recorder, 0}, CONFIG_TABLE_END};
  ConfigSwitchRecord second[] = {{"C", c, &recorder, 0}, CONFIG_TABLE_END};
  // The walk hands each record's variable to its functor's release and stops at the end record.
  // The mask of 0 in these records plays no part.
  ConfigHandler(first, second).walkTables();
  EXPECT_EQ(recorder.released, (std::vector<std::string>{"a", "b", "c"}));
  recorder.released.clear();
  ConfigHandler(first).walkTables();
  EXPECT_EQ(recorder.released, (std::vector<std::string>{"a", "b"}));
}

TEST(ConfigHandlerWalk, RestoresStringDefaults) {
  static const char compiledIn[] = "/var/opt/brannok-vexa/log";
  static ConfigHandler::StringConfigSwitchFunctor pathFunctor(compiledIn);
  char* path = const_cast<char*>(compiledIn);
  ConfigSwitchRecord table[] = {{"PATH", &path, &pathFunctor, CONFIG_FROM_FILE}, CONFIG_TABLE_END};
  ConfigHandler handler(table);
  handler.set("PATH", "/tmp/logs", CONFIG_SOURCE_FILE);
  EXPECT_STREQ(path, "/tmp/logs");
  handler.walkTables();
  // Compares addresses, not text: the variable must point at the compiled-in array again, not at a
  // copy of it.
  EXPECT_EQ(path, compiledIn);
}

TEST(ConfigHandlerList, PlacesReplaceAndReturnThePrevious) {
  ConfigSwitchRecord empty[] = {CONFIG_TABLE_END};
  ConfigHandler one(empty), two(empty);
  const ConfigHandlerOwner owner = CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE;
  // The list outlives this test while both handlers are locals, so the previous entry is kept and
  // registered again below; otherwise the list would hold a dangling pointer.
  ConfigHandler* before = ConfigHandlerList::registerHandler(owner, &one);
  EXPECT_EQ(ConfigHandlerList::handlerOf(owner), &one);
  EXPECT_EQ(ConfigHandlerList::registerHandler(owner, &two), &one);
  EXPECT_EQ(ConfigHandlerList::handlerOf(owner), &two);
  ConfigHandlerList::registerHandler(owner, before);
  EXPECT_GE(CONFIG_HANDLER_OWNER_COUNT, CONFIG_CONSULTED_HANDLER_COUNT + 1);
  EXPECT_EQ(CONFIG_CONSULTED_HANDLER_COUNT, 13);
}

}  // namespace
