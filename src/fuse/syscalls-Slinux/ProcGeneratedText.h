#pragma once

#include <cstddef>

class TextFileBuffer;

// What the /proc content generators share: host files read whole, and texts handed out as
// contents (array new, with their length).

// Reads the host file at path whole into text (its descriptor closed again); false with
// the errno in *error when it cannot be opened or read.
bool readHostTextFile(const char* path, TextFileBuffer* text, int* error);

// A copy of bytes[0..count) with a zero byte behind it, in an array-new buffer; the count
// is stored through length.
char* makeProcContents(const char* bytes, std::size_t count, int* length);

// The host files the system information files start from; tests point them at fixtures.
struct ProcHostFiles {
  const char* cpuinfo;
  const char* version;
  const char* osrelease;
};
extern ProcHostFiles procHostFiles;

// The build's labels the information files show: the baseline label, the second baseline
// label (null when the build has none), the tag and the build-information text.
struct ProductLabels {
  const char* baseline;
  const char* secondBaseline;
  const char* tag;
  const char* buildInformation;
};
extern ProductLabels productLabels;

// The fields of a process's stat file the generators change, counted from the first one
// after the state letter, and what they show of the translator's own.
namespace procstat {
constexpr int PPID = 0;
constexpr int THREADS = 16;
constexpr int RSSLIM = 21;
constexpr int STARTSTACK = 24;
constexpr int KSTKESP = 25;
constexpr int KSTKEIP = 26;
constexpr int WCHAN = 31;
// Another thread's stack and instruction pointers, and a waiting channel.
constexpr long long UNKNOWN_POINTER = 666666666;
constexpr long long SOME_CHANNEL = 3735928559LL;
}  // namespace procstat

// The StaBrk, Brk and StaStk lines of a status text (searched from its cursor) show the
// break and stack of the program this translator runs; the cursor ends behind them, or
// stays where it was when the text has none.
void replaceBreakLines(TextFileBuffer* text);

class ThreadContext;

// memoryMapLock held for a scope, taken with the calling thread's context.
class MemoryMapHold {
 public:
  MemoryMapHold();
  ~MemoryMapHold();
  MemoryMapHold(const MemoryMapHold&) = delete;
  MemoryMapHold& operator=(const MemoryMapHold&) = delete;

 private:
  ThreadContext* context;
};

// A host path as the subject sees it: below world root 0 without the root ("/" for the
// root itself), any other path unchanged. The result points into path or is "/".
const char* subjectViewOfHostPath(const char* path);
