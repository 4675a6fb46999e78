/*
 * Sorts the entries of a process environment into two linked lists, one for the translated program
 * and one for the translator, and turns either list back into an array of "name=value" strings.
 * parseEnvironment fills both lists and calls fixUpSubjectEnvironment last, because the fix-up
 * compares one complete list with the other. Strings stay borrowed from the original entries until
 * a value is changed, and the owned flags tell release which ones to free. Lookups pass over
 * variables whose value is null, and so does the conversion back to an array.
 */
#include "fuse/common/EnvVarManager.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "fuse/vocabulary/ProcessEmulationSwitches.h"

ProcessEnvVarManager envVarManager;

namespace {

using EnvVar = AbstractEnvVarManager::EnvVar;
using EnvVarList = AbstractEnvVarManager::EnvVarList;
using EnvVarNode = LiteListNode<EnvVar*>;

// The text need not end at length: appendEntry passes a name that is still followed by its "=".
// The caller owns the new[] copy.
char* copyOf(const char* text, std::size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

std::uint32_t sizeOf(const char* text) { return static_cast<std::uint32_t>(std::strlen(text)) + 1; }

// The first variable of that name with a value.
EnvVar* find(const EnvVarList& list, const char* name) {
  for (EnvVarNode* node = list.head; node != nullptr; node = node->next) {
    EnvVar* variable = node->item;
    if (variable->value != nullptr && std::strcmp(variable->name, name) == 0) return variable;
  }
  return nullptr;
}

// Frees only the strings flagged as owned; borrowed ones lie in the environment entries, in static
// storage or in a variable of the other list.
void release(EnvVar* variable) {
  if (variable->nameOwned) {
    variable->nameSize = 0;
    delete[] variable->name;
  }
  if (variable->valueOwned) {
    variable->valueSize = 0;
    delete[] variable->value;
  }
  delete variable;
}

void releaseAll(EnvVarList& list) {
  for (EnvVarNode* node = list.head; node != nullptr; node = node->next) release(node->item);
  list.clear();
}

// "name=value": an owned copy of the name, the value borrowed from the entry. An entry
// without "=" is dropped.
void appendEntry(EnvVarList& list, const char* entry) {
  // The first "=" splits the entry, so "A=b=c" gives the name A and the value "b=c".
  const char* equals = std::strchr(entry, '=');
  if (equals == nullptr) return;
  const std::size_t nameLength = static_cast<std::size_t>(equals - entry);
  const char* value = equals + 1;
  list.append(new EnvVar{copyOf(entry, nameLength), true, value, false, static_cast<std::uint32_t>(nameLength) + 1,
                         sizeOf(value)});
}

}  // namespace

AbstractEnvVarManager::AbstractEnvVarManager()
    : subjectList(new LiteListPool<EnvVar*>()), targetList(new LiteListPool<EnvVar*>()), firstProcess(true) {}

AbstractEnvVarManager::~AbstractEnvVarManager() {
  // The variables are released while the lists can still be walked; the pools the lists were built
  // on go last.
  releaseAll(subjectList);
  releaseAll(targetList);
  delete subjectList.pool;
  delete targetList.pool;
}

void AbstractEnvVarManager::parseEnvironment(char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // "VEXA_SUBJECT_HOME=/root" is stored as HOME. The continue also keeps a prefixed
    // VEXA_LAUNCHED from marking this process as a chained one.
    if (isSubjectVariable(*entry)) {
      appendEntry(subjectList, *entry + SUBJECT_PREFIX_LENGTH);
      continue;
    }
    appendEntry(targetList, *entry);
    if (std::strncmp(*entry, LAUNCHED_NAME, sizeof LAUNCHED_NAME - 1) == 0) firstProcess = false;
  }
  if (firstProcess) {
    // Static because the list borrows the string beyond this call.
    static const char yes[] = "YES";
    targetList.append(new EnvVar{LAUNCHED_NAME, false, yes, false, sizeof LAUNCHED_NAME, sizeof yes});
  }
  fixUpSubjectEnvironment(firstProcess);
}

bool AbstractEnvVarManager::isSubjectVariable(const char* entry) {
  return std::strncmp(entry, SUBJECT_PREFIX, SUBJECT_PREFIX_LENGTH) == 0;
}

char** AbstractEnvVarManager::createEnvironmentArray(bool target, std::size_t extra, std::uint32_t* count,
                                                     std::size_t* bytes) const {
  const EnvVarList& list = target ? targetList : subjectList;
  std::uint32_t variables = 0;
  for (EnvVarNode* node = list.head; node != nullptr; node = node->next) {
    if (node->item->value != nullptr) ++variables;
  }
  // The trailing () zeroes the slots, which supplies the null terminator: with 3 variables and
  // extra 2, six pointers are made and slots 3 to 5 stay null.
  char** array = new char*[extra + 1 + variables]();
  *bytes = 0;
  std::uint32_t index = 0;
  for (EnvVarNode* node = list.head; node != nullptr && index < variables; node = node->next) {
    const EnvVar* variable = node->item;
    if (variable->value == nullptr) continue;
    // The two sizes already cover the "=" and the final null: HOME and /root give 5 + 6 = 11 bytes
    // for the 10 characters of "HOME=/root".
    const std::size_t size = variable->nameSize + variable->valueSize;
    char* text = new char[size];
    std::snprintf(text, size, "%s=%s", variable->name, variable->value);
    *bytes += size;
    array[index++] = text;
  }
  *count = variables;
  return array;
}

char* AbstractEnvVarManager::makeSubjectVariableName(const char* entry) {
  const std::size_t length = std::strlen(entry);
  char* name = new char[SUBJECT_PREFIX_LENGTH + length + 1];
  std::memcpy(name, SUBJECT_PREFIX, SUBJECT_PREFIX_LENGTH);
  std::memcpy(name + SUBJECT_PREFIX_LENGTH, entry, length + 1);
  return name;
}

// The result is the variable's own string, so a setVariable that replaces an owned value, or a
// removeVariable, can leave it dangling.
const char* AbstractEnvVarManager::getVariable(const EnvVarList& list, const char* name) {
  const EnvVar* variable = find(list, name);
  return variable != nullptr ? variable->value : nullptr;
}

void AbstractEnvVarManager::setVariable(EnvVarList& list, const char* name, const char* value, bool overwrite) {
  EnvVar* variable = find(list, name);
  if (variable == nullptr) {
    list.append(new EnvVar{copyOf(name, std::strlen(name)), true, copyOf(value, std::strlen(value)), true, sizeOf(name),
                           sizeOf(value)});
    return;
  }
  if (!overwrite) return;
  // Copied before the old value is freed, so the caller may pass the variable's current value.
  const char* copy = copyOf(value, std::strlen(value));
  if (variable->valueOwned) delete[] variable->value;
  variable->value = copy;
  variable->valueOwned = true;
  variable->valueSize = sizeOf(copy);
}

void AbstractEnvVarManager::removeVariable(EnvVarList& list, const char* name) {
  for (EnvVarNode* node = list.head; node != nullptr;) {
    // Taken before the node is unlinked, since the walk goes on to further matches. For the same
    // reason the name passed in must not be a listed variable's own string, which release could
    // free. Unlike find, the comparison also matches variables with a null value.
    EnvVarNode* next = node->next;
    EnvVar* variable = node->item;
    if (std::strcmp(variable->name, name) == 0) {
      list.remove(node);
      release(variable);
    }
    node = next;
  }
}

void AbstractEnvVarManager::inheritTargetVariables() {
  for (EnvVarNode* node = targetList.head; node != nullptr; node = node->next) {
    const EnvVar* variable = node->item;
    if (std::strncmp(variable->name, CONFIGURATION_PREFIX, sizeof CONFIGURATION_PREFIX - 1) == 0) continue;
    // A value the subject already has wins. As the subject list grows during the walk, a name that
    // occurs twice in the target list is taken once, with its first value.
    if (getVariable(subjectList, variable->name) != nullptr) continue;
    // The name still belongs to the target variable, which therefore has to outlive this one.
    subjectList.append(
        new EnvVar{variable->name, false, variable->value, false, variable->nameSize, variable->valueSize});
  }
}

void AbstractEnvVarManager::printVariables() const {
  std::printf("*** Subject variables (prefix %s): ***\n", SUBJECT_PREFIX);
  for (EnvVarNode* node = subjectList.head; node != nullptr; node = node->next)
    std::printf("%s\t= %s\n", node->item->name, node->item->value != nullptr ? node->item->value : "(null)");
  std::printf("*** Target variables: ***\n");
  for (EnvVarNode* node = targetList.head; node != nullptr; node = node->next)
    std::printf("%s\t= %s\n", node->item->name, node->item->value != nullptr ? node->item->value : "(null)");
  std::fflush(stdout);
}

void DefaultEnvVarManager::fixUpSubjectEnvironment(bool first) {
  static const char libraryPath[] = "LD_LIBRARY_PATH";
  static const char preload[] = "LD_PRELOAD";
  if (first) {
    // Inheriting comes first, so that the steps after it can replace the host's library path and
    // drop the host-only names, among them the VEXA_LAUNCHED that parseEnvironment has just
    // appended.
    inheritTargetVariables();
    if (FU_LD_LIBRARY_PATH != nullptr) setVariable(subjectList, libraryPath, FU_LD_LIBRARY_PATH, true);
    for (const char* hostOnly : {LAUNCHED_NAME, "CPU", "HOSTTYPE", "MACHTYPE"}) removeVariable(subjectList, hostOnly);
  }
  // Without overwriting, this only fills a gap: in a chained process a library path passed on by
  // the subject is kept.
  if (FU_LD_LIBRARY_PATH != nullptr) setVariable(subjectList, libraryPath, FU_LD_LIBRARY_PATH, false);
  const char* override = FU_LD_PRELOAD_OVERRIDE;
  if (override == nullptr) return;
  const char* current = getVariable(subjectList, preload);
  if (current == nullptr) {
    setVariable(subjectList, preload, override, true);
  } else if (std::strstr(current, override) == nullptr) {
    // Reached only when the override does not yet occur in the current value, so a chain of
    // processes does not append it again each time. The 2 extra bytes are the space and the final
    // null: "a.so" and "b.so" need 4 + 4 + 2 = 10.
    const std::size_t size = std::strlen(current) + std::strlen(override) + 2;
    char* joined = new char[size];
    std::snprintf(joined, size, "%s %s", current, override);
    setVariable(subjectList, preload, joined, true);
    delete[] joined;
  }
}
