#pragma once

#include "translationDataManager/glueLayout/PinnedRegisters.h"

// The PowerPC back end: one per process from start-up on (theBackEnd). It holds nothing
// yet; code generation builds on it.
class BackEnd {
 public:
  BackEnd() = default;
  virtual ~BackEnd() = default;
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;
};

// The process's back end; null until start-up creates it.
extern BackEnd* theBackEnd;

// The subject register (RegisterID) that a host register holds in translated code, or -1,
// as the pinned-register table has it: r24-r31 hold EAX..EDI, f24-f31 fp0..fp7, f16-f23
// the floating-point halves of xmm0..xmm7 and v24-v31 xmm0..xmm7. Host registers are
// numbered as there (general 0-31, floating-point 32-63, vector 64-95).
int getSubjectRegisterForTargetRegister(int hostRegister);

// Where the glue keeps the subject register a pinned host register holds while translated
// code is not running: its byte offset from the thread context, or for vectors from the
// context's XMM area; -1 for a host register that is not pinned.
int getContextOffsetForTargetRegister(int hostRegister);
