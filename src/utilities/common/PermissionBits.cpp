/*
 * Selects a single permission class in the order root, owner, group, other, so an owner gets 0700
 * even when also in the file's group.
 */
#include "utilities/common/PermissionBits.h"

#include <unistd.h>

#include <cstdlib>

mode_t effectivePermissionBits(const struct stat& file) {
  const uid_t user = geteuid();
  if (user == 0) return 0777;
  if (file.st_uid == user) return 0700;
  if (file.st_gid == getegid()) return 0070;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return 0007;
  auto* groups = static_cast<gid_t*>(std::malloc(sizeof(gid_t) * static_cast<std::size_t>(count)));
  if (groups == nullptr) return 0007;
  // If this second call fails it returns -1, the loop is skipped and 0007 stands.
  const int read = getgroups(count, groups);
  mode_t bits = 0007;
  for (int i = 0; i < read; ++i)
    if (groups[i] == file.st_gid) bits = 0070;
  std::free(groups);
  return bits;
}
