/*
 * Translates directory positions both ways: large host positions become cookies kept in the
 * descriptor's entry, and a later seek looks the cookie up there again.
 */
#include "fuse/syscalls-Slinux/DirectoryPositions.h"

#include "fuse/Slinux/FileManagement.h"
#include "fuse/vocabulary/DirectoryCookies.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

std::int64_t subjectDirectoryPosition(SubjectFileDescriptor* entry, std::int64_t position) {
  // The comparison is unsigned, so a negative position counts as large and gets a cookie too.
  if (static_cast<std::uint64_t>(position) <= static_cast<std::uint64_t>(DirectoryCookies::LARGEST_PLAIN_POSITION))
    return position;
  if (entry->directoryCookies == nullptr) entry->directoryCookies = new DirectoryCookies();
  return entry->directoryCookies->cookieOf(position);
}

bool hostPositionOfCookie(ThreadContext* context, int fd, std::int64_t value, std::int64_t* position) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The lock is held through the lookup, so the entry and its cookies cannot be released
  // meanwhile.
  acquireStaticLock(&table->tableLock, context);
  const SubjectFileDescriptor* entry = table->entryOf(fd);
  const bool issued =
      entry != nullptr && entry->directoryCookies != nullptr && entry->directoryCookies->positionOf(value, position);
  releaseStaticLock(&table->tableLock, context);
  return issued;
}
