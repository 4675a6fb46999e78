// The multiply and divide routines the handlers of MultiplyDivideHandlers.h share.
#include "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"

#include <csignal>
#include <limits>

namespace {

using integerhandlers::EAX_NUMBER;
using integerhandlers::EDX_NUMBER;

// The x86 exception vector of a divide error. It serves a zero divisor and a quotient too wide for
// its register alike.
constexpr std::uint32_t DIVIDE_ERROR = 0;
constexpr std::int32_t INTEGER_DIVIDE = 1;  // FPE_INTDIV

// CF and OF always move together here, and no other flag is written by a multiply.
void setMultiplyFlags(DelegateState* state, bool overflow) {
  writeFlag(state, REG_CF, overflow ? 1 : 0);
  writeFlag(state, REG_OF, overflow ? 1 : 0);
}

// The narrowing cast drops everything above bit N - 1, so callers may pass values with stray upper
// bits: at 8 bits 0x1FF gives -1.
template <std::uint32_t N>
std::int64_t signExtend(std::uint32_t value) {
  if (N == 8) return static_cast<std::int8_t>(value);
  if (N == 16) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

template <std::uint32_t N>
std::int64_t multiplySignedOf(DelegateState* state, std::uint32_t a, std::uint32_t b) {
  std::int64_t product = signExtend<N>(a) * signExtend<N>(b);
  // Overflow means the low N bits, sign-extended again, no longer equal the product. At 8 bits 100
  // * 2 = 200 comes back as -56, so CF and OF are set, while -128 * 1 fits.
  setMultiplyFlags(state, product != signExtend<N>(static_cast<std::uint32_t>(product)));
  return product;
}

// The divide error raised at the instruction; false, for the helper to return.
bool divideError(ThreadContext* context, DelegateState* state, std::uint64_t runningTag) {
  raiseDivideError(context, state->eip, runningTag);
  return false;
}

// The dividend of a width: AX, or DX:AX and EDX:EAX with the D register the high half.
template <std::uint32_t N>
std::uint64_t dividend(const DelegateState* state) {
  // At 8 bits the high half is AH, not DL, so AX is read whole.
  if (N == 8) return readRegister(state, EAX_NUMBER, 16);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<std::uint64_t>(readRegister(state, EDX_NUMBER, N)) << N) | readRegister(state, EAX_NUMBER, N);
}

// Quotient into AL, AX or EAX, remainder into AH, DX or EDX.
template <std::uint32_t N>
void writeQuotient(DelegateState* state, std::uint32_t quotient, std::uint32_t remainder) {
  writeRegister(state, EAX_NUMBER, N, quotient);
  // Register number 4 at 8 bits is AH.
  writeRegister(state, N == 8 ? 4 : EDX_NUMBER, N, remainder);
}

template <std::uint32_t N>
bool divideUnsigned(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  std::uint64_t d = divisor & maskOf(N);
  if (d == 0) return divideError(context, state, runningTag);
  std::uint64_t n = dividend<N>(state);
  std::uint64_t quotient = n / d;
  // The range is tested before any register is written, so a fault leaves the dividend in place.
  // At 8 bits 0x1FF / 2 = 255 fits, but 0x200 / 1 = 512 does not.
  if (quotient > maskOf(N)) return divideError(context, state, runningTag);
  writeQuotient<N>(state, static_cast<std::uint32_t>(quotient), static_cast<std::uint32_t>(n % d));
  return true;
}

// Truncated toward zero, the remainder with the dividend's sign. The one quotient the host
// cannot hold, the most negative 64-bit dividend by -1, is out of range before dividing.
template <std::uint32_t N>
bool divideSigned(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  std::int64_t d = signExtend<N>(divisor);
  if (d == 0) return divideError(context, state, runningTag);
  // For 16 and 32 bits, the left shift puts the dividend's sign in bit 63 and the arithmetic right
  // shift spreads it: DX:AX = FFFF:FFF9 becomes -7.
  std::int64_t n = N == 8 ? signExtend<16>(static_cast<std::uint32_t>(dividend<N>(state)))
                          : static_cast<std::int64_t>(dividend<N>(state) << (64 - 2 * N)) >> (64 - 2 * N);
  if (N == 32 && d == -1 && n == std::numeric_limits<std::int64_t>::min()) {
    return divideError(context, state, runningTag);
  }
  std::int64_t quotient = n / d;
  std::int64_t limit = std::int64_t{1} << (N - 1);
  // The range is asymmetric: at 8 bits -128 is accepted and 128 faults.
  if (quotient < -limit || quotient >= limit) return divideError(context, state, runningTag);
  writeQuotient<N>(state, static_cast<std::uint32_t>(quotient), static_cast<std::uint32_t>(n - quotient * d));
  return true;
}

}  // namespace

void multiplyUnsigned8(DelegateState* state, std::uint32_t source) {
  std::uint32_t product = readRegister(state, EAX_NUMBER, 8) * (source & 0xFF);
  // The 16-bit write fills AH and AL together.
  writeRegister(state, EAX_NUMBER, 16, product);
  setMultiplyFlags(state, (product >> 8) != 0);
}

void multiplyUnsigned16(DelegateState* state, std::uint32_t source) {
  std::uint32_t product = readRegister(state, EAX_NUMBER, 16) * (source & 0xFFFF);
  writeRegister(state, EAX_NUMBER, 16, product);
  writeRegister(state, EDX_NUMBER, 16, product >> 16);
  setMultiplyFlags(state, (product >> 16) != 0);
}

void multiplyUnsigned32(DelegateState* state, std::uint32_t source) {
  // Widening one factor first keeps the high half: 0xFFFFFFFF * 2 leaves 0xFFFFFFFE in EAX and 1
  // in EDX.
  std::uint64_t product = static_cast<std::uint64_t>(readRegister(state, EAX_NUMBER, 32)) * source;
  writeRegister(state, EAX_NUMBER, 32, static_cast<std::uint32_t>(product));
  writeRegister(state, EDX_NUMBER, 32, static_cast<std::uint32_t>(product >> 32));
  setMultiplyFlags(state, (product >> 32) != 0);
}

// Unlike the unsigned routines, the signed ones write only the flags and return the full product,
// which the caller must store.
std::int64_t multiplySigned8(DelegateState* state, std::uint32_t a, std::uint32_t b) {
  return multiplySignedOf<8>(state, a, b);
}
std::int64_t multiplySigned16(DelegateState* state, std::uint32_t a, std::uint32_t b) {
  return multiplySignedOf<16>(state, a, b);
}
std::int64_t multiplySigned32(DelegateState* state, std::uint32_t a, std::uint32_t b) {
  return multiplySignedOf<32>(state, a, b);
}

void raiseDivideError(ThreadContext* context, std::uint32_t eip, std::uint64_t runningTag) {
  // The tag goes before EIP here, the reverse of this function's own order; both are integers, so
  // a swap would still compile.
  X86VoskInterpreterDelegate::raiseSubjectFaultAt(context, runningTag, eip, SIGFPE, DIVIDE_ERROR, INTEGER_DIVIDE);
}

std::uint32_t raiseDivideErrorIfZero(ThreadContext* context, std::uint32_t divisor, std::uint32_t eip,
                                     std::uint64_t runningTag) {
  // The whole word is tested, so a narrower divisor must be masked first, as AAM does with 0xFF.
  if (divisor != 0) return 0;
  raiseDivideError(context, eip, runningTag);
  return 1;
}

// False means the fault was raised and no quotient or remainder written; divides write no flags
// either way.
bool divideUnsigned8(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideUnsigned<8>(context, state, runningTag, divisor);
}
bool divideUnsigned16(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideUnsigned<16>(context, state, runningTag, divisor);
}
bool divideUnsigned32(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideUnsigned<32>(context, state, runningTag, divisor);
}
// AX = 0xFFF9 (-7) by 2 gives AL = 0xFD (-3) and AH = 0xFF (-1).
bool divideSigned8(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideSigned<8>(context, state, runningTag, divisor);
}
bool divideSigned16(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideSigned<16>(context, state, runningTag, divisor);
}
// EDX must already extend EAX's sign, as CDQ does: with EDX = 0 and EAX = 0xFFFFFFFF the dividend
// is 4294967295, and dividing by 1 faults.
bool divideSigned32(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor) {
  return divideSigned<32>(context, state, runningTag, divisor);
}
