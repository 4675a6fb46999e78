#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "errorManager/jx/common/ErrorManagerLinks.h"

namespace reporttest {

// What a forked child left behind: its exit status (or 128 + signal), its pid and
// everything it wrote to descriptors 1 and 2.
struct ChildOutcome {
  int status = -1;
  pid_t pid = 0;
  std::string out;
  std::string err;
};

// Runs body in a forked child whose descriptors 1 and 2 go to files (standard error in
// append mode); the child ends with status 0 when body returns.
ChildOutcome runInChild(const std::function<void()>& body);

// Runs a host command (argv[0] a path) in a forked child, output captured the same way.
ChildOutcome runCommand(const std::vector<std::string>& argv);

// A directory under /tmp, removed with its contents.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& path() const { return directory; }
  std::string file(const std::string& name) const { return directory + "/" + name; }

 private:
  std::string directory;
};

std::string readFile(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);

// Stand-ins for the configuration front and the process emulation, installed in the
// links for the rest of the (child) process.
class FakeConfigurationFront : public ErrorManagerLinks::ConfigurationFront {
 public:
  explicit FakeConfigurationFront(std::vector<std::string> words = {});
  virtual ~FakeConfigurationFront() = default;
  int subjectArgc() const override { return static_cast<int>(pointers.size()) - 1; }
  char* const* subjectArgv() const override { return pointers.data(); }

 private:
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

class FakeProcessEmulation : public ErrorManagerLinks::ProcessEmulation {
 public:
  FakeProcessEmulation(std::string path, struct timeval start) : path(std::move(path)), start(start) {}
  virtual ~FakeProcessEmulation() = default;
  const char* subjectProgramPath() const override { return path.c_str(); }
  struct timeval processStartTime() const override {
    return start;
  }

 private:
  std::string path;
  struct timeval start;
};

void installConfiguration(std::vector<std::string> words = {});
void installProcessEmulation(const std::string& programPath, struct timeval start);
void installProcessEmulation(const std::string& programPath = "/bin/ls");
// A subject debug manager and a crash report that writes "CRASH REPORT MARKER\n" into
// the log through the log handler.
void installCrashReportMarker();
extern const char crashReportMarker[];

// The per-process log file name for a process.
std::string perProcessLogName(const std::string& directory, const std::string& program, pid_t pid, int counter);

// "[Brannok Vexa]" and the text and a newline, as a message for the user.
std::string userMessage(const std::string& text);

// The record prefix of the given severity for a process, function and line.
std::string recordPrefix(const char* severity, pid_t pid, const std::string& function, unsigned int line);

}  // namespace reporttest
