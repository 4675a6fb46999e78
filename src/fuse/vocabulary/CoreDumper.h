#pragma once

#include <csignal>
#include <cstdint>

class ThreadContext;

// The writer of a subject core file for a signal whose default action dumps core. The
// crash reporting gives the real one (SubjectCoreDumper); the process emulation makes it
// through FuseLinks::newSubjectCoreDumper and deletes it when done.
class CoreDumper {
 public:
  CoreDumper() = default;
  virtual ~CoreDumper();
  CoreDumper(const CoreDumper&) = delete;
  CoreDumper& operator=(const CoreDumper&) = delete;

  // Builds the i386 core image of the thread for the signal, of at most limit bytes;
  // false when there is none. This writer makes none.
  virtual bool prepare(ThreadContext* context, const siginfo_t* info, std::uint64_t limit);
  // Writes the prepared image to the named file; whether it was written. This writer
  // writes nothing.
  virtual bool writeToFile(const char* name);
};
