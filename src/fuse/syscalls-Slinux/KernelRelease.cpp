#include "fuse/syscalls-Slinux/KernelRelease.h"

namespace {

bool isVersionCharacter(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

std::size_t keptReleaseLength(const char* release, std::size_t length) {
  std::size_t cut = 0;
  while (cut < length && isVersionCharacter(release[cut])) ++cut;
  if (cut == length || cut == 0) return length;
  while (cut > 0 && (release[cut - 1] == '-' || release[cut - 1] == '.')) --cut;
  return cut == 0 ? length : cut;
}
