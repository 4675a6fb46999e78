// The program to run and its arguments as the start hands them to the configuration.
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ArgvManager.h"

namespace {

// Builds an argv-style array with a null after the last entry. Its entries point to the argument
// manager's own texts, so those must stay alive as long as the configuration reads them.
void handArgumentsToConfiguration(ArgvManager* argvManager) {
  const std::size_t count = argvManager->count();
  char** arguments = new char*[count + 1];
  std::size_t index = 0;
  for (LiteListNode<ArgvManager::Argument*>* node = argvManager->arguments.head; node != nullptr; node = node->next)
    arguments[index++] = node->item->text;
  arguments[count] = nullptr;
  FuseLinks::setSubjectArguments(static_cast<int>(count), arguments);
}

}  // namespace

void BaseFuse::handleStartup(ThreadContext*, FileExaminer* examiner, ArgvManager* argvManager, bool viaBinfmt) {
  if (!examiner->isSubjectProgram) return;
  // The permission check is asked only when the start did not come through binfmt_misc.
  if (!viaBinfmt && examiner->checkPermissions())
    reportInternalError("Setuid binary execution requires invocation via binfmt_misc.");
  handArgumentsToConfiguration(argvManager);
}

// The arguments are handed over again after the change, as the array given earlier does not follow
// the manager's list.
void BaseFuse::setProgramPathAndArguments(ArgvManager* argvManager, const char* path, const char* first,
                                          const char* second) {
  argvManager->setProgramPath(path, first, second);
  handArgumentsToConfiguration(argvManager);
}

// A path already under the chroot root comes back unchanged and buffer is left untouched, so
// callers must use the returned pointer.
char* BaseFuse::jailPathIfSubject(char* path, char* buffer, int size) {
  if (chrootRootPrefixOf(path) >= 0) return path;
  const int error = jailSubjectPath(path, buffer, static_cast<std::size_t>(size), CANONICALISE_FOLLOW_ALL, nullptr);
  if (error == 0) return buffer;
  logProgramPathProblem(path, error);
  return buffer;
}
