/*
 * Runs the start-up configuration sequence on a made-up command line, environment, platform and
 * configuration file, then checks the process-wide switches it leaves behind. RecordingSequence
 * notes the name of a step and passes it on to the real one, except for the platform probe and the
 * file search, which it answers itself. The Sequence fixture lays out the words and the
 * environment as a process start stack and hands them to run; a second run within one test needs
 * reset first. The switches are globals that outlive a run, so tests set their starting values
 * themselves. The ConfigurationFixUps tests call two of the fix-ups directly, without a sequence.
 */
#include <libintl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrontFixture.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "fuse/Tppc/HostPlatformProbe.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/ConfigurationSequence.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

using Strings = std::vector<std::string>;

// The sequence with a platform double and a configuration file of the test's choosing;
// every step is recorded.
class RecordingSequence : public ConfigurationSequence {
 public:
  // A name goes in before the real step is called, so the list shows the order in which steps
  // begin.
  Strings steps;
  bool altivec = true;
  bool littleEndian = false;
  std::string configFile;  // empty: no configuration file
  // Runs right after the shipped defaults: a test's own values for switches that no
  // later source may set.
  std::function<void()> afterDefaults;

 protected:
  // The hook runs after the real defaults, so its values replace shipped ones but are still
  // subject to every later step, such as the file or the SSE limit.
  void applyEditionDefaults() override {
    steps.push_back("defaults");
    ConfigurationSequence::applyEditionDefaults();
    if (afterDefaults) afterDefaults();
  }
  // The real probe is not called: the result comes from the two fields, so the tests do not depend
  // on the vector unit or byte order of the machine they run on.
  void probeTargetPlatform(char**) override {
    steps.push_back("probe");
    BE_TARSEL_VMX = altivec;
    littleEndianModeAvailable = littleEndian;
  }
  void findConfigFile() override {
    steps.push_back("stat");
    if (!configFile.empty()) setConfigFile(configFile.c_str());
  }
  void parseCommandLine(int argc, char** argv, char** envp) override {
    steps.push_back("parseArgs");
    ConfigurationSequence::parseCommandLine(argc, argv, envp);
  }
  void readConfigFile() override {
    steps.push_back("file");
    ConfigurationSequence::readConfigFile();
  }
  void fixLoadStoreAliasing() override {
    steps.push_back("aliasing");
    ConfigurationSequence::fixLoadStoreAliasing();
  }
  void readEnvironment(char** envp) override {
    steps.push_back("environment");
    ConfigurationSequence::readEnvironment(envp);
  }
  void chooseRunByteOrder() override {
    steps.push_back("byte order");
    ConfigurationSequence::chooseRunByteOrder();
  }
  void limitSse() override {
    steps.push_back("sse");
    ConfigurationSequence::limitSse();
  }
  void fixTriggerThreshold() override {
    steps.push_back("trigger");
    ConfigurationSequence::fixTriggerThreshold();
  }
  void setUpMessages() override {
    steps.push_back("locale");
    ConfigurationSequence::setUpMessages();
  }
  void assignModeWords() override {
    steps.push_back("mode words");
    ConfigurationSequence::assignModeWords();
  }
};

// A switch that the file and the environment may both set, in the utilities' place.
class Sequence : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    previous = ConfigHandlerList::registerHandler(CONFIG_HANDLER_UTILITIES, &handler);
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/sequence.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    // The registered handler is a member of this fixture, so the earlier one goes back in before
    // the fixture is destroyed.
    ConfigHandlerList::registerHandler(CONFIG_HANDLER_UTILITIES, previous);
    std::system(("rm -rf " + directory).c_str());
    FrontFixture::TearDown();
  }
  std::string write(const std::string& content) {
    // The path is the same for every call in a test, so a second write replaces the first file.
    // The stream is a temporary that closes at the end of its statement, which puts the content on
    // disk before the path is returned.
    const std::string path = directory + "/config";
    std::ofstream(path) << content;
    return path;
  }
  // Appends to environmentPointers without clearing it; without a reset in between, a second run
  // would still see the first one's entries and stop at their null.
  void run(RecordingSequence& sequence, std::vector<std::string> words, Strings environment = {}) {
    line = new CommandLine(std::move(words));
    environmentTexts = std::move(environment);
    // Pointers are taken once the strings sit in the member vector, which keeps them alive for as
    // long as the sequence's results may refer to them.
    for (std::string& entry : environmentTexts) environmentPointers.push_back(&entry[0]);
    environmentPointers.push_back(nullptr);
    // On a Linux start stack the auxiliary vector follows the null that ends the environment. Here
    // it holds one pair, the entry type with value 1, and then the null pair that ends it.
    environmentPointers.push_back(reinterpret_cast<char*>(SyntheticStartStack::AT_ENTRY_TYPE));
    environmentPointers.push_back(reinterpret_cast<char*>(1));
    environmentPointers.push_back(nullptr);
    environmentPointers.push_back(nullptr);
    sequence.run(line->argc(), line->argv(), environmentPointers.data());
  }
  // Back to a fresh front for another run within one test.
  void reset() {
    // Replaces the front but leaves the fixture's saved pointer alone, so TearDown still puts back
    // the front from before the test. Switches and the choice string keep their values.
    delete line;
    line = nullptr;
    environmentPointers.clear();
    delete translatorConfig;
    translatorConfig = new TranslatorConfig;
  }

  char* choice = nullptr;
  ConfigSwitchRecord table[2] = {
      {"CHOICE", &choice, &ConfigHandler::stringFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT}, CONFIG_TABLE_END};
  ConfigHandler handler{table};
  ConfigHandler* previous = nullptr;
  std::string directory;
  CommandLine* line = nullptr;
  Strings environmentTexts;
  std::vector<char*> environmentPointers;

 public:
  // The command line is freed here and not in TearDown, so its words outlive the front that was
  // configured from them.
  ~Sequence() override { delete line; }
};

TEST_F(Sequence, StepsRunInOrderAndTheEnvironmentOverridesTheFile) {
  RecordingSequence sequence;
  // The key is in lower case on purpose: it must still match CHOICE, and the recorded setting
  // below carries the switch's own spelling.
  sequence.configFile = write("choice=from the file\nMEMORY_MONITOR_TRIGGER_RATIO=3\n");
  run(sequence, {"vexa", "prog"}, {"VEXA_CFG_CHOICE=from the environment", "VEXA_CFG_SHOW_WARNINGS=y"});
  EXPECT_TRUE(SHOW_WARNINGS);
  EXPECT_EQ(sequence.steps, (Strings{"defaults", "probe", "stat", "parseArgs", "file", "aliasing", "environment",
                                     "byte order", "sse", "trigger", "locale", "mode words"}));
  EXPECT_STREQ(choice, "from the environment");
  EXPECT_EQ(MEMORY_MONITOR_TRIGGER_RATIO, 3u);
  // The record is a log of settings in the order they were made, not of final values: CHOICE
  // appears twice, first from the file and then from the environment, whose value is the one that
  // stays.
  EXPECT_EQ(recorded(), (Strings{"CHOICE=from the file", "MEMORY_MONITOR_TRIGGER_RATIO=3",
                                 "CHOICE=from the environment", "SHOW_WARNINGS=y"}));
  // The string functor allocated the value, so the functor has to give it back.
  ConfigHandler::stringFunctor.release(&choice);
}

TEST_F(Sequence, ASecureStartReadsNoEnvironment) {
  RecordingSequence sequence;
  sequence.configFile = write("CHOICE=from the file\n");
  // The option is known once the command line is parsed, which comes before the environment step;
  // that order is what lets it suppress the step.
  run(sequence, {"vexa", "-d7", "-secure", "prog"},
      {"VEXA_CFG_CHOICE=from the environment", "VEXA_CFG_SHOW_WARNINGS=Y"});
  EXPECT_FALSE(SHOW_WARNINGS);
  EXPECT_EQ(std::count(sequence.steps.begin(), sequence.steps.end(), "environment"), 0);
  // The twelve steps of an ordinary start less the environment.
  EXPECT_EQ(sequence.steps.size(), 11u);
  EXPECT_STREQ(choice, "from the file");
  EXPECT_EQ(programDescriptor, 7);
  ConfigHandler::stringFunctor.release(&choice);
}

TEST_F(Sequence, WithoutAFileNothingIsParsed) {
  RecordingSequence sequence;
  run(sequence, {"vexa", "prog"});
  EXPECT_FALSE(translatorConfig->haveConfigFile);
  EXPECT_EQ(choice, nullptr);
}

// Both the switch and the platform must agree. With both true the words become swap 2, glue 1 and
// data 1, and the little-endian entries are chosen; with either one false they stay at 1, 2 and 2.
TEST_F(Sequence, LittleEndianRunOnlyWhenAskedForAndAvailable) {
  struct Case {
    bool dynamicLeMode;
    bool available;
    std::uint32_t swap, glue, data;
    bool littleEndianEntries;
  } cases[] = {
      {true, false, 1, 2, 2, false},
      {true, true, 2, 1, 1, true},
      {false, true, 1, 2, 2, false},
  };
  for (const Case& c : cases) {
    // Set anew for every case: otherwise the little-endian values of the second case could still
    // be there in the third and hide or fake a result.
    swapMode = 1;
    glueSelector = 2;
    runDataOrder = 2;
    plainPartitionEntry = enterPartition;
    synchronisedPartitionEntry = enterPartitionSynchronised;
    DYNAMIC_LE_MODE = c.dynamicLeMode;
    RecordingSequence sequence;
    sequence.littleEndian = c.available;
    reset();
    run(sequence, {"vexa", "prog"});
    EXPECT_EQ(swapMode, c.swap);
    EXPECT_EQ(glueSelector, c.glue);
    EXPECT_EQ(runDataOrder, c.data);
    EXPECT_EQ(plainPartitionEntry, c.littleEndianEntries ? enterPartitionLittleEndian : enterPartition);
    EXPECT_EQ(synchronisedPartitionEntry,
              c.littleEndianEntries ? enterPartitionSynchronisedLittleEndian : enterPartitionSynchronised);
  }
  // Later tests in the same process read these globals, so they are left at the big-endian values.
  swapMode = 1;
  glueSelector = 2;
  runDataOrder = 2;
}

TEST_F(Sequence, WithoutAltiVecThereIsNoSse) {
  RecordingSequence sequence;
  // Both SSE switches must end up off. The second run shows that the step only takes away: with
  // the vector unit present, SSE stays on and SSE2, which was off, is not turned on.
  sequence.altivec = false;
  run(sequence, {"vexa", "prog"});
  EXPECT_FALSE(SSE_ENABLED);
  EXPECT_FALSE(SSE2_ENABLED);

  RecordingSequence withAltivec;
  withAltivec.afterDefaults = [] {
    SSE_ENABLED = true;
    SSE2_ENABLED = false;
  };
  reset();
  run(withAltivec, {"vexa", "prog"});
  EXPECT_TRUE(SSE_ENABLED);
  EXPECT_FALSE(SSE2_ENABLED);
}

// The file turns the vector unit, and SSE with it, off; it cannot turn it on where the host
// has none.
TEST_F(Sequence, TheFileTurnsTheVectorUnitOffButNeverOn) {
  RecordingSequence sequence;
  // SSE starts on, so finding it off shows that the SSE step ran after the file and saw the vector
  // unit switched off.
  sequence.afterDefaults = [] { SSE_ENABLED = true; };
  sequence.configFile = write("BE_TARSEL_VMX=n\n");
  run(sequence, {"vexa", "prog"});
  EXPECT_FALSE(BE_TARSEL_VMX);
  EXPECT_FALSE(SSE_ENABLED);

  RecordingSequence withoutAltivec;
  withoutAltivec.altivec = false;
  withoutAltivec.configFile = write("BE_TARSEL_VMX=y\n");
  reset();
  run(withoutAltivec, {"vexa", "prog"});
  EXPECT_FALSE(BE_TARSEL_VMX);
}

TEST_F(Sequence, MessagesAndModeWords) {
  RecordingSequence sequence;
  // These go in after the defaults because the shipped values would overwrite anything set before
  // the run; the shipped consistency mode, for one, is 0.
  sequence.afterDefaults = [] {
    MEMORY_CONSISTENCY_MODE = 2;
    ALLOW_SHARED_CACHE_BUILDS = true;
  };
  run(sequence, {"vexa", "prog"});
  EXPECT_EQ(memoryConsistencyMode, 2);
  EXPECT_TRUE(sharedCacheBuildsPermitted);
  // With a null argument both gettext calls only report the present setting and change nothing.
  EXPECT_STREQ(textdomain(nullptr), "brannok-vexa");
  EXPECT_STREQ(bindtextdomain("brannok-vexa", nullptr), "/opt/brannok-vexa/locale");

  // The catalogue directory is the switch's.
  reset();
  // Set after reset, because the setting is made through the front that the next run uses.
  translatorConfig->set("LOCALISATION_FILES_DIR", "/tmp/catalogues", CONFIG_SOURCE_DEFAULTS);
  RecordingSequence again;
  run(again, {"vexa", "prog"});
  EXPECT_STREQ(bindtextdomain("brannok-vexa", nullptr), "/tmp/catalogues");
}

struct AliasingCase {
  bool complex, lal, las, sal, sas;
  bool result;
};

TEST(ConfigurationFixUps, AliasingGoesOffOnlyWhenAllRefinementsAreOff) {
  const AliasingCase cases[] = {
      {false, false, false, false, false, false}, {true, false, false, false, false, true},
      {false, true, false, false, false, true},   {false, false, true, false, false, true},
      {false, false, false, true, false, true},   {false, false, false, false, true, true},
  };
  for (const AliasingCase& c : cases) {
    // Turned on again for each row, since the first row turns it off.
    LOAD_STORE_ALIASING = true;
    LOAD_STORE_COMPLEX_ALIASING = c.complex;
    LOAD_STORE_ALIASING_LAL = c.lal;
    LOAD_STORE_ALIASING_LAS = c.las;
    LOAD_STORE_ALIASING_SAL = c.sal;
    LOAD_STORE_ALIASING_SAS = c.sas;
    settleLoadStoreAliasing();
    EXPECT_EQ(LOAD_STORE_ALIASING, c.result);
  }
  // An aliasing switch that was off stays off.
  LOAD_STORE_ALIASING = false;
  // LOAD_STORE_ALIASING_SAS is still on from the last row, so the off result comes from the main
  // switch and not from the refinements.
  settleLoadStoreAliasing();
  EXPECT_FALSE(LOAD_STORE_ALIASING);
}

TEST(ConfigurationFixUps, NegativeTriggerThresholdBecomesTheLargestPositive) {
  // The second row is the smallest 32-bit value, written as a subtraction because 0x80000000 alone
  // would be an unsigned literal. Zero is not negative and stays, as does 4500.
  const std::int32_t cases[][2] = {{-5, 0x7FFFFFFF}, {-0x7FFFFFFF - 1, 0x7FFFFFFF}, {0, 0}, {4500, 4500}};
  for (const auto& c : cases) {
    TRIGGER_THRESHOLD = c[0];
    clampTriggerThreshold();
    EXPECT_EQ(TRIGGER_THRESHOLD, c[1]);
  }
}

}  // namespace
