#pragma once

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

// Host register numbers: general registers 0-31, floating-point 32-63, vector 64-95.
constexpr int FIRST_HOST_FLOATING_POINT_REGISTER = 32;
constexpr int FIRST_HOST_VECTOR_REGISTER = 64;
constexpr int HOST_REGISTER_COUNT = 96;

// The subject register (RegisterID) that a host register holds in translated code, or -1.
// The glue pins r24-r31 to EAX..EDI, f24-f31 to fp0..fp7, f16-f23 to the floating-point
// halves of xmm0..xmm7 and v24-v31 to xmm0..xmm7.
int getSubjectRegisterForTargetRegister(int hostRegister);
