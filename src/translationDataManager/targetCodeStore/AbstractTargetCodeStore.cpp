/*
 * Lends out the store's single buffer and commits what was written to it, in the order obtain,
 * write, then commit or release, while a derived store supplies the space and the sized commit.
 */
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/CodeWriteViews.h"

void AbstractTargetCodeStore::flush() { reportInternalError("Operation not supported"); }

TargetAddress AbstractTargetCodeStore::commitTargetCode(std::size_t) {
  reportInternalError("Operation not supported");
  return 0;
}

TargetCodeBuffer* AbstractTargetCodeStore::obtainTargetCodeBuffer() {
  if (bufferInUse != 0) {
    reportInternalError("Target code buffer already in use");
    return nullptr;
  }
  // The address comes before the size: asking for it may add a region, and the size must be that
  // region's.
  const TargetAddress start = getCodeBufferAddress();
  buffer = TargetCodeBuffer(reinterpret_cast<void*>(start), getCodeBufferSize());
  buffer.writeDistance = CodeWriteViews::distanceOf(start);
  bufferInUse = 1;
  return &buffer;
}

TargetAddress AbstractTargetCodeStore::commitTargetCode() {
  if (bufferInUse == 0 || !buffer.ok) {
    // The buffer stays in use here, so an overflowed one must be released before the next obtain.
    reportInternalError("Attempt to commit target code with invalid target code buffer");
    return 0;
  }
  const TargetAddress code = commitTargetCode(buffer.position() - buffer.startAddress());
  releaseTargetCodeBuffer();
  return code;
}

void AbstractTargetCodeStore::releaseTargetCodeBuffer() {
  buffer.ok = false;
  bufferInUse = 0;
}
