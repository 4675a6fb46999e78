#include "fuse/common/BaseFuse.h"

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"

namespace {
char* worldRoots[2] = {nullptr, nullptr};

int checkedIndex(int index) {
  if (index != 0 && index != 1) reportInternalError("Invalid world root index %d", index);
  return index;
}
}  // namespace

const char* BaseFuse::getWorldRoot(int index) {
  const char* root = worldRoots[checkedIndex(index)];
  return root != nullptr ? root : "";
}

void BaseFuse::setWorldRoot(int index, const char* root) {
  char* copy = strdup(root);
  if (copy == nullptr) reportInternalError("Failed to allocate memory");
  std::free(worldRoots[checkedIndex(index)]);
  worldRoots[index] = copy;
}

long BaseFuse::worldRootPrefixLength(const char* path, int index) {
  const char* root = getWorldRoot(index);
  const char* p = path;
  for (const char* r = root; *r != '\0'; ++r) {
    if (*p != *r) return -1;
    ++p;
    if (*r == '/')
      while (*p == '/') ++p;
  }
  return p - path;
}

bool BaseFuse::isPathInWorldRoot(const char* path, int index) { return worldRootPrefixLength(path, index) >= 0; }
