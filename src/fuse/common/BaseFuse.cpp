/*
 * Keeps the two world roots as immutable records behind atomic pointers, and answers prefix
 * questions about paths against them. Setting a root cleans its text if asked and then publishes a
 * new record, which readers pick up with a single load and no lock. The path helpers at the end
 * put the base root in front of a path or take the chroot root off it. The process name, by
 * contrast, is guarded by a static lock, and the remaining virtual hooks give plain default
 * answers.
 */
#include "fuse/common/BaseFuse.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/PathText.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
// Both slots start here, so a reader gets a valid record with an empty text even before a root is
// set.
const BaseFuse::WorldRootRecord unsetRoot = {0, "", nullptr};

// The published records. A replacement builds a new record and stores its address with
// one release store; readers load the address once. A record that has been replaced stays
// reachable through its successor's replaced field and is kept until the process ends, as
// a reader may still be using it.
std::atomic<const BaseFuse::WorldRootRecord*> worldRoots[2] = {{&unsetRoot}, {&unsetRoot}};

int slotOf(int which) { return which == BaseFuse::BASE_WORLD_ROOT ? 0 : 1; }

// The text is copied, so the caller's buffer may go away afterwards; the copy lives as long as its
// record, which is never freed.
void publishRoot(int which, const char* text, std::size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  std::atomic<const BaseFuse::WorldRootRecord*>& slot = worldRoots[slotOf(which)];
  BaseFuse::WorldRootRecord* record = new BaseFuse::WorldRootRecord{length, copy, nullptr};
  const BaseFuse::WorldRootRecord* previous = slot.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads previous with the record another thread has just published, so the
    // link is set again before each try. It must be in place before the exchange, since readers
    // may see the record right after it.
    record->replaced = previous;
  } while (!slot.compare_exchange_weak(previous, record, std::memory_order_release, std::memory_order_acquire));
}
}  // namespace

quenlarkStaticLock_t BaseFuse::processNameLock = 0;

const BaseFuse::WorldRootRecord* BaseFuse::getWorldRootRecord(int which) {
  return worldRoots[slotOf(which)].load(std::memory_order_acquire);
}

// Text and length are loaded separately by these two getters, so a replacement between the calls
// can pair one root's text with another's length.
const char* BaseFuse::getWorldRoot(int which) { return getWorldRootRecord(which)->text; }

std::size_t BaseFuse::getWorldRootLength(int which) { return getWorldRootRecord(which)->length; }

void BaseFuse::setWorldRoot(int which, const char* root) { publishRoot(which, root, std::strlen(root)); }

void BaseFuse::setSubjectWorldRoot(const char* path, int which) {
  // Room for a link's directory in front of its relative text.
  char text[2 * PATH_MAX + 1];
  char linkText[PATH_MAX];
  // readlink fails on a path that is no link, and the path itself is then used. It writes no
  // terminator, hence the explicit lengths below.
  const ssize_t got = readlink(path, linkText, sizeof linkText);
  std::size_t length;
  if (got > 0) {
    // A result that fills the buffer may have been cut short, so it is refused as well.
    if (got >= PATH_MAX) reportInternalError("Valid subjectWorldRoot must be less than PATH_MAX characters long");
    std::size_t directoryLength = 0;
    if (linkText[0] != '/') {
      // A relative text names a place beside the link.
      const char* lastSlash = std::strrchr(path, '/');
      // The slash is kept: "/a/link" with the text "b" gives a directory length of 3 and the
      // result "/a/b".
      if (lastSlash != nullptr) directoryLength = static_cast<std::size_t>(lastSlash - path) + 1;
      if (directoryLength >= PATH_MAX)
        reportInternalError("Valid subjectWorldRoot must be less than PATH_MAX characters long");
      std::memcpy(text, path, directoryLength);
    }
    std::memcpy(text + directoryLength, linkText, static_cast<std::size_t>(got));
    length = directoryLength + static_cast<std::size_t>(got);
  } else {
    length = std::strlen(path);
    if (length >= PATH_MAX) reportInternalError("Valid subjectWorldRoot must be less than PATH_MAX characters long");
    std::memcpy(text, path, length);
  }
  text[length] = '\0';
  length = reducePathSlashRuns(text);
  // A root of "/" becomes the empty text here, which matches every path.
  if (length > 0 && text[length - 1] == '/') text[--length] = '\0';
  if (length >= PATH_MAX) reportInternalError("Valid subjectWorldRoot must be less than PATH_MAX characters long");
  publishRoot(which, text, length);
}

long BaseFuse::worldRootPrefixLength(const char* path, int which) {
  return worldRootPrefixLength(path, getWorldRootRecord(which));
}

long BaseFuse::worldRootPrefixLength(const char* path, const WorldRootRecord* root) {
  return pathLeadingMatch(path, root->text, root->length);
}

bool BaseFuse::isPathInWorldRoot(const char* path, int which) { return worldRootPrefixLength(path, which) >= 0; }

// The match alone would accept a sibling: with the root "/srv/x86", "/srv/x86old" also matches 8
// characters, but the "o" that follows gives -1, while "/srv/x86/bin" gives 8.
long BaseFuse::chrootRootPrefixOf(const char* path) {
  const long covered = worldRootPrefixLength(path, CHROOT_WORLD_ROOT);
  if (covered < 0 || (path[covered] != '\0' && path[covered] != '/')) return -1;
  return covered;
}

void BaseFuse::setProcessName(ThreadContext* context, const char* name) {
  char copy[16] = {};
  std::size_t length = 0;
  while (length < 15 && name[length] != '\0') ++length;
  // The name is cut and padded in a local copy first, so the lock is held just for one copy of 16
  // bytes and a getter sees either the old name or the new one whole.
  std::memcpy(copy, name, length);
  acquireStaticLockOptionalContext(&processNameLock, context);
  std::memcpy(processName, copy, sizeof processName);
  releaseStaticLockOptionalContext(&processNameLock, context);
}

void BaseFuse::getProcessName(ThreadContext* context, char* name) const {
  acquireStaticLockOptionalContext(&processNameLock, context);
  std::memcpy(name, processName, sizeof processName);
  releaseStaticLockOptionalContext(&processNameLock, context);
}

namespace subjectWorldPaths {

void prefixSubjectWorldRoot(char* buffer, std::size_t pathLength, std::size_t size) {
  // One snapshot of the root for the whole conversion: a chroot may replace it meanwhile.
  const BaseFuse::WorldRootRecord* world = BaseFuse::getWorldRootRecord(0);
  const char* root = world->text;
  const std::size_t rootLength = world->length;
  const long covered = BaseFuse::worldRootPrefixLength(buffer, world);
  if (covered >= 0) {
    const char rest = buffer[covered];
    // The path already lies below the root and stays as it is. A root that itself ends in a slash,
    // possible through setWorldRoot, has its boundary inside the matched part.
    if (rest == '/' || rest == '\0' || (rootLength > 0 && root[rootLength - 1] == '/')) return;
  }
  // The extra byte is the terminator: the root "/srv/x86" and "/bin/ls" need 8 + 7 + 1 = 16 bytes.
  if (rootLength + pathLength + 1 > size) reportInternalError("path name too long for buffer");
  // The path moves up before the root is written over its old place; the ranges can overlap, which
  // memmove allows.
  std::memmove(buffer + rootLength, buffer, pathLength + 1);
  std::memcpy(buffer, root, rootLength);
}

const char* pathBelowTheChrootRoot(const char* path) {
  const long covered = BaseFuse::chrootRootPrefixOf(path);
  // The result points into path rather than to a copy, so it lasts no longer than path does. An
  // empty root covers 0 characters and leaves path whole.
  return covered > 0 ? path + covered : path;
}

}  // namespace subjectWorldPaths

BaseFuse::BaseFuse()
    : instanceKind(0), futureMappingsLocked(0), execDataReadFd(-1), execDataWriteFd(-1), execDataRemaining(0) {
  gettimeofday(&startTime, nullptr);
}

BaseFuse::~BaseFuse() = default;

int BaseFuse::transformPath(ThreadContext*, const char* in, char* out, std::size_t size, int) {
  std::strncpy(out, in, size);
  return 0;
}

int BaseFuse::checkSubjectPageAccess(ThreadContext*, std::uint32_t) { return 0; }

std::uint64_t BaseFuse::maskSubjectWord(std::uint64_t value) { return value; }

std::uint32_t BaseFuse::getInitialPrecisionWord() { return isX87Precision80Bit() ? 128 : 0; }
