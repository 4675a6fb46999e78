#pragma once

#include <cstddef>
#include <cstdint>

#include "utilities/common/LiteList.h"

// The translator's environment holds the subject's variables and its own. The manager
// splits it into a subject list and a target list at start-up, puts the subject's
// environment right for an x86 program, and hands either list back as an environment
// array (the subject's initial stack, execve's next translator, /proc environ, the crash
// report). A chain of translated processes passes the subject's variables on under the
// prefix "VEXA_SUBJECT_"; VEXA_LAUNCHED marks a translator started by another one.
//
// The lists are written on the main thread during start-up and afterwards only read;
// every walk keeps its position in a local node pointer, so that any number of threads
// may read them at once.
class AbstractEnvVarManager {
 public:
  // One variable. A string is owned when the manager allocated it with new[].
  struct EnvVar {
    const char* name;  // without "="
    bool nameOwned;
    const char* value;  // a null value counts as absent
    bool valueOwned;
    std::uint32_t nameSize;   // strlen(name) + 1: room for the "=" of the printed pair
    std::uint32_t valueSize;  // strlen(value) + 1
  };
  using EnvVarList = LiteList<EnvVar*>;

  static constexpr char SUBJECT_PREFIX[] = "VEXA_SUBJECT_";
  static constexpr std::size_t SUBJECT_PREFIX_LENGTH = sizeof SUBJECT_PREFIX - 1;
  static constexpr char LAUNCHED_NAME[] = "VEXA_LAUNCHED";
  static constexpr char CONFIGURATION_PREFIX[] = "VEXA_CFG_";

  AbstractEnvVarManager();
  virtual ~AbstractEnvVarManager();
  AbstractEnvVarManager(const AbstractEnvVarManager&) = delete;
  AbstractEnvVarManager& operator=(const AbstractEnvVarManager&) = delete;

  // Splits the NULL-terminated environment into the two lists: prefixed entries, prefix
  // removed, to the subject list, all others to the target list (entries without "="
  // dropped). Names are copied, values borrowed from the entries, which must outlive the
  // manager. Any entry beginning with VEXA_LAUNCHED makes this a chained process; a first
  // process appends VEXA_LAUNCHED=YES to the target list. Then fixUpSubjectEnvironment.
  virtual void parseEnvironment(char** environment);
  // True when the entry begins with SUBJECT_PREFIX.
  virtual bool isSubjectVariable(const char* entry);
  virtual void fixUpSubjectEnvironment(bool firstProcess) = 0;

  // A new[] array of extra + 1 + n pointers: the n variables of the target (or subject)
  // list as new[] "name=value" strings in list order, then null, then extra slots left for
  // the caller. *count receives n, *bytes the bytes of the n strings. The caller owns the
  // array and every string in it.
  char** createEnvironmentArray(bool target, std::size_t extra, std::uint32_t* count, std::size_t* bytes) const;
  // A new[] string: SUBJECT_PREFIX followed by the entry.
  static char* makeSubjectVariableName(const char* entry);

  // The value of the first variable of that name, null when there is none.
  static const char* getVariable(const EnvVarList& list, const char* name);
  // Replaces the value of the variable of that name by an owned copy when overwrite is
  // set (else leaves it); without one, appends the variable with owned copies.
  static void setVariable(EnvVarList& list, const char* name, const char* value, bool overwrite);
  // Unlinks and releases every variable of that name.
  static void removeVariable(EnvVarList& list, const char* name);
  // Gives the subject every target variable it lacks, except the translator's
  // configuration (VEXA_CFG_...); the strings are shared, not copied.
  void inheritTargetVariables();
  // Both lists on standard output, a debugging aid.
  void printVariables() const;

  EnvVarList subjectList;
  EnvVarList targetList;
  bool firstProcess;  // false once VEXA_LAUNCHED was seen
};

// The fix-ups of the subject's environment: a first process gives the subject the
// translator's environment without its configuration and the host's CPU, HOSTTYPE and
// MACHTYPE; FU_LD_LIBRARY_PATH and FU_LD_PRELOAD_OVERRIDE apply in every process.
class DefaultEnvVarManager : public AbstractEnvVarManager {
 public:
  void fixUpSubjectEnvironment(bool firstProcess) override;
};

class ProcessEnvVarManager : public DefaultEnvVarManager {};

// The process's one manager, from static initialisation to exit.
extern ProcessEnvVarManager envVarManager;
