// Composition of report texts: prefix, message and one final newline, in a stack area
// or the fallback area, never in allocated memory.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "errorManager/jx/common/ReportFallbackArea.h"

namespace {

// Written as 63 bytes: the text and its terminator.
constexpr char formattingFailure[] = "Error: An Internal EM error has occurred. Please report this.\n";
static_assert(sizeof formattingFailure == 63, "the formatting failure text is 63 bytes");

constexpr char cutMark[] = "(...)\n";  // with its terminator, the last seven bytes of a cut record

// One attempt in an area of the given size; false when the text does not fit.
bool composeInArea(char* area, std::size_t size, std::size_t* length, const char* format, va_list args,
                   const char* prefixFormat, va_list prefixArgs) {
  bool cut = false;
  va_list copy;
  va_copy(copy, prefixArgs);
  std::size_t prefixLength = formatIntoBuffer(&cut, area, size, prefixFormat, copy);
  va_end(copy);
  if (cut) return false;
  va_copy(copy, args);
  // One byte stays free for the newline.
  std::size_t total = prefixLength + formatIntoBuffer(&cut, area + prefixLength, size - prefixLength - 1, format, copy);
  va_end(copy);
  if (cut) return false;
  if (total == 0 || area[total - 1] != '\n') {
    if (total + 2 > size) return false;
    area[total] = '\n';
    area[total + 1] = '\0';
    ++total;
  }
  if (total >= size) return false;
  *length = total;
  return true;
}

void markCut(char* area, std::size_t size, const char** text, std::size_t* length) {
  std::memcpy(area + size - sizeof cutMark, cutMark, sizeof cutMark);
  *text = area;
  *length = size - 1;
}

}  // namespace

int formatIntoBuffer(bool* cut, char* buffer, std::size_t size, const char* format, va_list args) {
  int result = std::vsnprintf(buffer, size, format, args);
  if (result == -1) {
    writeRetryOnInterrupt(2, formattingFailure, sizeof formattingFailure);
    std::exit(1);
  }
  if (static_cast<unsigned int>(result) >= size) {
    *cut = true;
    return static_cast<int>(size);
  }
  *cut = false;
  return result;
}

void composeReportTextWithin(const char** text, std::size_t* length, char* area, std::size_t areaSize,
                             char* fallbackArea, const char* format, va_list args, const char* prefixFormat,
                             va_list prefixArgs) {
  if (composeInArea(area, areaSize, length, format, args, prefixFormat, prefixArgs)) {
    *text = area;
    return;
  }
  if (fallbackArea == nullptr) {
    markCut(area, areaSize, text, length);
    return;
  }
  if (composeInArea(fallbackArea, REPORT_FALLBACK_AREA_SIZE, length, format, args, prefixFormat, prefixArgs)) {
    *text = fallbackArea;
    return;
  }
  markCut(fallbackArea, REPORT_FALLBACK_AREA_SIZE, text, length);
}

void composeReportText(const char** text, std::size_t* length, char* area, std::size_t areaSize, const char* format,
                       va_list args, const char* prefixFormat, ...) {
  va_list prefixArgs;
  va_start(prefixArgs, prefixFormat);
  composeReportTextWithin(text, length, area, areaSize, ReportFallbackArea::storage, format, args, prefixFormat,
                          prefixArgs);
  va_end(prefixArgs);
}

ssize_t writeRetryOnInterrupt(int fd, const void* bytes, std::size_t length) {
  ssize_t result = write(fd, bytes, length);
  if (result == -1 && errno == EINTR) result = write(fd, bytes, length);
  return result;
}
