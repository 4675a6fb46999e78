#pragma once

#include "subjectMachineStateManager/Sx86/RegisterID.h"

// The pinned-register convention of translated code: which host registers hold which
// subject registers while translated code runs. The run glue and the exec stubs load and
// store them by it (through the offsets GlueOffsets.probe measures from this table), the
// back end allocates around them, and the start-up recovers them from a signal context.

// Host register numbers: general registers 0-31, floating-point 32-63, vector 64-95.
constexpr int FIRST_HOST_FLOATING_POINT_REGISTER = 32;
constexpr int FIRST_HOST_VECTOR_REGISTER = 64;
constexpr int HOST_REGISTER_COUNT = 96;

// One run of consecutive host registers holding subject registers at a fixed id step.
struct PinnedRegisterRun {
  int firstHost;     // host register number (0-95) of the first of the run
  int firstSubject;  // RegisterID of the subject register the first holds
  int subjectStep;   // register-file words between the subject registers of consecutive hosts
  bool onlyWithSse;  // pinned only while the context's sse_enabled word is non-zero
  bool inXmmArea;    // kept in the area the context's xmmArea points at, not its register file
};

// The runs, in the order the glue moves them.
enum PinnedRegisterKind { PINNED_GENERAL, PINNED_X87, PINNED_XMM_HALVES, PINNED_VECTORS, PINNED_KIND_COUNT };
constexpr int PINNED_RUN_LENGTH = 8;
constexpr PinnedRegisterRun PINNED_REGISTERS[PINNED_KIND_COUNT] = {
    // r24-r31: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI.
    {24, REG_EAX, 1, false, false},
    // f24-f31: fp0-fp7 as doubles.
    {FIRST_HOST_FLOATING_POINT_REGISTER + 24, REG_FP0, 2, false, false},
    // f16-f23: the floating-point halves of xmm0-xmm7.
    {FIRST_HOST_FLOATING_POINT_REGISTER + 16, REG_XMM0_FP_L, 4, true, false},
    // v24-v31: xmm0-xmm7.
    {FIRST_HOST_VECTOR_REGISTER + 24, REG_XMM0, 4, true, true},
};

// The run a host register belongs to, or null when it is not pinned.
constexpr const PinnedRegisterRun* pinnedRunOf(int hostRegister) {
  for (const PinnedRegisterRun& run : PINNED_REGISTERS) {
    if (hostRegister >= run.firstHost && hostRegister < run.firstHost + PINNED_RUN_LENGTH) return &run;
  }
  return nullptr;
}

// The subject register (RegisterID) that a host register holds in translated code, or -1.
constexpr int pinnedSubjectRegister(int hostRegister) {
  const PinnedRegisterRun* run = pinnedRunOf(hostRegister);
  return run == nullptr ? -1 : run->firstSubject + run->subjectStep * (hostRegister - run->firstHost);
}
