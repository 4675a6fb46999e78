// What the program loader asks of the process emulation: the subject world's placing of
// an interpreter path, the opening of the files it loads and the identities of the
// descriptors it maps code from.
#include "fuse/syscalls-Slinux/LoadedFileLinks.h"

#include <fcntl.h>

#include <cerrno>

#include "binUtils/common/BinUtilsLinks.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "jxDaemon/common/CacheIdentity.h"

namespace loadedFiles {

int placeInWorld(const char* path, char* target, std::size_t size) {
  if (BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT) == 0) return 0;
  return BaseFuse::jailSubjectPath(path, target, size, BaseFuse::CANONICALISE_FOLLOW_ALL, nullptr) == 0 ? 1 : -1;
}

// Through an anchored path: a change of the tree since the path was jailed reads as a
// file that is not there.
int openAnchored(const char* path) {
  AnchoredPath anchored;
  int answer = anchored.anchor(path, ANCHOR_LAST_FOLLOWED);
  if (answer == 0) return open(anchored.hostPath(), O_RDONLY | O_CLOEXEC);
  errno = answer == ANCHOR_PATH_CHANGED ? ENOENT : answer;
  return -1;
}

void identifyFile(int descriptor, CacheablePartitionInfo* cacheable) {
  FdIdentity identity;
  FdIdentityTable::lookup(&identity, descriptor);
  cacheable->device = identity.device;
  cacheable->inode = identity.inode;
  cacheable->modificationSeconds = identity.modificationSeconds;
  cacheable->modificationNanoseconds = identity.modificationNanoseconds;
  cacheable->fileIdentityWord = identity.flags;
}

void forget(int descriptor) { FdIdentityTable::clear(descriptor); }

}  // namespace loadedFiles
