#include "fuse/Slinux/SubjectCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fuse/Slinux/SubjectMemoryChecks.h"

namespace {

// Subject pages, whatever the host's page size.
constexpr std::uint64_t SUBJECT_PAGE = 4096;

}  // namespace

int copySubjectString(ThreadContext* context, std::uint32_t address, char* buffer, std::uint32_t limit,
                      std::uint32_t* length) {
  // One subject page at a time, so a short string near the end of an area reads no
  // further than its own page.
  std::uint32_t done = 0;
  while (done < limit) {
    const std::uint64_t here = std::uint64_t{address} + done;
    const std::uint64_t pageEnd = (here & ~(SUBJECT_PAGE - 1)) + SUBJECT_PAGE;
    const std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit - done, pageEnd - here));
    const std::uint32_t readable =
        here > 0xffffffffu ? 0 : accessibleSubjectLength(context, static_cast<std::uint32_t>(here), part, true, false);
    copyFromSubject(buffer + done, static_cast<std::uint32_t>(here), readable);
    if (const void* end = std::memchr(buffer + done, '\0', readable)) {
      if (length != nullptr) *length = static_cast<std::uint32_t>(static_cast<const char*>(end) - buffer);
      return 0;
    }
    done += readable;
    if (readable < part) {
      buffer[done] = '\0';
      return EFAULT;
    }
  }
  buffer[done] = '\0';
  return ENAMETOOLONG;
}

int copySubjectPath(ThreadContext* context, std::uint32_t address, char* buffer) {
  return copySubjectString(context, address, buffer, SUBJECT_PATH_MAX, nullptr);
}
