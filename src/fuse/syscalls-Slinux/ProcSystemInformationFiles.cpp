// /proc/cpuinfo, /proc/version and /proc/sys/kernel/osrelease as an i386 machine shows
// them, and the translator's two information files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SchedulingCalls.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TurnHolderCount.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/TextFileBuffer.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The room reckoned for each processor's block, not a limit on a single block: the blocks are
// packed one behind another and only their sum is bounded.
constexpr std::size_t CPUINFO_BLOCK_BYTES = 587;
constexpr std::size_t FLAGS_BYTES = 256;
constexpr std::size_t INFORMATION_BYTES = 16384;

// One of the host's system files whole; a file that cannot be opened or read ends the
// translator.
void readSystemFile(const char* path, TextFileBuffer* text) {
  // The descriptor lives only for this read. Callers need no error path, since both failures are
  // reported here and do not come back.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) reportInternalError("Cannot open target %s (%d)", path, errno);
  text->fd = fd;
  // The read's error is kept in its own variable, so the close before the report cannot overwrite
  // it.
  int error = 0;
  const bool read = text->readFile(error);
  close(fd);
  text->fd = -1;
  if (!read) reportInternalError("Could not read target %s (%d)", path, error);
}

// The release at text[start..) (running up to a blank or the end of its line) as uname
// shows it: cut, or the configured one in its place.
void cutRelease(TextFileBuffer* text, std::size_t start) {
  // Only the release itself is replaced or shortened; the blank or newline that ends it, and
  // whatever follows, stay in the text.
  std::size_t end = start;
  while (end < text->length && text->text[end] != ' ' && text->text[end] != '\t' && text->text[end] != '\n') ++end;
  if (const char* configured = configuredKernelRelease()) {
    text->replaceRange(start, end, configured);
    return;
  }
  // The kept length counts from start, so the erased part is the release's tail up to end.
  const std::size_t kept = keptReleaseLength(text->text + start, end - start);
  text->eraseRange(start + kept, end);
}

char* contentsOf(TextFileBuffer* text, int* length) { return makeProcContents(text->text, text->length, length); }

// Formats into [*used, size) of buffer, as far as the room goes.
void appendFormatted(char* buffer, std::size_t size, std::size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// used counts the text without its zero byte and stays below size, so calls can be chained without
// checking each one; what does not fit is dropped.
void appendFormatted(char* buffer, std::size_t size, std::size_t* used, const char* format, ...) {
  // With room for nothing but the zero byte there is nothing to add.
  if (*used + 1 >= size) return;
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf returns the length the whole text would have had, not what it stored, hence the cap
  // below. With size 10 and used 6, a text of 5 stores 3 characters and the zero byte, returns 5,
  // and used becomes 9.
  const int written = std::vsnprintf(buffer + *used, size - *used, format, arguments);
  va_end(arguments);
  if (written <= 0) return;
  *used += std::min<std::size_t>(static_cast<std::size_t>(written), size - *used - 1);
}

// The build's labels, each name followed by gap: BL, PBL when the build has a second
// baseline label, TAG.
void appendLabels(char* buffer, std::size_t* used, const char* gap) {
  appendFormatted(buffer, INFORMATION_BYTES, used, "BL:%s%s\n", gap, productLabels.baseline);
  // A null label must not reach %s, so the line is left out altogether.
  if (productLabels.secondBaseline != nullptr)
    appendFormatted(buffer, INFORMATION_BYTES, used, "PBL:%s%s\n", gap, productLabels.secondBaseline);
  appendFormatted(buffer, INFORMATION_BYTES, used, "TAG:%s%s\n", gap, productLabels.tag);
}

}  // namespace

// Takes the number from the first line found to contain "clock" in the host's cpuinfo. An
// unreadable file, a missing line or a missing colon gives 0, so unlike the version files this one
// does not end the translator.
float ProcEmulation::getHostCpuClock() {
  TextFileBuffer text;
  int error = 0;
  if (!readHostTextFile(procHostFiles.cpuinfo, &text, &error)) return 0.0f;
  if (!text.findLineContaining("clock")) return 0.0f;
  const char* colon = std::strchr(text.text + text.cursor, ':');
  // The number is expected two characters behind the colon, past one blank; a text that ends
  // before that place has none.
  if (colon == nullptr || static_cast<std::size_t>(colon - text.text) + 2 > text.length) return 0.0f;
  // strtof stops at the first character that cannot belong to the number, so "2500.000000MHz"
  // gives 2500.
  return std::strtof(colon + 2, nullptr);
}

char* ProcEmulation::getProcCpuinfoData(int* length) {
  const std::uint32_t processors = configuredProcessorCount();
  const float clock = getHostCpuClock();
  // Shown as twice the clock: 2500 MHz gives 5000.000, and an unknown clock gives 0.000 for both.
  const float bogomips = clock + clock;

  // Each name brings its own leading blank, so the joined string can follow the colon of the flags
  // line directly.
  static const char* const fixedFlags[] = {" fpu", " vme", " de",   " pse",  " tsc", " msr",   " pae",  " mce",
                                           " cx8", " mtrr", " pge", " mca", " cmov", " pat", " pse36", " clflush"};
  std::string flags;
  for (const char* flag : fixedFlags) flags += flag;
  if (MMX_ENABLED) flags += " mmx";
  // fxsr is shown once if either extension is on, as both rely on that state being saved.
  if (MMX_ENABLED || SSE_ENABLED) flags += " fxsr";
  if (SSE_ENABLED) flags += " sse";
  if (SSE2_ENABLED) flags += " sse2";
  // The limit includes a zero byte, so at most 255 characters stay. The present names come to 89
  // with every switch on; the cut matters only if the list grows.
  if (flags.size() >= FLAGS_BYTES) flags.resize(FLAGS_BYTES - 1);

  // One extra byte holds the final zero: two processors get 1175 bytes. With none the loop does
  // not run and the contents are an empty string of length 0.
  const std::size_t size = CPUINFO_BLOCK_BYTES * processors + 1;
  char* contents = new char[size];
  contents[0] = '\0';
  std::size_t used = 0;
  for (std::uint32_t processor = 0; processor < processors; ++processor) {
    // Processors are numbered from 0 and differ in nothing else. The arguments must keep the order
    // of the format's conversions, with the product name given twice, as vendor and as model name.
    appendFormatted(contents, size, &used,
                    "processor\t: %d\nvendor_id\t: %s\ncpu family\t: 6\nmodel\t\t: 8\nmodel name\t: %s\n"
                    "stepping\t: 6\ncpu MHz\t\t: %1.03f\ncache size\t: 256 KB\nfdiv_bug\t: no\nhlt_bug\t\t: no\n"
                    "f00f_bug\t: no\ncoma_bug\t: no\nfpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 2\n"
                    "wp\t\t: yes\nflags\t\t:%s\nbogomips\t: %1.03f\n\n",
                    static_cast<int>(processor), BuildInfo::productName, BuildInfo::productName,
                    static_cast<double>(clock), flags.c_str(), static_cast<double>(bogomips));
  }
  *length = static_cast<int>(used);
  // The array passes to the caller, as it does from the other functions that build their text
  // here.
  return contents;
}

char* ProcEmulation::getProcVersionData(int* length) {
  TextFileBuffer text;
  // Does not return if the host's file cannot be read, so the text below is there to be walked.
  readSystemFile(procHostFiles.version, &text);
  // The release is the third word.
  std::size_t at = 0;
  // Steps over two words and the blanks before them. In "Linux version 2.6.9" at goes from 0 to 5,
  // then to 13, and the skip after the loop brings it to 14, where the release starts.
  for (int word = 0; word < 2; ++word) {
    while (at < text.length && text.text[at] == ' ') ++at;
    while (at < text.length && text.text[at] != ' ') ++at;
  }
  while (at < text.length && text.text[at] == ' ') ++at;
  // A text of fewer than three words is handed out unchanged.
  if (at < text.length) cutRelease(&text, at);
  return contentsOf(&text, length);
}

char* ProcEmulation::getProcSysKernelOsreleaseData(int* length) {
  TextFileBuffer text;
  readSystemFile(procHostFiles.osrelease, &text);
  // The release starts the file, so no words are skipped; the newline behind it is kept.
  cutRelease(&text, 0);
  return contentsOf(&text, length);
}

char* ProcEmulation::getProcProductInfoShortData(int* length) {
  char* contents = new char[INFORMATION_BYTES];
  contents[0] = '\0';
  std::size_t used = 0;
  // The labels are the same as in the longer file, but with one tab behind each name instead of
  // two.
  appendLabels(contents, &used, "\t");
  appendFormatted(contents, INFORMATION_BYTES, &used, "%s\n", productLabels.buildInformation);
  *length = static_cast<int>(used);
  return contents;
}

char* ProcEmulation::getProcProductInfoData(int* length) {
  const std::uint64_t running = MemoryUsageMonitor::calculateRunningOverhead();
  const std::uint64_t allowed = MemoryUsageMonitor::calculateAllowedOverhead();
  // The hold lasts only for the sum over the memory ranges and ends with this block, before any
  // text is allocated or formatted.
  std::uint64_t executable;
  {
    const MemoryMapHold hold;
    executable = RangeMemoryManager::totalExecutableLength();
  }
  float ratio = 0.0f;
  // Guards the division against zero and the unsigned subtraction against wrapping; in either case
  // the ratio stays 0. With 30 MB running, 10 MB allowed and 40 MB executable it is 0.5.
  if (executable != 0 && running > allowed)
    ratio = static_cast<float>(running - allowed) / static_cast<float>(executable);

  char* contents = new char[INFORMATION_BYTES];
  contents[0] = '\0';
  std::size_t used = 0;
  appendLabels(contents, &used, "\t\t");
  appendFormatted(contents, INFORMATION_BYTES, &used, "MC:\t\t%d\n", static_cast<int>(memoryConsistencyMode));
  appendFormatted(contents, INFORMATION_BYTES, &used, "FP:\t\t%d\n", isX87Precision64BitPlus() ? 1 : 0);
  appendFormatted(contents, INFORMATION_BYTES, &used, "MM_TRIGGER:\t%f\n",
                  static_cast<double>(MemoryUsageMonitor::triggerRatio));
  // The three sizes are in bytes and are shown in units of 1024, rounded down: 1535 shows as 1k.
  appendFormatted(contents, INFORMATION_BYTES, &used, "MM_TARGET:\t%ldk\n", static_cast<long>(running >> 10));
  appendFormatted(contents, INFORMATION_BYTES, &used, "MM_EXCLUDED:\t%ldk\n", static_cast<long>(allowed >> 10));
  appendFormatted(contents, INFORMATION_BYTES, &used, "MM_SUBJECT:\t%ldk\n", static_cast<long>(executable >> 10));
  appendFormatted(contents, INFORMATION_BYTES, &used, "MM_RATIO:\t%f\n", static_cast<double>(ratio));
  // Only the value 1 shows as 1; any other data order shows as 0.
  appendFormatted(contents, INFORMATION_BYTES, &used, "LE:\t\t%d\n", runDataOrder == 1 ? 1 : 0);
  appendFormatted(contents, INFORMATION_BYTES, &used, "LE_FAST:\t%d\n", fastEndianSwitchAvailable ? 1 : 0);
  // The test builds that count the exclusive turn's holders show the most at once last.
  if (countTurnHolders)
    appendFormatted(contents, INFORMATION_BYTES, &used, "MC_TURN_HOLDERS:\t%d\n",
                    static_cast<int>(mostTurnHoldersAtOnce.load()));
  *length = static_cast<int>(used);
  return contents;
}
