/*
 * Records the program's base name and, on request, creates a caches directory, a directory for the
 * program beneath it and a touch file inside that. The constructor takes the base name first
 * because the directory step builds its path from it. Whichever step fails, the error is logged
 * and the caches are switched off, while the object itself stays usable.
 */
#include "translationDataManager/sbc-olvet/SbcDeploymentSpecificsOlvet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/sbc/SbcLinks.h"

namespace {

constexpr unsigned DIRECTORY_MODE = 0777;
constexpr unsigned TOUCH_MODE = 0666;

void copyText(char* to, const char* from) { std::snprintf(to, SbcDeploymentSpecificsOlvet::TEXT_CAPACITY, "%s", from); }

}  // namespace

SbcDeploymentSpecificsOlvet::SbcDeploymentSpecificsOlvet(bool createDirectory, const char* directory)
    : createDirectoryFlag(createDirectory) {
  const char* path = SbcLinks::programPath();
  if (path != nullptr) {
    // "/usr/bin/ls" gives "ls"; a path without a slash is taken whole, and a null path leaves the
    // name empty.
    const char* slash = std::strrchr(path, '/');
    copyText(programBaseName, slash != nullptr ? slash + 1 : path);
  }
  if (createDirectory) setCachesDirectoryAndEnsureCreated(directory);
}

void SbcDeploymentSpecificsOlvet::disable(const char* path, unsigned mode, int error) {
  reportLogRecord("Creation of %s with permissions 0%o failed with error %d.  Block caches will be disabled.", path,
                  mode, error);
  enabled = false;
}

bool SbcDeploymentSpecificsOlvet::makeDirectory(const char* path) {
  if (mkdir(path, DIRECTORY_MODE) == 0 || errno == EEXIST) return true;
  disable(path, DIRECTORY_MODE, errno);
  return false;
}

void SbcDeploymentSpecificsOlvet::setCachesDirectoryAndEnsureCreated(const char* directory) {
  copyText(directoryName, directory != nullptr ? directory : "/tmp/quenlark_caches/");
  // The umask belongs to the whole process, so every outcome below runs on to the restoring call
  // at the end instead of returning early.
  const mode_t previous = umask(0);
  char programDirectory[TEXT_CAPACITY];
  // No separator is put between the two names, so the directory must end in a slash: "/tmp/a/" and
  // "ls" give "/tmp/a/ls/".
  std::snprintf(programDirectory, sizeof programDirectory, "%s%s/", directoryName, programBaseName);
  if (makeDirectory(directoryName) && makeDirectory(programDirectory)) {
    char touch[TEXT_CAPACITY];
    std::snprintf(touch, sizeof touch, "%stouch", programDirectory);
    const int fd = open(touch, O_RDWR | O_CREAT, TOUCH_MODE);
    if (fd >= 0) {
      close(fd);
    } else {
      disable(touch, TOUCH_MODE, errno);
    }
  }
  umask(previous);
}
