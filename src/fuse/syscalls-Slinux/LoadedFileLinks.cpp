// What the program loader asks of the process emulation: the subject world's placing of
// an interpreter path and the identities of the descriptors it maps code from.
#include "binUtils/common/BinUtilsLinks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "jxDaemon/common/CacheIdentity.h"

namespace {

int placeInWorld(const char* path, char* target, std::size_t size) {
  if (BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT) == 0) return 0;
  return BaseFuse::jailSubjectPath(path, target, size, BaseFuse::CANONICALISE_FOLLOW_ALL, nullptr) == 0 ? 1 : -1;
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

}  // namespace

// Named in the process emulation library's link options, so that every program linking it
// takes this object and its links in.
extern "C" const bool vexaLoadedFileLinked =
    (BinUtilsLinks::placeInSubjectWorld = &placeInWorld, BinUtilsLinks::identifyCodeFile = &identifyFile,
     BinUtilsLinks::forgetDescriptor = &forget, true);
