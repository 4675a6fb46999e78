// How the translator was started: a program descriptor from binfmt_misc or from the
// leading start options.
#include <cstdlib>
#include <cstring>

#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"
#include "fuse/vocabulary/SecureStart.h"

namespace {

// Entry types of the kernel's auxiliary vector: AT_EXECFD, AT_ENTRY and AT_SECURE.
constexpr std::uint64_t AUX_EXECFD = 2;
constexpr std::uint64_t AUX_ENTRY = 9;
constexpr std::uint64_t AUX_SECURE = 23;

struct HandOver {
  bool haveExecFd = false;
  int execFd = -1;
  bool secure = false;
  bool sawEntry = false;
};

HandOver readAuxiliaryVector(char** envp) {
  HandOver found;
  // The vector ends with an entry of type 0 (AT_NULL). Should a type occur twice, the later
  // AT_EXECFD value wins.
  for (const AuxiliaryEntry* entry = auxiliaryVectorBehind(envp); entry->type != 0; ++entry) {
    if (entry->type == AUX_EXECFD) {
      found.haveExecFd = true;
      found.execFd = static_cast<int>(entry->value);
    } else if (entry->type == AUX_SECURE && entry->value == 1) {
      found.secure = true;
    } else if (entry->type == AUX_ENTRY) {
      found.sawEntry = true;
    }
  }
  return found;
}

}  // namespace

bool BaseFuse::findExecFdInAuxv(char** envp, int* fd, bool* sawEntry) {
  const HandOver found = readAuxiliaryVector(envp);
  *sawEntry = found.sawEntry;
  // Without AT_EXECFD, *fd keeps what the caller put there.
  if (found.haveExecFd) *fd = found.execFd;
  return found.haveExecFd;
}

bool BaseFuse::findProgramDescriptor(int argc, char** argv, char** envp, int* fd, int* consumed) {
  const HandOver found = readAuxiliaryVector(envp);
  // A start the kernel marks secure (AT_SECURE 1) is secure however the program is named.
  secureStart = found.secure;
  if (found.haveExecFd) {
    *fd = found.execFd;
    *consumed = 0;
    return true;
  }
  // The start options count only when the kernel passed no descriptor and the vector held
  // AT_ENTRY.
  const bool named = found.sawEntry && scanStartOptions(argc, argv, fd, consumed);
  // A successful scan overwrites secureStart with its own "-secure" finding, so the kernel's mark
  // has to be set again here.
  if (found.secure) secureStart = 1;
  return named;
}

bool BaseFuse::scanStartOptions(int argc, char** argv, int* fd, int* consumed) {
  if (argc < 2) return false;
  bool found = false;
  bool secure = false;
  int descriptor = -1;
  int index = 1;
  for (; index < argc; ++index) {
    const char* word = argv[index];
    if (word[0] != '-' || std::strcmp(word, "-argv0") == 0) break;
    if (std::strcmp(word, "-s") == 0) {
      // The word after "-s" is skipped unread, so one that starts with '-' is not taken for an
      // option.
      if (index + 1 < argc) ++index;
    } else if (std::strncmp(word, "-d", 2) == 0) {
      // The first usable descriptor wins; "-d-1" does not count, and a later "-d" may still name
      // one.
      if (!found) {
        descriptor = static_cast<int>(std::strtol(word + 2, nullptr, 10));
        found = descriptor != -1;
      }
    } else if (std::strcmp(word, "-secure") == 0) {
      secure = true;
    }
  }
  // Without a descriptor the outputs and secureStart stay untouched. For "prog -s x -d5 -secure
  // file" the scan stops at index 5, giving descriptor 5 and 4 words consumed.
  if (!found) return false;
  *fd = descriptor;
  // Every word the scan passed, the word after "-s" included: the program follows them.
  *consumed = index - 1;
  secureStart = secure;
  return true;
}
