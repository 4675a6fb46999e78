#pragma once

#include <sys/utsname.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

struct ExceptionState;
class ThreadContext;

// Set once start-up has built the subject's machine state and recorded the first
// thread's start state; the crash report describes the subject only from then on.
extern bool subjectStarted;

// The translator's crash catcher. When a host signal is fatal to the translator itself,
// catchSignals stops the other threads, writes the crash report into the log, writes the
// subject's core file, says what happened and ends the process by the same signal. An
// internal error's report is writeCrashReport's. Every report is written under the crash
// lock, taken without a context; a thread that fails while it holds the lock cuts its
// report short ("Segfault during crash reporting") instead of waiting for itself, and the
// process ends as the first failure would have ended it.
class CrashCatch {
 public:
  // Sets the catcher up: not installed, the crash lock free, the reserve allocated (when
  // reserve is at least 1).
  explicit CrashCatch(std::size_t reserve);

  // The fatal-signal path; returns only when the re-raised signal did not end the process.
  static void catchSignals(int signal, siginfo_t* info, ExceptionState* state);
  // The report of an internal error, for the calling thread.
  static void writeCrashReport();
  // The static report (once per process) and a status report.
  static void writeStatusReport(ThreadContext* context);
  // Frees the reserve (at shutdown).
  static void releaseBuffer();
  // Whether the reserve is allocated.
  static bool hasReserve();

  // The catcher as the host action of SIGABRT, SIGINT, SIGILL, SIGSEGV and SIGBUS; back to
  // their default actions. Start-up installs neither: its own handlers reach the catcher.
  void installHandlers();
  void removeHandlers();
  bool isInstalled() const { return installed; }
  // A host action: a fault during crash reporting, an internal error.
  static void trapBadAccess(int signal, siginfo_t* info, void* context);

  // The signal's name in the first line of a report ("UNKNOWN" when not known).
  static const char* signalName(int signal);
  // Whether the calling thread writes a report now (holds the crash lock).
  static bool reportingThread();

  // The report's sections (written into the log; those that test it only while the
  // output flag is set).
  static void writeCrashHeader();
  static void writeProductInfo();
  static void writeTranslatorInfo();
  static void writeCustomSettings();
  static void writeMachineInformation(const struct utsname& name);
  static void writeArgumentsAndEnvironment();
  // The calling thread's context, or null.
  static ThreadContext* writeThreadDump();
  static void writeResourceLimits();
  static void writeLastSyscalls(ThreadContext* context);
  static void writeLastErrors(ThreadContext* context);
  static void writeTargetFileDescriptors();
  static void writeTargetRegisters(const ExceptionState* state);
  static void writeTargetBacktrace();
  static void writeTargetMappings();
  static void writeTargetCodeListing(std::uint64_t address);
  static void writeRegisterBankDump(ThreadContext* context);
  static void writeSubjectFrameStack(ThreadContext* context, ExceptionState* state);
  static void writeSymbolForAddress(const char* fileName, std::uint32_t address, std::uint32_t areaStart);
  static void writeSubjectCodeDump(ThreadContext* context, ExceptionState* state);
  static void writeSubjectMemoryMaps();

  // "%02x %02x %02x %02x\n" of a readable word, nothing for an unreadable one.
  static void writeWordBytes(std::uint64_t address);
  // "0x%08x: " and the word's bytes, then the address advances by 4: 1; "(bad address)\n"
  // for an unreadable word: 0.
  static int writeAddressedWord(std::uint32_t* address);
  // One 32-bit word at a host address; *ok tells whether it could be read.
  static std::uint32_t readWordSafely(bool* ok, std::uint64_t address);

  // Whether the first line of the fatal-signal report reached the log.
  static bool output;
  // The fatal signal being reported (0 while an internal error's report is written).
  static int firstSignal;

 private:
  static void trapSignal(int signal, siginfo_t* info, void* context);
  // A second failure of the reporting thread: logged, and the process ends as the first
  // failure would have ended it.
  [[noreturn]] static void endSecondFailure();

  bool installed;
};
