/*
 * Runs code in forked children whose standard output and standard error land in temporary files,
 * and sets up the links and directories the log code works with. The fork confines changes to
 * global switches, links and the log handler to the child, so the parent sees only the status, the
 * pid, the captured text and the files left behind. Tests install the links inside the child
 * before they write, then use the returned pid to rebuild the log's name and read it.
 */
#include "ReportTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "errorManager/jx/common/LogFileHandler.h"

namespace reporttest {

namespace {

// mkostemp replaces the Xs in place, so the name must be a writable array. The caller takes over
// both the open descriptor and the file.
std::string temporaryFile(int flags, int* fd) {
  char name[] = "/tmp/vexa-report-XXXXXX";
  *fd = mkostemp(name, flags);
  if (*fd == -1) throw std::runtime_error("mkostemp failed");
  return name;
}

void removeTree(const std::string& path) {
  struct stat status;
  // lstat looks at a symbolic link itself, so a link to a directory is unlinked and its target's
  // contents stay.
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // Contents go first because rmdir removes only empty directories.
    for (const std::string& name : listDirectory(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

ChildOutcome runForked(const std::function<void()>& child) {
  int outFd, errFd;
  std::string outName = temporaryFile(0, &outFd);
  std::string errName = temporaryFile(O_APPEND, &errFd);
  // Text still buffered here would be copied by the fork and written a second time by the child's
  // own flush.
  std::fflush(nullptr);
  ChildOutcome outcome;
  outcome.pid = fork();
  if (outcome.pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    close(outFd);
    close(errFd);
    child();
    std::fflush(nullptr);
    // _exit skips the exit handlers and stream flushing inherited from the test process, which is
    // why the flush above is explicit.
    _exit(0);
  }
  close(outFd);
  close(errFd);
  int status = 0;
  waitpid(outcome.pid, &status, 0);
  // _exit(3) gives 3; death by SIGABRT, signal 6, gives 128 + 6 = 134.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = readFile(outName);
  outcome.err = readFile(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return outcome;
}

}  // namespace

ChildOutcome runInChild(const std::function<void()>& body) { return runForked(body); }

ChildOutcome runCommand(const std::vector<std::string>& argv) {
  return runForked([&argv] {
    std::vector<char*> pointers;
    for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv fails; the message goes to the captured standard error.
    std::perror("execv");
    _exit(127);
  });
}

TemporaryDirectory::TemporaryDirectory() {
  char name[] = "/tmp/vexa-log-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory = name;
}

TemporaryDirectory::~TemporaryDirectory() { removeTree(directory); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* directory = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
  }
  // readdir promises no order, and tests compare whole listings.
  std::sort(names.begin(), names.end());
  return names;
}

FakeConfigurationFront::FakeConfigurationFront(std::vector<std::string> givenWords) : words(std::move(givenWords)) {
  // These point into the strings' own buffers, so words must not change afterwards. Three words
  // give four pointers with the closing null, and subjectArgc returns 3.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
}

void installConfiguration(std::vector<std::string> words) {
  ErrorManagerLinks::configurationFront = new FakeConfigurationFront(std::move(words));
}

void installProcessEmulation(const std::string& programPath, struct timeval start) {
  ErrorManagerLinks::processEmulation = new FakeProcessEmulation(programPath, start);
}

void installProcessEmulation(const std::string& programPath) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  installProcessEmulation(programPath, now);
}

const char crashReportMarker[] = "CRASH REPORT MARKER\n";

void installCrashReportMarker() {
  // Static because its address stays in the link after the return.
  static int debugManager;
  ErrorManagerLinks::subjectDebugManager = &debugManager;
  ErrorManagerLinks::writeCrashReport = [] { logFileHandler.writeFormatted("%s", crashReportMarker); };
}

std::string perProcessLogName(const std::string& directory, const std::string& program, pid_t pid, int counter) {
  return directory + "/brannok-vexa.log." + program + "." + std::to_string(pid) + "." + std::to_string(counter);
}

std::string userMessage(const std::string& text) { return "[Brannok Vexa]" + text + "\n"; }

std::string recordPrefix(const char* severity, pid_t pid, const std::string& function, unsigned int line) {
  char prefix[512];
  // The pid is padded to five digits: 42 prints as 00042.
  std::snprintf(prefix, sizeof prefix, "Brannok Vexa %s:[PID:%05d]: '%s' Line:%u: ", severity, static_cast<int>(pid),
                function.c_str(), line);
  return prefix;
}

}  // namespace reporttest
