#pragma once

#include <csignal>
#include <cstdint>

#include "fuse/vocabulary/CoreDumper.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ELFWriter;

// The writer of the subject's i386 core files: a 32-bit little-endian ELF core image of
// the subject (the threads' registers and x87 registers, the process information, the
// auxiliary vector and the readable subject areas), built in memory by prepare and written
// by writeToFile. Subject memory is not copied: the load sections name its addresses and
// their bytes go to the file page by page. The caller holds memoryMapLock from prepare to
// the last write.
class SubjectCoreDumper : public CoreDumper {
 public:
  // The sizes of the note bodies, as i386 Linux lays them out.
  static constexpr std::uint32_t STATUS_SIZE = 144;
  static constexpr std::uint32_t PROCESS_INFO_SIZE = 124;
  static constexpr std::uint32_t FP_SIZE = 108;
  static constexpr std::uint32_t NT_PRSTATUS = 1;
  static constexpr std::uint32_t NT_PRFPREG = 2;
  static constexpr std::uint32_t NT_PRPSINFO = 3;
  static constexpr std::uint32_t NT_TASKSTRUCT = 4;
  static constexpr std::uint32_t NT_AUXV = 6;

  SubjectCoreDumper() = default;
  ~SubjectCoreDumper() override;

  // Builds the image of the process for the crashing thread and the signal; a limit of 0
  // means none. Areas that would take the file past the limit keep their program headers
  // but have no contents, nor has any area after them.
  bool prepare(ThreadContext* crashing, const siginfo_t* info, std::uint64_t limit) override;
  // Writes the prepared image; false before prepare or when the file could not be made or
  // written. May be called again with another name.
  bool writeToFile(const char* path) override;

  // One note: name size, description size, type, the name and the description, each
  // padded to 4 bytes, all little-endian. Its total length; with a null buffer nothing is
  // written.
  static std::uint32_t writeNote(std::uint8_t* buffer, std::uint32_t type, const char* name, const void* description,
                                 std::uint32_t size);
  // The thread manager's visit: the status and x87 notes of every thread but the crashing
  // one, as many as were counted.
  static bool addThreadNotes(ThreadContext* context, void* dumper);

  // The status note body of a thread at its state, for the signal.
  static void fillStatus(std::uint8_t* body, ThreadContext* context, SubjectExecutionState state,
                         const siginfo_t* info);
  // The x87 note body (the i387 save area of a tracer) of a thread at its state.
  static void fillFloatingPoint(std::uint8_t* body, ThreadContext* context, SubjectExecutionState state);
  // The process information note body from the process name and the argument area.
  static void fillProcessInfo(std::uint8_t* body, const char* name, const char* arguments, int length);
  // The state a core shows of the crashing thread: where its signal took it.
  static SubjectExecutionState crashingState(ThreadContext* context);

  ELFWriter* getWriter() { return writer; }

  // The process's facts the notes carry; tests put their own here. Each buffer is made
  // with array new and freed here.
  static char* (*auxiliaryVector)(int* length);
  static char* (*argumentArea)(int* length);
  static void (*processName)(ThreadContext* context, char* name);

 private:
  std::uint32_t pageSize = 0;
  ELFWriter* writer = nullptr;
  std::uint8_t* notes = nullptr;
  ThreadContext* crashing = nullptr;
  const siginfo_t* info = nullptr;
  std::uint8_t* otherStatus = nullptr;
  std::uint8_t* otherFloatingPoint = nullptr;
  std::uint32_t otherCapacity = 0;
  std::uint32_t otherFilled = 0;
};

// How the process may dump core: as its user after an ordinary start; after a secure one
// as the first byte of the kernel's suid_dumpable setting says: "0" (or a file that cannot
// be read) never, "2" only by an absolute core pattern, anything else as its user.
enum class SuidDump { NEVER, AS_USER, BY_ABSOLUTE_PATTERN };
SuidDump suidDump();
bool isSuidDumpable();
bool coreNameMustBeAbsolute();
// The two files suidDump reads: the kernel's, and only when it does not exist the older
// one; tests put their own names here.
extern const char* suidDumpablePaths[2];
// The process emulation writes the subject's core files through a new writer, under the
// debug manager's switch (its links, filled by the translator's wiring).
CoreDumper* newSubjectCoreDumper();
bool nativeCoreDumpsAllowed();
