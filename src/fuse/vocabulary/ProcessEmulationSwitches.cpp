// The process emulation's switch table, registered with the configuration by the static
// initialiser.
#include "fuse/vocabulary/ProcessEmulationSwitches.h"

#include <cstring>

#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/common/InstallationPaths.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {
// Shared start value of the string switches that begin empty. The const_cast below only fits their
// char* type; the text is constant, so nothing may write through or free these pointers while they
// still point here.
const char emptyDefault[] = "";
}  // namespace

bool FU_OPT_CRASH_CATCH = true;
std::uint32_t FU_OPT_STRACE = 0;
char* FU_OPT_STRACE_CUSTOM = nullptr;
bool FU_OPT_STRACE_COLOUR = false;
bool FU_OPT_STRACE_PID = false;
bool FU_OPT_STRACE_NEWLINE = false;
char* SUBJECT_WORLD_ROOT = const_cast<char*>(emptyDefault);
char* SUBJECT_KERNEL_RELEASE = const_cast<char*>(emptyDefault);
// One bit per call number, rounded up to whole words: 333 / 64 + 1 gives 6 words, 384 bits, of
// which the last 51 are spare.
std::uint64_t FU_DUMP_STRACE_FOR[STRACE_CALL_COUNT / 64 + 1] = {};
char* FU_INTERPRETER_FSROOT = const_cast<char*>(emptyDefault);
char* FU_LD_LIBRARY_PATH = nullptr;
char* FU_LD_PRELOAD_OVERRIDE = nullptr;
std::uint32_t FU_PROC_MS_TIMEOUT = 100;
char* BRANNOK_VEXA_LOCATION = const_cast<char*>(InstallationPaths::installationDirectory);
bool NO_SECURE_PATHS = false;
bool MERGE_PASSWD_FILES = false;
bool HAVE_SEPARATE_PASSWORDS = false;
bool HAVE_SEPARATE_RESOLV_CONF_FILES = false;

// The name is sought anywhere in the path, directories included, so "ls=2" also matches
// /usr/bin/lsof, and an empty name matches every path. While the program's path is still unknown
// the pair is dropped, not kept for later, so the path must be set before this switch is parsed.
void StraceCustomConfigFunctor::handlePair(const char* name, const char* value) {
  const char* path = FuseLinks::subjectProgramPath();
  if (path == nullptr || std::strstr(path, name) == nullptr) return;
  // Writes the same variable as the FU_OPT_STRACE row of the table, so whichever of the two
  // switches is handled last decides the level.
  ConfigHandler::intFunctor.set(value, &FU_OPT_STRACE);
}

namespace {

// Each functor's default repeats the initial value of its variable above; change the two together.
ConfigHandler::StringConfigSwitchFunctor worldRootFunctor(emptyDefault);
ConfigHandler::StringConfigSwitchFunctor interpreterRootFunctor(emptyDefault);
ConfigHandler::StringConfigSwitchFunctor kernelReleaseFunctor(emptyDefault);
// Serves both FU_LD_LIBRARY_PATH and FU_LD_PRELOAD_OVERRIDE, where null, unlike an empty text,
// means unset.
ConfigHandler::StringConfigSwitchFunctor unsetStringFunctor(nullptr);
ConfigHandler::StringConfigSwitchFunctor locationFunctor(InstallationPaths::installationDirectory);
// Takes the same count that sizes FU_DUMP_STRACE_FOR, which keeps the two in step.
ConfigHandler::Bitfield64ConfigSwitchFunctor straceForFunctor(STRACE_CALL_COUNT);
StraceCustomConfigFunctor straceCustomFunctor;

}  // namespace

// Goes through the functor the table row uses, which is private to this file.
void setSubjectWorldRootSwitch(const char* value) { worldRootFunctor.set(value, &SUBJECT_WORLD_ROOT); }

// Each row's functor must suit the type of the variable its address names. The handler receives no
// length, so CONFIG_TABLE_END has to stay last.
ConfigSwitchRecord processEmulationSwitches[] = {
    {"FU_OPT_CRASH_CATCH", &FU_OPT_CRASH_CATCH, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"FU_OPT_STRACE", &FU_OPT_STRACE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"FU_OPT_STRACE_CUSTOM", &FU_OPT_STRACE_CUSTOM, &straceCustomFunctor, CONFIG_FROM_NOWHERE},
    {"FU_OPT_STRACE_COLOUR", &FU_OPT_STRACE_COLOUR, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"FU_OPT_STRACE_PID", &FU_OPT_STRACE_PID, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"FU_OPT_STRACE_NEWLINE", &FU_OPT_STRACE_NEWLINE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SUBJECT_WORLD_ROOT", &SUBJECT_WORLD_ROOT, &worldRootFunctor, CONFIG_FROM_FILE},
    {"FU_DUMP_STRACE_FOR", FU_DUMP_STRACE_FOR, &straceForFunctor, CONFIG_FROM_NOWHERE},
    {"FU_INTERPRETER_FSROOT", &FU_INTERPRETER_FSROOT, &interpreterRootFunctor, CONFIG_FROM_NOWHERE},
    {"FU_LD_LIBRARY_PATH", &FU_LD_LIBRARY_PATH, &unsetStringFunctor, CONFIG_FROM_NOWHERE},
    {"FU_LD_PRELOAD_OVERRIDE", &FU_LD_PRELOAD_OVERRIDE, &unsetStringFunctor, CONFIG_FROM_NOWHERE},
    {"FU_PROC_MS_TIMEOUT", &FU_PROC_MS_TIMEOUT, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"BRANNOK_VEXA_LOCATION", &BRANNOK_VEXA_LOCATION, &locationFunctor, CONFIG_FROM_FILE},
    {"NO_SECURE_PATHS", &NO_SECURE_PATHS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MERGE_PASSWD_FILES", &MERGE_PASSWD_FILES, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    {"HAVE_SEPARATE_PASSWORDS", &HAVE_SEPARATE_PASSWORDS, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    {"HAVE_SEPARATE_RESOLV_CONF_FILES", &HAVE_SEPARATE_RESOLV_CONF_FILES, &ConfigHandler::boolFunctor,
     CONFIG_FROM_FILE},
    {"SUBJECT_KERNEL_RELEASE", &SUBJECT_KERNEL_RELEASE, &kernelReleaseFunctor, CONFIG_FROM_FILE},
    CONFIG_TABLE_END,
};

namespace {

// Objects in one file are initialised in order of definition, so the functors and this handler
// exist before the registration hands out the handler's address.
ConfigHandler processEmulationConfigHandler(processEmulationSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_PROCESS_EMULATION, &processEmulationConfigHandler);

}  // namespace
