#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>

#include "errorManager/jx/common/Report.h"

// What the error manager reads of objects that other parts of the translator create
// during start-up. Each pointer is null until its object exists; the owner sets it when
// it creates the object and clears it when it deletes it (tests set and clear them too).
namespace ErrorManagerLinks {

// The configuration front. Its existence decides whether "Warning" records are written
// and whether the log destination comes from the switches.
class ConfigurationFront {
 public:
  // The subject's command-line words (subjectArgc, subjectArgv), for the log header.
  virtual int subjectArgc() const = 0;
  virtual char* const* subjectArgv() const = 0;
  // Every "NAME=value" setting the file and the environment made, in order (for the
  // crash report); none by default.
  virtual void forEachRecordedSetting(void (*visit)(const char* setting, void* data), void* data) const {}

 protected:
  ~ConfigurationFront() = default;
};
extern ConfigurationFront* configurationFront;

// The process-emulation object.
class ProcessEmulation {
 public:
  // The subject program's path (storage the object owns).
  virtual const char* subjectProgramPath() const = 0;
  // The process start time (gettimeofday when the object was built).
  virtual struct timeval processStartTime() const = 0;

 protected:
  ~ProcessEmulation() = default;
};
extern ProcessEmulation* processEmulation;

// The subject debug manager; a crash report can be written once it exists.
extern void* subjectDebugManager;
// Writes the crash report into the log (CrashCatch::writeCrashReport); null until the
// crash catcher installs it.
extern void (*writeCrashReport)();

// Where every report goes (report and reportFromSite pass theirs on) and how the process
// ends after one (terminateProcess): the translator's log and exit by default; the
// daemon's wiring points them at the daemon's report routine and exit.
extern void (*reportSink)(ReportFlag flag, const char* file, const char* function, unsigned int line,
                          const char* format, va_list args);
extern void (*endProcess)(int status);

// FAST_EXIT, a switch of the configuration front (compiled-in on: end with _exit and
// delete no singletons at exit); held here until the front's switch table exists.
extern bool FAST_EXIT;

}  // namespace ErrorManagerLinks
