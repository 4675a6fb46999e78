// The program to run and its arguments as the start hands them to the configuration.
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/common/FuseLinks.h"
#include "subjectMachineStateManager/common/ArgvManager.h"

namespace {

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
  if (!viaBinfmt && examiner->checkPermissions())
    reportInternalError("Setuid binary execution requires invocation via binfmt_misc.");
  handArgumentsToConfiguration(argvManager);
}

void BaseFuse::setProgramPathAndArguments(ArgvManager* argvManager, const char* path, const char* first,
                                          const char* second) {
  argvManager->setProgramPath(path, first, second);
  handArgumentsToConfiguration(argvManager);
}

char* BaseFuse::jailPathIfSubject(char* path, char* buffer, int size) {
  if (chrootRootPrefixOf(path) >= 0) return path;
  const int error = jailSubjectPath(path, buffer, static_cast<std::size_t>(size), CANONICALISE_FOLLOW_ALL, nullptr);
  if (error == 0) return buffer;
  switch (error) {
    case EACCES:
      reportLogRecord("Access denied for x86 binary '%s'. Please check the permissions on the file.", path);
      break;
    case ENOENT:
      reportLogRecord(
          "Cannot not find path to x86 binary '%s'. Please check that the file exists, the path is valid and that "
          "the permissions on the path are correct.",
          path);
      break;
    case EINVAL:
      reportLogRecord(
          "x86 binary '%s' is not a valid binary. It may be a data file. Please check that the file is an "
          "executable binary.",
          path);
      break;
    case ELOOP:
      reportLogRecord(
          "Too many symbolic link loops encountered for x86 binary '%s'. Please check for loops in any symbolic "
          "links in the path to the binary and try again.",
          path);
      break;
    default:
      reportLogRecord("Unknown problem with file '%s' and type '%d'.", path, error);
      break;
  }
  return buffer;
}
