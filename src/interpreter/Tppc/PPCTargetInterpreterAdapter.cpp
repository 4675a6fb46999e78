#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"

#include <new>

#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"

namespace {

thread_local bool interpreterRoomTaken = false;
alignas(PPCTargetInterpreterAdapter) thread_local unsigned char interpreterRoom[sizeof(PPCTargetInterpreterAdapter)];

}  // namespace

void* PPCTargetInterpreterAdapter::operator new(std::size_t size) {
  if (size > sizeof interpreterRoom || interpreterRoomTaken) return ::operator new(size);
  interpreterRoomTaken = true;
  return interpreterRoom;
}

void PPCTargetInterpreterAdapter::operator delete(void* interpreter) noexcept {
  if (interpreter == interpreterRoom) {
    interpreterRoomTaken = false;
  } else {
    ::operator delete(interpreter);
  }
}

void PPCTargetInterpreterAdapter::run(ThreadContext* thread, ExceptionState* state) {
  engine.prepare(thread, state);
  engine.stepWithRecovery();
}

// Nothing calls it in this system; it ends at the first instruction that does not complete
// (a reservation instruction would otherwise be met again and again), leaving its result.
void PPCTargetInterpreterAdapter::runUntilExit(ThreadContext* thread, ExceptionState* state) {
  engine.prepare(thread, state);
  engine.runLoop();
}

TargetInterpreter* createPPCTargetInterpreter() { return new PPCTargetInterpreterAdapter(); }
