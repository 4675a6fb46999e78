// The subject's world roots and working directory at the start.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"

namespace {

constexpr std::size_t DIRECTORY_SIZE = 4096;

// The length of root when path lies in it (root followed by the end of path or "/"), else -1.
long rootPrefixOf(const char* path, int which) {
  const long covered = BaseFuse::worldRootPrefixLength(path, which);
  if (covered < 0 || (path[covered] != '\0' && path[covered] != '/')) return -1;
  return covered;
}

int statResult(const char* path, struct stat* status) { return stat(path, status) == 0 ? 0 : -errno; }

}  // namespace

void Fuse::startJailing(bool checkWorkingDirectory, const char* chrootPath) {
  // The root is compared with host paths from here on, so it is spelled canonically once:
  // no ".", "..", link or trailing slash. A root that cannot be resolved is taken as
  // configured, a link in it resolved as the base root's own setter resolves it (a
  // relative text beside the link); the switch then names the resolved root.
  char canonical[PATH_MAX];
  const char* configured = SUBJECT_WORLD_ROOT;
  if (configured[0] != '\0' && realpath(configured, canonical) != nullptr) configured = canonical;
  setSubjectWorldRoot(configured, BASE_WORLD_ROOT);
  if (std::strcmp(getWorldRoot(BASE_WORLD_ROOT), SUBJECT_WORLD_ROOT) != 0)
    setSubjectWorldRootSwitch(getWorldRoot(BASE_WORLD_ROOT));

  if (chrootPath[0] != '\0') {
    if (rootPrefixOf(chrootPath, BASE_WORLD_ROOT) < 0)
      reportInternalError("chroot path is not within subject environment: %s", chrootPath);
    setWorldRoot(CHROOT_WORLD_ROOT, chrootPath);
  } else {
    setWorldRoot(CHROOT_WORLD_ROOT, getWorldRoot(BASE_WORLD_ROOT));
  }

  char cwd[DIRECTORY_SIZE];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    reportLogRecord("Current working directory appears to be inaccessible (getcwd sets errno to %d)", errno);
    return;
  }
  if (checkWorkingDirectory && !checkCurrentVisibleWorkingDirectory(cwd, sizeof cwd)) {
    reportUserError(
        "[Error: 0005] Current working directory is not visible from the x86 World root. Please \"cd \"%s\"\" and "
        "try again.",
        getWorldRoot(CHROOT_WORLD_ROOT));
  }
  std::size_t length = std::strlen(cwd);
  if (length > 1 && cwd[length - 1] == '/') cwd[--length] = '\0';
  if (AbstractEnvVarManager::getVariable(envVarManager.subjectList, "PWD") == nullptr) return;
  const long covered = rootPrefixOf(cwd, BASE_WORLD_ROOT);
  AbstractEnvVarManager::setVariable(envVarManager.subjectList, "PWD", covered >= 0 ? cwd + covered : cwd, true);
}

bool Fuse::checkCurrentVisibleWorkingDirectory(char* cwd, std::size_t size) {
  if (rootPrefixOf(cwd, BASE_WORLD_ROOT) >= 0) return true;
  if (std::strcmp(cwd, "/proc") == 0 || std::strncmp(cwd, "/proc/", 6) == 0) return true;
  struct stat here;
  struct stat named;
  const int hereResult = statResult(".", &here);
  const int namedResult = statResult(cwd, &named);
  if (hereResult == 0 && namedResult == 0 && (here.st_dev != named.st_dev || here.st_ino != named.st_ino))
    reportInternalError("the current working directory has probably been unmounted (getcwd returned '%s')", cwd);
  char composed[DIRECTORY_SIZE];
  std::snprintf(composed, sizeof composed, "%s%s", getWorldRoot(BASE_WORLD_ROOT), cwd);
  struct stat inWorld;
  const int worldResult = statResult(composed, &inWorld);
  if (hereResult != 0 || worldResult != 0) {
    if (!(hereResult == 0 && worldResult == -ENOENT))
      reportLogRecord("Failed to determine if directories '%s' (stat returned %d) and '%s' (stat returned %d) are the "
                      "same",
                      cwd, hereResult, composed, worldResult);
    return false;
  }
  if (here.st_dev != inWorld.st_dev || here.st_ino != inWorld.st_ino) return false;
  std::snprintf(cwd, size, "%s", composed);
  return true;
}
