#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "utilities/common/TextFileBuffer.h"

namespace {
constexpr std::size_t nameAreaOffset = 8;
constexpr std::size_t nameAreaSize = 4096;

// Reads a small /proc file whole, without one trailing newline; false when it cannot be
// opened or read.
bool readKernelSetting(const char* path, TextFileBuffer& file) {
  file.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return false;
  int error = 0;
  const bool read = file.readFile(error);
  close(file.fd);
  file.fd = -1;
  if (!read) return false;
  if (file.length > 0 && file.text[file.length - 1] == '\n') file.text[--file.length] = '\0';
  return true;
}

// Appends text to an expansion; a name that does not fit the area (with its terminator)
// is too long to be a path, and the expansion is then spoilt. Nothing is written past the
// area.
class Expansion {
 public:
  Expansion(char* area, std::size_t size) : area(area), size(size) {}
  bool tooLong() const { return overflowed; }
  void append(const char* text, std::size_t length) {
    const std::size_t room = size - 1 - written;
    if (length > room) {
      length = room;
      overflowed = true;
    }
    std::memcpy(area + written, text, length);
    written += length;
  }
  void appendNumber(const char* format, long value) {
    char number[32];
    const int length = std::snprintf(number, sizeof number, format, value);
    if (length > 0) append(number, static_cast<std::size_t>(length));
  }
  // A name the program or the host chose (%e, %h) never makes a path of its own, as the
  // kernel has it: each "/" becomes "!", so does the first byte of a "." or "..", and an
  // empty name is "!".
  void appendName(const char* text, std::size_t length) {
    const std::size_t first = written;
    append(text, length);
    const std::size_t got = written - first;
    if (got == 0) {
      append("!", 1);
      return;
    }
    if ((got == 1 && area[first] == '.') || (got == 2 && area[first] == '.' && area[first + 1] == '.'))
      area[first] = '!';
    for (std::size_t i = first; i < written; ++i) {
      if (area[i] == '/') area[i] = '!';
    }
  }
  void terminate() { area[written] = '\0'; }

 private:
  char* area;
  std::size_t size;
  std::size_t written = 0;
  bool overflowed = false;
};
}  // namespace

char* Fuse::getCoreFileName(char* buffer, ThreadContext* context, int* signal) {
  TextFileBuffer pattern;
  if (!readKernelSetting("/proc/sys/kernel/core_pattern", pattern)) return nullptr;
  if (pattern.text[0] == '|') {
    // The host would hand the core to a program of its own; the subject's core is not
    // given to a host program.
    reportLogRecord("Core pattern '%s' pipes to a program; no core file is written", pattern.text);
    return nullptr;
  }
  if (pattern.text[0] != '/' && FuseLinks::coreNameMustBeAbsolute()) {
    // A set-user-id start may dump only where the host's administrator put an absolute
    // pattern, never into a directory the user chose.
    reportLogRecord("Core pattern '%s' is not an absolute path; a secure start dumps core only by one", pattern.text);
    return nullptr;
  }
  char* name = buffer + nameAreaOffset;
  return expandCorePattern(pattern.text, name, nameAreaSize, context, signal) ? name : nullptr;
}

bool Fuse::expandCorePattern(const char* pattern, char* out, std::size_t size, ThreadContext* context, int* signal) {
  if (size == 0) return false;
  TextFileBuffer usesPidSetting;
  if (!readKernelSetting("/proc/sys/kernel/core_uses_pid", usesPidSetting)) return false;
  const bool usesPid = std::strcmp(usesPidSetting.text, "0") != 0;

  std::unique_ptr<char[]> scratch(new char[size]);
  Expansion name(scratch.get(), size);
  bool sawPid = false;
  for (const char* p = pattern; *p != '\0' && !name.tooLong(); ++p) {
    if (*p != '%') {
      name.append(p, 1);
      continue;
    }
    ++p;
    if (*p == '\0') break;
    switch (*p) {
      case 'p':
        sawPid = true;
        name.appendNumber("%ld", static_cast<long>(getpid()));
        break;
      case 'u':
        name.appendNumber("%ld", static_cast<long>(getuid()));
        break;
      case 'g':
        name.appendNumber("%ld", static_cast<long>(getgid()));
        break;
      case 's':
        name.appendNumber("%ld", signal != nullptr ? static_cast<long>(*signal) : 0L);
        break;
      case 't':
        name.appendNumber("%ld", static_cast<long>(time(nullptr)));
        break;
      case 'h': {
        struct utsname host;
        if (uname(&host) == 0) name.appendName(host.nodename, std::strlen(host.nodename));
        break;
      }
      case 'e': {
        // The 16 bytes need not end in a zero byte; only those before the first one count.
        char processName[16];
        getProcessName(context, processName);
        name.appendName(processName, strnlen(processName, sizeof processName));
        break;
      }
      case '%':
        name.append("%", 1);
        break;
      default:
        break;
    }
  }
  if (usesPid && !sawPid) name.appendNumber(".%ld", static_cast<long>(getpid()));
  if (name.tooLong()) return false;
  name.terminate();
  // The kernel creates a core file without following a link in its last component.
  return BaseFuse::jailSubjectPath(scratch.get(), out, size, CANONICALISE_FOLLOW_PARENTS, nullptr) == 0;
}
