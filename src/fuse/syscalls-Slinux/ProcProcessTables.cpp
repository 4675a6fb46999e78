// The host's scheduler and timer tables cut down to the processes the subject may see:
// translated processes, under the names their translators give, and process 1. Each
// listed translated process is asked for its name from the reading thread.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcTableText.h"
#include "fuse/syscalls-Slinux/ProcessNameLookup.h"
#include "utilities/common/TextFileBuffer.h"

using namespace proctable;

namespace {

// The decimal number at at (0 when none is there).
int numberAt(const TextFileBuffer& text, std::size_t at, std::size_t end) {
  return skipDigits(text, at, end) == at ? 0 : static_cast<int>(std::strtol(text.text + at, nullptr, 10));
}

// Deletes count lines from the cursor on.
void deleteLines(TextFileBuffer* text, int count) {
  for (int line = 0; line < count; ++line) text->deleteCurrentLine();
}

// Field alignments of ProcessNameLookup::writeProcessName.
constexpr int LEFT_ALIGNED = 0;
constexpr int RIGHT_ALIGNED = 1;
constexpr int REPLACED = 2;

}  // namespace

char* ProcEmulation::getProcSchedDebugData(const char* hostPath, int* length) {
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  ProcessNameLookup lookup;
  while (text.findLineContaining("runnable tasks:")) {
    // The line found and the two title lines below it.
    for (int line = 0; line < 3; ++line) text.cursor = nextLine(text, text.cursor);
    while (text.cursor < text.length && text.text[text.cursor] != '\n') {
      // Column 0 marks the running task; the name follows, then the pid.
      const std::size_t start = text.cursor;
      const std::size_t end = lineEnd(text, start);
      const std::size_t nameEnd = skipField(text, skipBlanks(text, start + 1 < end ? start + 1 : end, end), end);
      const int pid = numberAt(text, skipBlanks(text, nameEnd, end), end);
      if (lookup.writeProcessName(pid, &text, 1, nameEnd - start, RIGHT_ALIGNED))
        text.cursor = nextLine(text, start);
      else
        text.deleteCurrentLine();
    }
  }
  return tableContents(text, length);
}

char* ProcEmulation::getProcTimerListData(const char* hostPath, int* length) {
  constexpr std::size_t NUMBER_FIELD = 2;
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  ProcessNameLookup lookup;
  while (text.findLineContaining("active timers:")) {
    text.cursor = nextLine(text, text.cursor);
    int kept = 0;
    // An entry: " #N: <timer>, function, state[, start site, command/pid]" and its expiry
    // line below it.
    while (text.length - text.cursor >= 2 && text.text[text.cursor] == ' ' && text.text[text.cursor + 1] == '#') {
      const std::size_t start = text.cursor;
      const std::size_t end = lineEnd(text, start);
      const std::size_t numberEnd = skipField(text, start + NUMBER_FIELD, end);
      std::size_t lastBlank = end;
      std::size_t lastSlash = end;
      for (std::size_t at = start; at < end; ++at) {
        if (isBlank(text.text[at])) lastBlank = at;
        if (text.text[at] == '/') lastSlash = at;
      }
      const bool named = numberEnd < end && lastBlank < end && lastSlash < end && lastSlash > lastBlank &&
                         lookup.writeProcessName(numberAt(text, lastSlash + 1, end), &text, lastBlank + 1 - start,
                                                 lastSlash - start, REPLACED);
      if (!named) {
        deleteLines(&text, 2);
        continue;
      }
      char number[16];
      std::snprintf(number, sizeof number, "%d:", kept++);
      text.cursor = start;
      text.writeFieldAligned(NUMBER_FIELD, numberEnd - start, number, REPLACED);
      text.cursor = nextLine(text, nextLine(text, start));
    }
  }
  return tableContents(text, length);
}

char* ProcEmulation::getProcTimerStatsData(const char* hostPath, int* length) {
  TextFileBuffer text;
  if (!readHostTable(hostPath, &text, length)) return nullptr;
  ProcessNameLookup lookup;
  // The version and sample-period lines.
  text.cursor = nextLine(text, nextLine(text, 0));
  while (text.cursor < text.length) {
    // "count, pid command function (callback)"; the closing summary line's "pid" is no
    // translated process's, so it goes too.
    const std::size_t start = text.cursor;
    const std::size_t end = lineEnd(text, start);
    const std::size_t pidStart = skipBlanks(text, skipField(text, skipBlanks(text, start, end), end), end);
    const std::size_t command = skipBlanks(text, skipDigits(text, pidStart, end), end);
    const std::size_t commandEnd = skipField(text, command, end);
    // The span is the command and its blanks but the last, the whole command when nothing
    // follows it.
    const std::size_t next = skipBlanks(text, commandEnd, end);
    const std::size_t spanEnd = next < end ? next - 1 : commandEnd;
    if (command < commandEnd &&
        lookup.writeProcessName(numberAt(text, pidStart, end), &text, command - start, spanEnd - start, LEFT_ALIGNED))
      text.cursor = nextLine(text, start);
    else
      text.deleteCurrentLine();
  }
  return tableContents(text, length);
}
