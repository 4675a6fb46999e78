// Hand-written frame of a generated class: its operand classes, decoder-called methods and
// stop bodies are generated into the build tree from tools/x86desc (X86OperandClasses.h,
// X86InterpreterMethods.h, X86InterpreterDelegateStops.cpp).
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"

#include "interpreter/Sx86/X86InterpreterCommon.h"

// Builds and frees the state that the interpreter's handlers share, and works out the x86 flags
// their arithmetic leaves behind. The other pointers are kept as passed and not freed here. The
// cell behind stateHandle is filled from state, so state must stay declared ahead of it. Each flag
// setter takes an already computed result, shifts values so the operand's sign bit lands in bit
// 31, derives the flags as 0 or 1 and writes them to the register file. Sizes must be 1 to 32,
// because a shift by 32 is undefined.
X86VoskInterpreterDelegate::X86VoskInterpreterDelegate(ThreadContext* context, std::uint8_t* stopFlag,
                                                       std::uint8_t* endOfBlockFlag, std::uint32_t* codeSegmentBase,
                                                       std::uint64_t* runningTag, X86InterpreterCommon* interpreter)
    : state(new DelegateState{context, 0}),
      stateHandle(new DelegateState*(state)),
      tag(runningTag),
      threadContext(context),
      stopFlag(stopFlag),
      endOfBlockFlag(endOfBlockFlag),
      codeSegmentBase(codeSegmentBase),
      interpreter(interpreter) {}

X86VoskInterpreterDelegate::~X86VoskInterpreterDelegate() {
  // Deleting the cell frees the pointer it holds but not the DelegateState, which needs its own
  // delete.
  delete stateHandle;
  delete state;
}

namespace {

enum FlagWord : std::uint32_t {
  OF_WORD = REG_OF,
  SF_WORD = REG_SF,
  ZF_WORD = REG_ZF,
  AF_WORD = REG_AF,
  PF_WORD = REG_PF,
  CF_WORD = REG_CF
};

struct Flags {
  std::uint32_t of, sf, zf, af, pf, cf;
};

// Operands shifted so that the operand's sign bit is bit 31 and the bits above it are gone.
inline std::uint32_t aligned(std::uint32_t value, std::uint32_t size) { return value << (32 - size); }
inline std::uint32_t top(std::uint32_t value) { return value >> 31; }

// ZF, SF and PF of a result.
void setResultFlags(Flags* flags, std::uint32_t size, std::uint32_t result) {
  // The shift drops carries beyond the operand: an 8-bit result of 0x100 becomes 0 and sets ZF.
  // Parity takes the unshifted result, whose low byte is still in place.
  std::uint32_t r = aligned(result, size);
  flags->zf = r == 0 ? 1 : 0;
  flags->sf = top(r);
  flags->pf = X86VoskInterpreterDelegate::parityOf(result);
}

// Leaves the CF word alone and never reads flags.cf, which the INC and DEC setters leave unset.
void store(DelegateState* state, const Flags& flags) {
  writeRegisterFileWord(state->registers, OF_WORD, flags.of);
  writeRegisterFileWord(state->registers, SF_WORD, flags.sf);
  writeRegisterFileWord(state->registers, ZF_WORD, flags.zf);
  writeRegisterFileWord(state->registers, AF_WORD, flags.af);
  writeRegisterFileWord(state->registers, PF_WORD, flags.pf);
}

void storeWithCarry(DelegateState* state, const Flags& flags) {
  store(state, flags);
  writeRegisterFileWord(state->registers, CF_WORD, flags.cf);
}

}  // namespace

std::uint32_t X86VoskInterpreterDelegate::parityOf(std::uint32_t result) {
  // Each fold XORs the upper half of the remaining bits into the lower, until bit 0 is the parity
  // of the byte: 0x03 has two set bits, folds to a clear bit 0 and returns 1.
  std::uint32_t p = result & 0xFF;
  p ^= p >> 4;
  p ^= p >> 2;
  p ^= p >> 1;
  return 1 - (p & 1);
}

void X86VoskInterpreterDelegate::setAddFlags(DelegateState* state, std::uint32_t size, std::uint32_t source,
                                             std::uint32_t destination, std::uint32_t result) {
  std::uint32_t s = aligned(source, size), d = aligned(destination, size), r = aligned(result, size);
  Flags flags;
  setResultFlags(&flags, size, result);
  // A sum that wrapped is smaller than either operand: 8-bit 0xFF + 0x01 gives 0, below the
  // source.
  flags.cf = s > r ? 1 : 0;
  flags.af = ((destination & 0xF) + (source & 0xF)) >> 4;
  // Overflow needs operands of equal sign and a result of the other sign.
  flags.of = top(~(d ^ s) & (r ^ s));
  storeWithCarry(state, flags);
}

void X86VoskInterpreterDelegate::setAdcFlags(DelegateState* state, std::uint32_t size, std::uint32_t carry,
                                             std::uint32_t source, std::uint32_t destination, std::uint32_t result) {
  std::uint32_t s = aligned(source, size), d = aligned(destination, size), r = aligned(result, size);
  std::uint32_t c = carry & 1;
  Flags flags;
  setResultFlags(&flags, size, result);
  // The second test covers a source of all ones with carry in: 8-bit 5 + 0xFF + 1 gives 5 again,
  // so d > r misses the carry, while source + c wraps to 0, below s.
  flags.cf = (d > r || (c == 1 && aligned(source + c, size) < s)) ? 1 : 0;
  flags.af = ((destination & 0xF) + (source & 0xF) + c) >> 4;
  flags.of = top(~(d ^ s) & (r ^ s));
  storeWithCarry(state, flags);
}

void X86VoskInterpreterDelegate::setSubFlags(DelegateState* state, std::uint32_t size, std::uint32_t source,
                                             std::uint32_t destination, std::uint32_t result) {
  std::uint32_t s = aligned(source, size), d = aligned(destination, size), r = aligned(result, size);
  Flags flags;
  setResultFlags(&flags, size, result);
  flags.cf = s > d ? 1 : 0;
  flags.af = (destination & 0xF) < (source & 0xF) ? 1 : 0;
  // Overflow needs operands of different sign and a result with the source's sign: 8-bit 0x80 -
  // 0x01 gives 0x7F.
  flags.of = top((d ^ s) & ~(r ^ s));
  storeWithCarry(state, flags);
}

void X86VoskInterpreterDelegate::setSbbFlags(DelegateState* state, std::uint32_t size, std::uint32_t carry,
                                             std::uint32_t source, std::uint32_t destination, std::uint32_t result) {
  std::uint32_t s = aligned(source, size), d = aligned(destination, size);
  std::uint32_t c = carry & 1;
  Flags flags;
  setResultFlags(&flags, size, result);
  // d - s - c borrows when d < s + c, the sum taken without truncation.
  std::uint64_t sum = static_cast<std::uint64_t>(s >> (32 - size)) + c;
  // With a 32-bit source of 0xFFFFFFFF and a borrow in, the sum is 0x100000000, so any destination
  // borrows; in 32 bits it would wrap to 0 and lose that.
  flags.cf = static_cast<std::uint64_t>(d >> (32 - size)) < sum ? 1 : 0;
  flags.af = (destination & 0xF) < (source & 0xF) + c ? 1 : 0;
  // Tells whether the exact signed difference is negative. Overflow is where SF disagrees: 8-bit
  // 0x80 - 0 - 1 is -129, but the result 0x7F has SF 0, so OF is 1.
  std::uint32_t below = (static_cast<std::int32_t>(s) > static_cast<std::int32_t>(d) || (s == d && c == 1)) ? 1 : 0;
  flags.of = below ^ flags.sf;
  storeWithCarry(state, flags);
}

void X86VoskInterpreterDelegate::setIncFlags(DelegateState* state, std::uint32_t size, std::uint32_t destination,
                                             std::uint32_t result) {
  Flags flags;
  setResultFlags(&flags, size, result);
  flags.af = (destination & 0xF) == 0xF ? 1 : 0;
  flags.of = aligned(destination + 1, size) == 0x80000000u ? 1 : 0;  // destination was the largest positive
  store(state, flags);
}

void X86VoskInterpreterDelegate::setDecFlags(DelegateState* state, std::uint32_t size, std::uint32_t destination,
                                             std::uint32_t result) {
  Flags flags;
  setResultFlags(&flags, size, result);
  flags.af = (destination & 0xF) == 0 ? 1 : 0;
  // Only the most negative value overflows when decremented, as 8-bit 0x80 becoming 0x7F.
  flags.of = aligned(destination, size) == 0x80000000u ? 1 : 0;
  store(state, flags);
}

void X86VoskInterpreterDelegate::setLogicFlags(DelegateState* state, std::uint32_t size, std::uint32_t result) {
  Flags flags;
  setResultFlags(&flags, size, result);
  flags.of = 0;
  flags.af = 0;
  flags.cf = 0;
  storeWithCarry(state, flags);
}

namespace {

// OF, SF, ZF and PF of a shift by `count` (not 0): OF tells whether the sign changed on a
// shift by 1 and is 0 after longer ones.
void storeShiftResultFlags(DelegateState* state, std::uint32_t size, std::uint32_t count, std::uint32_t old,
                           std::uint32_t result) {
  Flags flags;
  setResultFlags(&flags, size, result);
  flags.of = count == 1 ? top(aligned(old ^ result, size)) : 0;
  // Written word by word instead of through store, since AF is not computed here and the two shift
  // directions treat it differently.
  writeRegisterFileWord(state->registers, OF_WORD, flags.of);
  writeRegisterFileWord(state->registers, SF_WORD, flags.sf);
  writeRegisterFileWord(state->registers, ZF_WORD, flags.zf);
  writeRegisterFileWord(state->registers, PF_WORD, flags.pf);
}

}  // namespace

void X86VoskInterpreterDelegate::setShiftLeftFlags(DelegateState* state, std::uint32_t size, std::uint32_t count,
                                                   std::uint32_t old, std::uint32_t result) {
  // Besides keeping the flags, this guards the carry below: a 32-bit operand would otherwise be
  // shifted by 32.
  if (count == 0) return;
  // The last bit out is bit size - count: 8-bit 0x81 shifted by 1 loses bit 7, so CF is 1. At
  // count equal to size it is bit 0; beyond that the subtraction would wrap.
  std::uint32_t carry = count <= size ? (old >> (size - count)) & 1 : 0;
  writeRegisterFileWord(state->registers, CF_WORD, carry);
  storeShiftResultFlags(state, size, count, old, result);
}

void X86VoskInterpreterDelegate::setShiftRightFlags(DelegateState* state, std::uint32_t size, std::uint32_t count,
                                                    std::uint32_t old, std::uint32_t result) {
  if (count == 0) return;
  // The last bit out is bit count - 1: 0x05 shifted by 3 loses bit 2 last, so CF is 1.
  if (count < size) writeRegisterFileWord(state->registers, CF_WORD, (old >> (count - 1)) & 1);
  storeShiftResultFlags(state, size, count, old, result);
  writeRegisterFileWord(state->registers, AF_WORD, 0);
}
