/*
 * Exercises how a setting travels from a name and a text to the switch behind it: directly through
 * translatorConfig->set, from environment entries, or from a named config file. The handlers sit
 * in ConfigHandlerList, a registry that outlives a single test, so a test that registers its own
 * handler puts the earlier one back before its own goes away. One fixture fills the consulted
 * places with recording handlers and reads order from a log; the other tests mostly check the real
 * switches and the front's recorded NAME=value list.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrontFixture.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

using Strings = std::vector<std::string>;

// Records which handler a set or a release reached.
class OwnerRecorder : public ConfigHandler::ConfigSwitchFunctor {
 public:
  // The variable is the int holding the owner's number, so a log entry such as "set 12" tells
  // which handler's record was reached. Name and value are ignored.
  ConfigHandleResult set(const char*, void* variable) override {
    log->push_back("set " + std::to_string(*static_cast<int*>(variable)));
    return CONFIG_HANDLED;
  }
  ConfigHandler::ConfigSwitchSetting* toString(const char*, void*) override { return nullptr; }
  void release(void* variable) override { log->push_back("release " + std::to_string(*static_cast<int*>(variable))); }
  // Must point at a log before the first set or release; ThirteenHandlers::SetUp does this before
  // it registers a handler.
  Strings* log = nullptr;
};

// Puts thirteen test handlers in the consulted places (and back afterwards). Handler k
// knows "EVERYWHERE", "ONLY_<k>", and handler 4 "REJECTS".
class ThirteenHandlers : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    recorder.log = &log;
    for (int k = 0; k < CONFIG_CONSULTED_HANDLER_COUNT; ++k) {
      owners[k] = k;
      names[k] = "ONLY_" + std::to_string(k);
      tables[k][0] = {"EVERYWHERE", &owners[k], &recorder, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT};
      // The name's text lives in a fixture member assigned just above, so it stays valid for as
      // long as the handler exists.
      tables[k][1] = {names[k].c_str(), &owners[k], &recorder, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT};
      // Handler 4 gets a known name whose functor logs nothing; the others get "-" as a filler, so
      // that all tables have three records and an end mark.
      tables[k][2] = {k == 4 ? "REJECTS" : "-", nullptr, &ConfigHandler::nullFunctor, CONFIG_FROM_FILE};
      tables[k][3] = CONFIG_TABLE_END;
      handlers[k] = new ConfigHandler(tables[k]);
      // Registering returns the handler that held the place, which TearDown needs to restore it.
      previous[k] = ConfigHandlerList::registerHandler(static_cast<ConfigHandlerOwner>(k), handlers[k]);
    }
  }
  void TearDown() override {
    for (int k = 0; k < CONFIG_CONSULTED_HANDLER_COUNT; ++k) {
      // The old handler goes back before the test's own is deleted, so the list does not keep a
      // pointer to a deleted handler.
      ConfigHandlerList::registerHandler(static_cast<ConfigHandlerOwner>(k), previous[k]);
      delete handlers[k];
    }
    FrontFixture::TearDown();
  }

  OwnerRecorder recorder;
  Strings log;
  int owners[CONFIG_CONSULTED_HANDLER_COUNT];
  std::string names[CONFIG_CONSULTED_HANDLER_COUNT];
  ConfigSwitchRecord tables[CONFIG_CONSULTED_HANDLER_COUNT][4];
  ConfigHandler* handlers[CONFIG_CONSULTED_HANDLER_COUNT];
  ConfigHandler* previous[CONFIG_CONSULTED_HANDLER_COUNT];
};

TEST_F(ThirteenHandlers, SetAsksTheHandlersInOrderAndStopsAtTheFirstThatKnows) {
  EXPECT_TRUE(translatorConfig->set("EVERYWHERE", "v", CONFIG_SOURCE_FILE));
  EXPECT_TRUE(translatorConfig->set("ONLY_12", "v", CONFIG_SOURCE_FILE));
  EXPECT_TRUE(translatorConfig->set("ONLY_7", "v", CONFIG_SOURCE_DEFAULTS));
  // All the handlers know EVERYWHERE, yet it adds a single entry, from handler 0. ONLY_7 is set
  // from the defaults although its record names just file and environment.
  EXPECT_EQ(log, (Strings{"set 0", "set 12", "set 7"}));
  // Known but not allowed from this source, or rejected by the functor: still known.
  EXPECT_TRUE(translatorConfig->set("ONLY_3", "v", CONFIG_SOURCE_ENVIRONMENT_AGAIN));
  EXPECT_TRUE(translatorConfig->set("REJECTS", "v", CONFIG_SOURCE_FILE));
  EXPECT_FALSE(translatorConfig->set("NOBODY", "v", CONFIG_SOURCE_DEFAULTS));
  // Names are compared with their case here; the lower-case name accepted from a config file
  // further down is upper-cased on that path.
  EXPECT_FALSE(translatorConfig->set("only_3", "v", CONFIG_SOURCE_DEFAULTS));
  // Still three entries: the four calls since then changed no variable, whether they answered true
  // or false.
  EXPECT_EQ(log.size(), 3u);

  // A place without a handler is passed over.
  ConfigHandlerList::registerHandler(CONFIG_HANDLER_GENERATION_CONTROLLER, nullptr);
  EXPECT_TRUE(translatorConfig->set("EVERYWHERE", "v", CONFIG_SOURCE_FILE));
  // With place 0 empty, the search goes on to handler 1, which knows the same name.
  EXPECT_EQ(log.back(), "set 1");
  ConfigHandlerList::registerHandler(CONFIG_HANDLER_GENERATION_CONTROLLER, handlers[0]);

  // The place that is registered but not consulted.
  ConfigSwitchRecord cacheTable[] = {{"PTC_ONLY", &owners[0], &recorder, CONFIG_FROM_FILE}, CONFIG_TABLE_END};
  ConfigHandler cacheHandler(cacheTable);
  ConfigHandler* before =
      ConfigHandlerList::registerHandler(CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE, &cacheHandler);
  EXPECT_FALSE(translatorConfig->set("PTC_ONLY", "v", CONFIG_SOURCE_FILE));
  // The cache handler and its table are locals, so the place must be given back before the test
  // returns.
  ConfigHandlerList::registerHandler(CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE, before);
}

TEST_F(ThirteenHandlers, EnvironmentEntriesSetKnownSwitchesAndAreRecorded) {
  // ONLY_5 and ONLY_3 are well formed. The others fail in one way each: unknown name, no prefix,
  // no '=', prefix not at the start, empty name, and a known name whose functor sets nothing.
  Strings environment = {"VEXA_CFG_ONLY_5=env value", "VEXA_CFG_NOBODY=1",  "ONLY_6=1",    "VEXA_CFG_ONLY_7",
                         "VEXA_CFG_ONLY_3=a=b",       "XVEXA_CFG_ONLY_8=1", "VEXA_CFG_=1", "VEXA_CFG_REJECTS="};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  applyEnvironmentSwitches(envp.data());
  EXPECT_EQ(log, (Strings{"set 5", "set 3"}));
  // The value starts after the first '=', so "ONLY_3=a=b" keeps "a=b". REJECTS is recorded without
  // a "set" entry, because recording depends on the name being known.
  EXPECT_EQ(recorded(), (Strings{"ONLY_5=env value", "ONLY_3=a=b", "REJECTS="}));
  EXPECT_EQ(std::string(envp[0]), "VEXA_CFG_ONLY_5=env value");  // entries stay as they are
}

TEST_F(ThirteenHandlers, ReleaseWalksEveryHandlerInOrderAndDeletesTheFront) {
  CommandLine line({"vexa", "-argv0X", "prog"});
  SyntheticStartStack stack({}, {{SyntheticStartStack::AT_ENTRY_TYPE, 1}});
  parseArgs(line.argc(), line.argv(), stack.envp());
  translatorConfig->recordSetting("A", "1");
  releaseTranslatorConfig();
  EXPECT_EQ(translatorConfig, nullptr);
  Strings expected;
  for (int k = 0; k < CONFIG_CONSULTED_HANDLER_COUNT; ++k) {
    // Two entries per handler, since EVERYWHERE and ONLY_<k> both use the recorder with the same
    // variable; the third record has another functor and logs nothing.
    expected.push_back("release " + std::to_string(k));
    expected.push_back("release " + std::to_string(k));
  }
  EXPECT_EQ(log, expected);
}

using Front = FrontFixture;

TEST_F(Front, RecordedSettingsKeepNameEqualsValue) {
  translatorConfig->recordSetting("SHOW_WARNINGS", "Y");
  translatorConfig->recordSetting("LOGFILE_PATH", "");
  EXPECT_EQ(recorded(), (Strings{"SHOW_WARNINGS=Y", "LOGFILE_PATH="}));
}

TEST_F(Front, EnvironmentSetsOnlyWhereTheRecordAllowsButRecordsAnyKnownName) {
  Strings environment = {"VEXA_CFG_FAST_EXIT=N", "VEXA_CFG_MEMORY_MONITOR_TRIGGER_RATIO=5", "VEXA_CFG_UNKNOWN=1"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  applyEnvironmentSwitches(envp.data());
  // Neither switch takes the value in its entry, yet both entries are recorded below; the unknown
  // name leaves no trace.
  EXPECT_TRUE(FAST_EXIT);
  EXPECT_EQ(MEMORY_MONITOR_TRIGGER_RATIO, 0u);
  EXPECT_EQ(recorded(), (Strings{"FAST_EXIT=N", "MEMORY_MONITOR_TRIGGER_RATIO=5"}));
}

TEST_F(Front, DebuggerVariablesLeaveTheEnvironmentWhenTheStubDoesNotFollowForks) {
  struct Case {
    bool stub;
    bool followFork;
    Strings remaining;
  } cases[] = {
      {true, false, {"A=1", "VEXA_GDBX=2", "VEXA_GDB_FOLLOW_FORKS=3", "B=4"}},
      {true, true, {"A=1", "VEXA_GDB=1", "VEXA_GDBX=2", "VEXA_GDB_FOLLOW_FORK=1", "VEXA_GDB_FOLLOW_FORKS=3", "B=4"}},
      {false, false, {"A=1", "VEXA_GDB=1", "VEXA_GDBX=2", "VEXA_GDB_FOLLOW_FORK=1", "VEXA_GDB_FOLLOW_FORKS=3", "B=4"}},
  };
  for (const Case& c : cases) {
    Strings environment = {"A=1", "VEXA_GDB=1", "VEXA_GDBX=2", "VEXA_GDB_FOLLOW_FORK=1", "VEXA_GDB_FOLLOW_FORKS=3",
                           "B=4"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    translatorConfig->environment = envp.data();
    // Counts the entries without the closing null pointer; the call must lower it along with the
    // array.
    translatorConfig->environmentCount = 6;
    ENABLE_GDB_STUB = c.stub;
    GDB_STUB_FOLLOW_FORK = c.followFork;
    applyEnvironmentSwitches(envp.data());
    Strings remaining;
    // Walking to the null pointer shows that the array was closed up in place, with its end moved
    // forward and no gap left.
    for (char** entry = envp.data(); *entry != nullptr; ++entry) remaining.push_back(*entry);
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(translatorConfig->environmentCount, static_cast<int>(c.remaining.size()));
  }
}

// Gives each test a new directory under /tmp and removes it afterwards; write returns the full
// path of the file it made.
class NamedConfigFile : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    char pattern[] = "/tmp/front.XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and is read
    // back afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    std::system(("rm -rf " + directory).c_str());
    FrontFixture::TearDown();
  }
  std::string write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. Writing the same name again replaces the old content.
    std::ofstream(directory + "/" + name) << content;
    return directory + "/" + name;
  }
  std::string directory;
};

TEST_F(NamedConfigFile, SetConfigFileRecordsAnAbsolutePath) {
  write("site.conf", "");
  setConfigFile("/some/absolute/config");
  EXPECT_TRUE(translatorConfig->haveConfigFile);
  EXPECT_STREQ(translatorConfig->configFileName, "/some/absolute/config");

  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  // The relative name is resolved against the working directory at the time of the call, so the
  // stored path still holds after the change back. The leading "./" is dropped.
  setConfigFile("./site.conf");
  ASSERT_EQ(chdir(previous), 0);
  std::free(previous);
  EXPECT_STREQ(translatorConfig->configFileName, (directory + "/site.conf").c_str());

  // The statement runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(setConfigFile("no/such/config"), ::testing::ExitedWithCode(1),
              "An error occured while obtaining the absolute path for the config file\\.");
}

TEST_F(NamedConfigFile, LoadingReadsTheFileAndAppliesItsFixUps) {
  const std::string path = write("config", "MEMORY_MONITOR_TRIGGER_RATIO=7\nFAST_EXIT=N\nUNKNOWN=1\n");
  loadNamedConfigFile(path.c_str());
  // This switch takes its value from a file, whereas the same name in the environment left it at
  // 0.
  EXPECT_EQ(MEMORY_MONITOR_TRIGGER_RATIO, 7u);
  EXPECT_TRUE(FAST_EXIT);
  EXPECT_EQ(recorded(), (Strings{"MEMORY_MONITOR_TRIGGER_RATIO=7", "FAST_EXIT=N"}));
}

TEST_F(NamedConfigFile, AMisspeltEnumerationValueLeavesTheSwitchAsItWas) {
  static const ConfigHandler::EnumEntry precisions[] = {{"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};
  static ConfigHandler::EnumConfigSwitchFunctor precisionFunctor(precisions);
  // Starting at 2 makes both a reset to 0 and a wrong match with 80BIT, which is 1, visible.
  std::int32_t precision = 2;
  ConfigSwitchRecord table[] = {
      {"X87_PRECISION_TYPE", &precision, &precisionFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
      CONFIG_TABLE_END};
  ConfigHandler handler(table);
  ConfigHandler* before = ConfigHandlerList::registerHandler(CONFIG_HANDLER_REGISTER_IDENTITIES, &handler);
  // Values are matched with their case, so "80bit" is not "80BIT"; the entry is recorded as
  // written all the same.
  loadNamedConfigFile(write("config", "X87_PRECISION_TYPE=80bit\n").c_str());
  EXPECT_EQ(precision, 2);
  loadNamedConfigFile(write("config", "x87_precision_type=80BIT\n").c_str());
  EXPECT_EQ(precision, 1);
  // The handler, its table and the variable are locals, so the earlier handler must be back before
  // they go.
  ConfigHandlerList::registerHandler(CONFIG_HANDLER_REGISTER_IDENTITIES, before);
  EXPECT_EQ(recorded(), (Strings{"X87_PRECISION_TYPE=80bit", "X87_PRECISION_TYPE=80BIT"}));
}

TEST_F(Front, ErrorManagerSwitchesFollowTheirSources) {
  for (int source = 0; source < 4; ++source) {
    // Both switches are reset on each pass, or a value set from one source would be taken for the
    // next one's.
    SHOW_WARNINGS = false;
    DEBUG_LEVEL = 0;
    EXPECT_TRUE(translatorConfig->set("SHOW_WARNINGS", "Y", source));
    EXPECT_TRUE(translatorConfig->set("DEBUG_LEVEL", "5", source));
    EXPECT_EQ(SHOW_WARNINGS, source != CONFIG_SOURCE_ENVIRONMENT_AGAIN) << source;
    EXPECT_EQ(DEBUG_LEVEL, source == CONFIG_SOURCE_DEFAULTS ? 5u : 0u) << source;
  }
  EXPECT_TRUE(translatorConfig->set("LOGFILE_PATH", "/tmp/logs", CONFIG_SOURCE_FILE));
  EXPECT_STREQ(LOGFILE_PATH, "/tmp/logs");
  // The name is known, so the call answers true, but the path from the file stays.
  EXPECT_TRUE(translatorConfig->set("LOGFILE_PATH", "/tmp/other", CONFIG_SOURCE_ENVIRONMENT));
  EXPECT_STREQ(LOGFILE_PATH, "/tmp/logs");
  EXPECT_TRUE(translatorConfig->set("DEBUG_FOR", "ALL -3", CONFIG_SOURCE_DEFAULTS));
  // ALL sets the 64 bits and -3 clears bit 3, which leaves 0xFFFFFFFFFFFFFFF7.
  EXPECT_EQ(DEBUG_FOR[0], ~(1ULL << 3));
  // Releasing the values gives the string switches their compiled-in texts back.
  releaseTranslatorConfig();
  // Compares pointers, not texts: the switch must point at the default again, not at a copy of it.
  EXPECT_EQ(LOGFILE_PATH, ErrorManagerSwitchDefaults::logfilePath);
}

TEST_F(Front, TheErrorManagerSeesTheFrontWhileItExists) {
  ASSERT_NE(ErrorManagerLinks::configurationFront, nullptr);
  CommandLine line({"vexa", "-argv0X", "prog", "a"});
  SyntheticStartStack stack({}, {{SyntheticStartStack::AT_ENTRY_TYPE, 1}});
  parseArgs(line.argc(), line.argv(), stack.envp());
  // "-argv0X" makes X the program's argv[0] in place of "prog", so the subject sees two arguments,
  // X and a.
  EXPECT_EQ(ErrorManagerLinks::configurationFront->subjectArgc(), 2);
  EXPECT_STREQ(ErrorManagerLinks::configurationFront->subjectArgv()[0], "X");
  EXPECT_STREQ(ErrorManagerLinks::configurationFront->subjectArgv()[1], "a");
  delete translatorConfig;
  // The global is cleared by hand because delete leaves it pointing at the destroyed object.
  translatorConfig = nullptr;
  EXPECT_EQ(ErrorManagerLinks::configurationFront, nullptr);
}

TEST_F(NamedConfigFile, ErrorContextIsLoggedOnlyWithWarningsShown) {
  const std::string quiet = write("quiet.conf", "LOGFILE_STREAM=2\nbroken\n");
  // The pattern is anchored at both ends and admits no capital O, so a context line beginning "On
  // line" would make it fail.
  EXPECT_EXIT(loadNamedConfigFile(quiet.c_str()), ::testing::ExitedWithCode(1), "^[^O]*syntax error, 'broken'[^O]*$");
  const std::string shown = write("shown.conf", "SHOW_WARNINGS=Y\nLOGFILE_STREAM=2\nbroken\n");
  EXPECT_EXIT(loadNamedConfigFile(shown.c_str()), ::testing::ExitedWithCode(1),
              "On line 3 of " + shown + ",(.|\n)*syntax error, 'broken'");
}

}  // namespace
