/*
 * Holds the translator's configuration and feeds settings into it from the environment and a named
 * file. Each setting goes through TranslatorConfig::set, which offers it to the registered
 * handlers, and environment settings that a handler knows are also recorded as text. The object
 * owns the subject's argument array, its path strings and the recorded texts. The free functions
 * all work on the global translatorConfig, which must exist when they run and is null after
 * releaseTranslatorConfig.
 */
#include "translationController/common/TranslatorConfig.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errorManager/jx/common/Report.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "translationController/common/ConfigurationSequence.h"
#include "translationController/common/RunLoopLinks.h"
#include "utilities/common/InstallationPaths.h"
#include "utilities/config/CFParser.h"
#include "utilities/config/ConfigHandlerList.h"

const char* const CONFIG_FILE_PATH = InstallationPaths::configFile;

std::int32_t programDescriptor = -1;

TranslatorConfig* translatorConfig = new TranslatorConfig;

namespace {

constexpr char ENVIRONMENT_PREFIX[] = "VEXA_CFG_";

char* copyText(const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) reportInternalError("Failed to allocate memory");
  return copy;
}

// Removes every entry called name from a null-terminated environment vector.
void removeVariable(char** envp, const char* name) {
  const std::size_t length = std::strlen(name);
  char** kept = envp;
  for (char** entry = envp; *entry != nullptr; ++entry) {
    // The '=' test demands the whole name, so removing VEXA_GDB leaves VEXA_GDB_FOLLOW_FORK=1 in
    // place. Kept entries move down within the same array, and their strings are not freed.
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') continue;
    *kept++ = *entry;
  }
  *kept = nullptr;
}

int countEntries(char** vector) {
  int count = 0;
  while (vector != nullptr && vector[count] != nullptr) ++count;
  return count;
}

}  // namespace

TranslatorConfig::TranslatorConfig()
    : selfPath(nullptr),
      programPath(nullptr),
      handedOverF(-1),
      subjectArgc(0),
      subjectArgv(nullptr),
      environmentCount(0),
      environment(nullptr),
      haveConfigFile(false),
      configFileName(nullptr),
      handedOverf(-1),
      recordedSettings(&recordedSettingsPool),
      ownsArgumentZero(false),
      errorManagerView(this) {
  // Makes this object the error manager's source of configuration. The destructor withdraws it
  // only if it is still the one registered, so a later registration survives.
  ErrorManagerLinks::configurationFront = &errorManagerView;
}

TranslatorConfig::~TranslatorConfig() {
  if (ErrorManagerLinks::configurationFront == &errorManagerView) ErrorManagerLinks::configurationFront = nullptr;
  setSubjectArguments(0, nullptr, false);
  std::free(selfPath);
  std::free(configFileName);
  // The list holds strdup copies made by recordSetting, so they are freed one by one before clear
  // drops the nodes.
  for (LiteListNode<char*>* node = recordedSettings.head; node != nullptr; node = node->next) std::free(node->item);
  recordedSettings.clear();
}

bool TranslatorConfig::set(const char* name, const char* value, int source) {
  // Handlers are asked in owner order and the first that knows the name ends the search. True
  // therefore says that the name was recognised, whatever else the handler answered.
  for (int owner = 0; owner < CONFIG_CONSULTED_HANDLER_COUNT; ++owner) {
    ConfigHandler* handler = ConfigHandlerList::handlerOf(static_cast<ConfigHandlerOwner>(owner));
    if (handler != nullptr && handler->set(name, value, source) != CONFIG_UNKNOWN) return true;
  }
  return false;
}

void TranslatorConfig::recordSetting(const char* name, const char* value) {
  recordedSettings.append(copyText((std::string(name) + "=" + value).c_str()));
}

void TranslatorConfig::replaceSubjectArguments(int argc, char** argv) {
  // Compares pointers, not text. If the new array reuses the owned argument zero, ownership passes
  // to the new array; an equal copy at another address does not count, and the old string is
  // freed.
  const bool keepsZero = ownsArgumentZero && subjectArgv != nullptr && argc > 0 && argv[0] == subjectArgv[0];
  if (keepsZero) ownsArgumentZero = false;  // not freed with the old array
  setSubjectArguments(argc, argv, keepsZero);
}

// Frees the old array with delete[] and, if owned, its argument zero with free; the other strings
// are left alone. A new array must therefore come from new[] and must not be the one already held,
// and an owned argument zero must come from malloc or strdup.
void TranslatorConfig::setSubjectArguments(int argc, char** argv, bool ownsZero) {
  if (subjectArgv != nullptr && ownsArgumentZero) std::free(subjectArgv[0]);
  delete[] subjectArgv;
  subjectArgc = argc;
  subjectArgv = argv;
  ownsArgumentZero = ownsZero;
}

void applyEnvironmentSwitches(char** envp) {
  // Drops the terminating null from the size, giving 9. VEXA_CFG_JXD_HINTS=Y then yields the name
  // JXD_HINTS and the value Y; the split is at the first '=', so a value may contain more.
  constexpr std::size_t prefixLength = sizeof ENVIRONMENT_PREFIX - 1;
  for (char** entry = envp; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, ENVIRONMENT_PREFIX, prefixLength) != 0) continue;
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    // The entry itself stays as it is.
    const char* nameStart = *entry + prefixLength;
    const std::string name(nameStart, equals);
    if (translatorConfig->set(name.c_str(), equals + 1, CONFIG_SOURCE_ENVIRONMENT)) {
      translatorConfig->recordSetting(name.c_str(), equals + 1);
    }
  }
  // Tested after the loop, so switches set from the environment already apply. The two variables
  // are then cut from the vector itself, and the stored count is renewed if it describes that
  // vector.
  if (ENABLE_GDB_STUB && !GDB_STUB_FOLLOW_FORK) {
    removeVariable(envp, "VEXA_GDB");
    removeVariable(envp, "VEXA_GDB_FOLLOW_FORK");
    if (translatorConfig->environment == envp) translatorConfig->environmentCount = countEntries(envp);
  }
}

void setConfigFile(const char* path) {
  translatorConfig->haveConfigFile = true;
  char* absolute;
  if (path[0] == '/') {
    absolute = copyText(path);
  } else {
    char resolved[PATH_MAX];
    // Resolves against the current directory and needs an existing file. An absolute path is
    // copied above without that check.
    if (realpath(path, resolved) == nullptr) {
      reportInternalError("An error occured while obtaining the absolute path for the config file.");
    }
    absolute = copyText(resolved);
  }
  // Freed only after the copy is made, so path may be the stored name itself.
  std::free(translatorConfig->configFileName);
  translatorConfig->configFileName = absolute;
}

void loadNamedConfigFile(const char* path) {
  setConfigFile(path);
  CFParser parser(translatorConfig->configFileName, translatorConfig);
  parser.parseConfigFile();
  // These two adjustments follow parsing so that they work on the values the file has set.
  settleLoadStoreAliasing();
  clampTriggerThreshold();
}

void releaseTranslatorConfig() {
  // The arguments go first, then the handlers walk their tables while the configuration still
  // exists. The pointer is cleared last, which lets code that tests it for null, such as the
  // INTERPRET_ONLY_CUSTOM functor, see that it is gone.
  translatorConfig->setSubjectArguments(0, nullptr, false);
  for (int owner = 0; owner < CONFIG_CONSULTED_HANDLER_COUNT; ++owner) {
    ConfigHandler* handler = ConfigHandlerList::handlerOf(static_cast<ConfigHandlerOwner>(owner));
    if (handler != nullptr) handler->walkTables();
  }
  delete translatorConfig;
  translatorConfig = nullptr;
}
