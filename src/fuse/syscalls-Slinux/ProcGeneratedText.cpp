/*
 * Gives the /proc content generators their shared pieces: whole reads of host files, owned copies
 * of finished texts, the memory map lock, and the rewrites that show the subject's own view. A
 * generator reads a host text into a TextFileBuffer, can have its break lines replaced there, and
 * can copy bytes out with makeProcContents. Code that walks the memory map does so within a
 * MemoryMapHold, which finds its context through getCallingContext.
 */
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"

#include "fuse/syscalls-Slinux/ProcEmulation.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/BuildStamp.h"
#include "utilities/Tlinux/HostFileByDirectory.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/TextFileBuffer.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

ProcHostFiles procHostFiles = {"/proc/cpuinfo", "/proc/version", "/proc/sys/kernel/osrelease"};

ProductLabels productLabels = {VEXA_VERSION_LABEL, nullptr, VEXA_TARGET_LABEL, BuildInfo::buildInformation()};

bool readHostTextFile(const char* path, TextFileBuffer* text, int* error) {
  const int fd = openHostFileByDirectory(path, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  text->fd = fd;
  const bool read = text->readFile(*error);
  close(fd);
  // The buffer outlives the descriptor, so it must not keep a number that is closed and may soon
  // be reused.
  text->fd = -1;
  return read;
}

char* makeProcContents(const char* bytes, std::size_t count, int* length) {
  char* contents = new char[count + 1];
  // With a count of 0, bytes may be null; the result is then just the zero byte, with a length of
  // 0.
  if (count != 0) std::memcpy(contents, bytes, count);
  contents[count] = '\0';
  *length = static_cast<int>(count);
  return contents;
}

ThreadContext* ProcEmulation::getCallingContext() {
  const std::uint32_t self = static_cast<std::uint32_t>(hostCall(SYS_gettid));
  // The listener's context is kept in theFuse, so it is matched by thread id before the thread
  // manager is asked. A thread known to neither gets null, which callers have to handle.
  if (theFuse != nullptr && theFuse->listenerContext != nullptr && theFuse->listenerThreadId == self)
    return theFuse->listenerContext;
  return theThreadManager != nullptr ? theThreadManager->findContext(self) : nullptr;
}

MemoryMapHold::MemoryMapHold() : context(ProcEmulation::getCallingContext()) {
  if (context != nullptr)
    acquireMemoryManagerLock(context);
  else
    acquireStaticLockNoContext(&memoryMapLock);
}

// Works for both ways of acquiring, since the context found in the constructor is kept, null
// included.
MemoryMapHold::~MemoryMapHold() { releaseStaticLockOptionalContext(&memoryMapLock, context); }

const char* subjectViewOfHostPath(const char* path) {
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long covered = pathUnderMatch(path, root->text, root->length);
  // An empty root strips nothing. With a root of 9 characters such as /srv/root, a match of 9
  // turns /srv/root/etc into /etc.
  if (covered < 0 || root->length == 0) return path;
  return path[covered] == '\0' ? "/" : path + covered;
}

void replaceBreakLines(TextFileBuffer* text) {
  const std::size_t before = text->cursor;
  if (!text->findLineContaining("StaBrk")) {
    // A failed search may have moved the cursor, so it is put back for the caller's next search.
    text->cursor = before;
    return;
  }
  // The cast is valid only for instance kind 1; in other cases both breaks are shown as 0.
  const Fuse* fuse = theFuse != nullptr && theFuse->instanceKind == 1 ? static_cast<const Fuse*>(theFuse) : nullptr;
  const unsigned values[] = {fuse != nullptr ? static_cast<unsigned>(fuse->initialBreak) : 0u,
                             fuse != nullptr ? static_cast<unsigned>(fuse->currentBreak) : 0u,
                             static_cast<unsigned>(SubjectMemoryLayout::getSubjectStackTop())};
  const char* const formats[] = {"StaBrk:\t%08x kB\n", "Brk:\t%08x kB\n", "StaStk:\t%08x kB\n"};
  for (int at = 0; at < 3; ++at) {
    char line[64];
    std::snprintf(line, sizeof line, formats[at], values[at]);
    // The three lines are replaced in sequence from the one the search found, so the order of
    // formats and values must match the text.
    text->replaceCurrentLine(line);
  }
}
