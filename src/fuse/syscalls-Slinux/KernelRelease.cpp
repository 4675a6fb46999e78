/*
 * Decides which kernel release the subject is shown and whether that release reaches a given
 * version. A configured release goes before the host's, both in the text and in the comparison.
 * showKernelRelease rewrites a field that the caller has already filled with the host's release,
 * while shownReleaseAtLeast compares packed version numbers. The host's number stays in a shared
 * atomic after the first query; a configured one is parsed at every query.
 */
#include "fuse/syscalls-Slinux/KernelRelease.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "fuse/vocabulary/ProcessEmulationSwitches.h"

namespace {

bool isVersionCharacter(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// major.minor.patch in one number that orders as the releases do, each part at most 0xFFFF.
std::uint64_t versionNumber(unsigned major, unsigned minor, unsigned patch) {
  auto part = [](unsigned value) { return static_cast<std::uint64_t>(value < 0xFFFF ? value : 0xFFFF); };
  // 6.18.44 becomes 0x60012002C; the cap keeps a large part from spilling into the next one.
  return (part(major) << 32) | (part(minor) << 16) | part(patch);
}

// The release's version: up to three dot-separated runs of digits at its start.
std::uint64_t parseVersion(const char* release) {
  unsigned parts[3] = {0, 0, 0};
  const char* at = release;
  for (int i = 0; i < 3; ++i) {
    if (*at < '0' || *at > '9') break;
    unsigned value = 0;
    while (*at >= '0' && *at <= '9') {
      // Digits past this bound are skipped but not added, so a long run cannot overflow: 99999999
      // stops at 99999, which versionNumber caps.
      if (value < 0x10000) value = value * 10 + static_cast<unsigned>(*at - '0');
      ++at;
    }
    parts[i] = value;
    if (*at != '.') break;
    ++at;
  }
  return versionNumber(parts[0], parts[1], parts[2]);
}

// The host's version, read once (0 until then; racing readers compute the same value).
std::atomic<std::uint64_t> hostVersion{0};

std::uint64_t shownVersion() {
  if (const char* configured = configuredKernelRelease()) return parseVersion(configured);
  std::uint64_t version = hostVersion.load(std::memory_order_relaxed);
  if (version == 0) {
    struct utsname names;
    version = uname(&names) == 0 ? parseVersion(names.release) : 0;
    // 1 marks a host version that could not be read, since 0 would repeat uname at every query; it
    // compares as 0.0.1.
    if (version == 0) version = 1;
    hostVersion.store(version, std::memory_order_relaxed);
  }
  return version;
}

}  // namespace

std::size_t keptReleaseLength(const char* release, std::size_t length) {
  std::size_t cut = 0;
  while (cut < length && isVersionCharacter(release[cut])) ++cut;
  if (cut == length || cut == 0) return length;
  while (cut > 0 && (release[cut - 1] == '-' || release[cut - 1] == '.')) --cut;
  return cut == 0 ? length : cut;
}

const char* configuredKernelRelease() {
  return SUBJECT_KERNEL_RELEASE != nullptr && SUBJECT_KERNEL_RELEASE[0] != '\0' ? SUBJECT_KERNEL_RELEASE : nullptr;
}

void showKernelRelease(char* field, std::size_t fieldBytes, bool cut) {
  if (fieldBytes == 0) return;
  if (const char* configured = configuredKernelRelease()) {
    std::memset(field, 0, fieldBytes);
    std::strncpy(field, configured, fieldBytes - 1);
    return;
  }
  if (!cut) return;
  const std::size_t kept = keptReleaseLength(field, strnlen(field, fieldBytes));
  if (kept < fieldBytes) field[kept] = '\0';
}

bool shownReleaseAtLeast(unsigned major, unsigned minor, unsigned patch) {
  return shownVersion() >= versionNumber(major, minor, patch);
}
