#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/PPCTargetInterpreter.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

constexpr std::uint64_t CHECK_PAGE_SIZE = 4096;

unsigned primaryStoreSize(unsigned opcode) {
  switch (opcode) {
    case 36:
    case 37:
    case 52:
    case 53:
      return 4;  // stw, stwu, stfs, stfsu
    case 38:
    case 39:
      return 1;  // stb, stbu
    case 44:
    case 45:
      return 2;  // sth, sthu
    case 54:
    case 55:
      return 8;  // stfd, stfdu
    default:
      return 0;
  }
}

unsigned indexedStoreSize(unsigned extended) {
  switch (extended) {
    case 151:
    case 183:
    case 662:
    case 663:
    case 695:
    case 983:
      return 4;  // stwx, stwux, stwbrx, stfs(u)x, stfiwx
    case 215:
    case 247:
      return 1;  // stbx, stbux
    case 407:
    case 439:
    case 918:
      return 2;  // sthx, sthux, sthbrx
    case 149:
    case 181:
    case 660:
    case 727:
    case 759:
      return 8;  // stdx, stdux, stdbrx, stfd(u)x
    default:
      return 0;
  }
}

}  // namespace

unsigned FaultInspector::decodeStore(std::uint32_t instruction, const ExceptionState* state, std::uint64_t* address) {
  unsigned opcode = instruction >> 26;
  unsigned ra = (instruction >> 16) & 31;
  std::uint64_t base = ra == 0 ? 0 : state->getGpr(ra);
  unsigned size = 0;
  std::int64_t displacement = 0;
  if (opcode == 31) {
    size = indexedStoreSize((instruction >> 1) & 0x3ff);
    displacement = static_cast<std::int64_t>(state->getGpr((instruction >> 11) & 31));
  } else if (opcode == 62 && (instruction & 3) <= 1) {  // std, stdu
    size = 8;
    displacement = static_cast<std::int16_t>(instruction & 0xfffc);
  } else {
    size = primaryStoreSize(opcode);
    displacement = static_cast<std::int16_t>(instruction & 0xffff);
  }
  if (size != 0) *address = base + static_cast<std::uint64_t>(displacement);
  return size;
}

int FaultInspector::isStoreCrossingPage(ThreadContext* context, ExceptionState* state) {
  std::uint32_t instruction = *reinterpret_cast<const std::uint32_t*>(state->getNip());
  std::uint64_t address = 0;
  unsigned size = decodeStore(instruction, state, &address);
  if (size == 0 || (address & (CHECK_PAGE_SIZE - 1)) + size <= CHECK_PAGE_SIZE) return 0;
  if (!tryAcquireStaticLockNoContext(&memoryMapLock)) return 2;
  int answer = 0;
  if (PPCTargetInterpreter* interpreter = MachineStateLinks::createPPCTargetInterpreter()) {
    interpreter->run(context, state);
    if (interpreter->getResult() == PPCTargetInterpreter::EXECUTED) answer = 2;
    delete interpreter;
  }
  releaseStaticLockNoContext(&memoryMapLock);
  return answer;
}

namespace {

// The signal code asks the inspector about stores that cross a page.
const bool inspectorLinked = (MachineStateLinks::isStoreCrossingPage = &FaultInspector::isStoreCrossingPage, true);

}  // namespace
