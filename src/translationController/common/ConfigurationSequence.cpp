/*
 * Brings the translator's switches to their final values in one fixed sequence. Edition defaults
 * come first, then the platform probe, the command line, the configuration file and, unless the
 * start is secure, the environment, so a later source can replace what an earlier one set. Steps
 * that derive or limit values follow the sources they depend on, and the mode words are copied
 * last.
 */
#include "translationController/common/ConfigurationSequence.h"

#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "fuse/Tppc/HostPlatformProbe.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/SecureStart.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/config/CFParser.h"

// reportWrongInvocation uses this domain too, possibly before setUpMessages has run.
const char* const MESSAGE_DOMAIN = "brannok-vexa";

void settleLoadStoreAliasing() {
  // With none of the five finer switches on, the general one has nothing left to cover and goes
  // off.
  if (!LOAD_STORE_COMPLEX_ALIASING && !LOAD_STORE_ALIASING_LAL && !LOAD_STORE_ALIASING_LAS &&
      !LOAD_STORE_ALIASING_SAL && !LOAD_STORE_ALIASING_SAS) {
    LOAD_STORE_ALIASING = false;
  }
}

void clampTriggerThreshold() {
  // A negative threshold becomes the largest 32-bit signed number, so -1 turns into 2147483647.
  if (TRIGGER_THRESHOLD < 0) TRIGGER_THRESHOLD = 0x7FFFFFFF;
}

void configureTranslator(int argc, char** argv, char** envp) {
  ConfigurationSequence sequence;
  sequence.run(argc, argv, envp);
}

void ConfigurationSequence::run(int argc, char** argv, char** envp) {
  applyEditionDefaults();
  probeTargetPlatform(envp);
  // Keeps the value from after the probe and before the configuration file is read, because
  // limitSse needs it as the upper limit.
  hostVectorUnit = BE_TARSEL_VMX;
  findConfigFile();
  parseCommandLine(argc, argv, envp);
  readConfigFile();
  fixLoadStoreAliasing();
  if (!secureStart) readEnvironment(envp);
  // Comes after the file and the environment, so that the byte order follows the final
  // DYNAMIC_LE_MODE.
  chooseRunByteOrder();
  limitSse();
  fixTriggerThreshold();
  setUpMessages();
  assignModeWords();
}

// The leading :: is needed: without it the method would call itself without end.
void ConfigurationSequence::applyEditionDefaults() { ::applyEditionDefaults(); }

void ConfigurationSequence::probeTargetPlatform(char** envp) { configureTargetPlatform(envp); }

void ConfigurationSequence::findConfigFile() {
  struct stat status;
  // A missing file is no error; haveConfigFile is then left alone and readConfigFile returns early
  // if it is false.
  if (stat(CONFIG_FILE_PATH, &status) == 0) {
    translatorConfig->haveConfigFile = true;
    std::free(translatorConfig->configFileName);
    translatorConfig->configFileName = strdup(CONFIG_FILE_PATH);
  }
}

void ConfigurationSequence::parseCommandLine(int argc, char** argv, char** envp) { parseArgs(argc, argv, envp); }

void ConfigurationSequence::readConfigFile() {
  if (!translatorConfig->haveConfigFile) return;
  CFParser parser(translatorConfig->configFileName, translatorConfig);
  parser.parseConfigFile();
}

void ConfigurationSequence::fixLoadStoreAliasing() { settleLoadStoreAliasing(); }

void ConfigurationSequence::readEnvironment(char** envp) { applyEnvironmentSwitches(envp); }

void ConfigurationSequence::chooseRunByteOrder() {
  if (!DYNAMIC_LE_MODE || !littleEndianModeAvailable) return;
  // These settings and the partition entries describe one byte order and have to change together.
  swapMode = SWAP_MODE_SWAPPED;
  glueSelector = 1;
  runDataOrder = 1;
  selectLittleEndianPartitionEntries();
}

// The configuration file may turn the vector unit off, never on where the host lacks it.
void ConfigurationSequence::limitSse() {
  // This line must come first, as the next two read its result. If the host has no vector unit and
  // the file turns all three on, all three end up false.
  BE_TARSEL_VMX = BE_TARSEL_VMX && hostVectorUnit;
  SSE_ENABLED = SSE_ENABLED && BE_TARSEL_VMX;
  SSE2_ENABLED = SSE2_ENABLED && BE_TARSEL_VMX;
}

void ConfigurationSequence::fixTriggerThreshold() { clampTriggerThreshold(); }

void ConfigurationSequence::setUpMessages() {
  std::setlocale(LC_ALL, "");
  bindtextdomain(MESSAGE_DOMAIN, LOCALISATION_FILES_DIR);
  // Makes the domain the default, so that gettext calls which name none find these messages.
  textdomain(MESSAGE_DOMAIN);
}

void ConfigurationSequence::assignModeWords() {
  // Plain copies, so a switch changed after this point no longer reaches them.
  memoryConsistencyMode = MEMORY_CONSISTENCY_MODE;
  sharedCacheBuildsPermitted = ALLOW_SHARED_CACHE_BUILDS;
}
