#pragma once

#include <cstdint>

#include "interpreter/Sx86/DelegateState.h"
#include "interpreter/Sx86/InterpreterState.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "softFloat/SoftFloatTypes.h"
#include "softFloat/X87PartialRemainder.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/LockedOperations.h"

// The operations on a read-modify-write of LOCK-prefixed instructions, numbered as
// translated code numbers them.
typedef AtomicOperation X86AtomicOperation;
constexpr X86AtomicOperation X86_ATOMIC_NOT = ATOMIC_NOT, X86_ATOMIC_NEG = ATOMIC_NEG, X86_ATOMIC_ADD = ATOMIC_ADD,
                             X86_ATOMIC_SUB = ATOMIC_SUB, X86_ATOMIC_AND = ATOMIC_AND, X86_ATOMIC_OR = ATOMIC_OR,
                             X86_ATOMIC_XOR = ATOMIC_XOR;

enum X86BitTestOperation : std::uint32_t {
  X86_BIT_TEST = 0,
  X86_BIT_COMPLEMENT = 1,
  X86_BIT_RESET = 2,
  X86_BIT_SET = 3,
};

// Widths in bits; 23, 52 and 63 name the 32-, 64- and 80-bit floating formats.
typedef std::uint32_t X86SizeType;

// The plain bit update of the bit-test instructions; the test itself gives 0.
std::uint32_t applyBitTestOperation(X86BitTestOperation operation, std::uint32_t value, std::uint32_t mask);

// The interpreter's state and its plain accesses: the register file by RegisterID, stores
// at a segment-relative offset, the fields of the instruction running and of the block,
// the count towards translation and the abandoning of a changed instruction.
class X86InterpreterCore : public GenericSubjectInterpreter {
 public:
  explicit X86InterpreterCore(ThreadContext* context) : GenericSubjectInterpreter(context) {}
  ~X86InterpreterCore() override {}

  // Registers by RegisterID, 8- and 16-bit views merged into their words. Ids outside the
  // tables are internal errors.
  std::uint32_t readRegister(RegisterID id);
  void writeRegister(RegisterID id, std::uint32_t value, bool unused = false);
  // A whole register word, unchecked.
  void writeRegisterWord(RegisterID id, std::uint32_t value);

  // Stores at a segment-relative offset: segment 0 none, 33-36 ES-DS (base by tag), 37-38
  // FS and GS; widths 8, 16, 23 and 32.
  void storeResult(SubjectAddress offset, std::uint32_t value, X86SizeType width, RegisterID segment);

  // The code of the instruction being decoded changed under it: the instruction is given
  // up and the run loop restarts at its first byte (in-safe-point flag set, the
  // atomic-operation lock released when this thread holds it). Does not return.
  [[noreturn]] void abandonChangedInstruction();

  // A byte of the instruction being decoded lies at `address`, on a page the subject may
  // not execute: the fetch faults there (SIGSEGV, a page fault naming `address`, at the
  // instruction's first byte), as an x86 with no-execute pages does. When the fault waits
  // behind a pending signal the instruction is given up as above, and faults again when it
  // runs again. Does not return.
  [[noreturn]] void refuseCodeFetch(SubjectAddress address);

  // A block start or an x87 mode switch at `address`: counted towards translation unless
  // the address lies in the range that is always interpreted.
  void countInterpretedAddress(SubjectAddress address);

  LastAccessRecord lastAccess = {0, 0};
  SubjectAddress instructionStart = 0;  // linear address of the instruction being executed
  std::uint64_t entryTag = 0;           // tag of the block the run loop asked for
  std::uint64_t runningTag = 0;         // the live tag while interpreting
  std::uint8_t x87Underflow = 0;        // an empty register was read by the current instruction
  std::uint8_t stateCurrent = 0;        // the register file holds the state of the instruction running

 protected:
  // The atomic-operation lock, given back when this thread holds it.
  void releaseAtomicLock();
  // The linear address of a segment-relative offset, as storeResult forms it.
  SubjectAddress segmentedAddress(SubjectAddress offset, RegisterID segment) const;
};

// The x87 unit over the register file and the running tag, which translated code shares:
// no x87 state lives anywhere else.
class X87Unit : public X86InterpreterCore {
 public:
  using X86InterpreterCore::X86InterpreterCore;

  // Before the first instruction of every interpreted block: the flags translated code
  // kept lazily are written into the register file, MMX values written by translated code
  // go back to the x87 stack, and the host rounding mode follows "fpcw" again after SSE
  // code set it.
  void prepareX87ForBlock();

  // The x87 register stack. Each physical register p has a double slot and an 80-bit slot;
  // the running tag's 80-bit bit says which one is live, its valid mask which registers
  // are non-empty, its shadow mask which double slots have an exact 64-bit integer beside
  // them, and TOP which register is ST(0). ST(i) is register (TOP + i) mod 8.
  RegisterID getX87StackRegisterId(std::uint32_t i) const;
  static std::uint8_t x87IndexFromDoubleSlot(RegisterID id) { return std::uint8_t((id - REG_FP0) / 2); }
  static std::uint8_t x87IndexFromExtendedSlot(RegisterID id) { return std::uint8_t((id - REG_FP0_80BIT) / 4); }
  double readDoubleRegister(RegisterID id) const;
  void writeDoubleRegister(RegisterID id, double value);  // clears the register's shadow bit
  floatx80 readExtendedRegister(RegisterID id) const;
  void writeExtendedRegister(RegisterID id, floatx80 value);
  // ST(0) and ST(i) from the slot kind named; an empty register reads as the indefinite
  // value of that kind and sets x87Underflow.
  double getX87ST0Double();
  double getX87STDouble(std::uint32_t i);
  floatx80 getX87ST0Extended();
  floatx80 getX87STExtended(std::uint32_t i);
  // ST(0) written; it becomes valid unless x87Underflow is set. The double write also
  // clears the shadow bit.
  void setX87ST0Double(double value);
  void setX87ST0Extended(floatx80 value);
  // Pushes return false on overflow (a push onto a valid register): the stack-fault bit is
  // set and a double or 80-bit value becomes the indefinite value; the integer push, used
  // in double mode, keeps its converted value and its exact shadow.
  bool pushX87Double(double value);
  bool pushX87Extended(floatx80 value);
  bool pushX87Integer(std::int64_t value);
  // Pops return the live slot of ST(0) (zero when the value is not wanted); popping an
  // empty register sets the stack-fault bit and still moves TOP.
  double popX87Double(bool wantValue);
  floatx80 popX87Extended(bool wantValue);
  void incrementX87StackTop();
  void decrementX87StackTop();
  void setX87ConditionCodes(std::uint32_t c3, std::uint32_t c2, std::uint32_t c1, std::uint32_t c0);
  // Mode changes: every double slot widened into its 80-bit slot (80-bit mode entered);
  // back to double mode when the stack is empty under the 64-bit-plus policy; MMX values
  // back on the stack (true when that entered 80-bit mode).
  void convertX87StackToExtended();
  void leaveExtendedModeIfStackEmpty();
  bool leaveMMXState();
  // FNINIT, and FLDENV's 28-byte protected-mode environment at a linear address.
  void initialiseX87();
  void loadX87Environment32(SubjectAddress address);

  // The x87 numeric routines the handlers share. Most exist once per mode; the caller
  // takes the one of the live mode. Flags a soft-float record collects stay in the record:
  // only "fpIE", "fpDE", "fpZE" and the condition codes are written, where said.
  //
  // Rounded to an integral value by the rounding control of "fpcw".
  double x87RoundD(double value);
  // Stores a double-mode value at offset (segment 0: no base; ES..GS as storeResult) in
  // the format of `type`: 16, 32 or 64 an integer rounded by the rounding control (the
  // integer indefinite when out of range or not a number), 23 a 32-bit real, 52 a 64-bit
  // real, 63 an 80-bit real. Any other type is an internal error.
  void storeResultFP(SubjectAddress offset, double value, X86SizeType type, RegisterID segment);
  // Ten bytes: the significand, then sign and exponent.
  void writeExtendedToMemory(SubjectAddress offset, floatx80 value, RegisterID segment);
  // Rounded by the record's rounding mode; NaNs, infinities and values that round out of
  // range give the integer indefinite 0x8000000000000000 (invalid raised in the record).
  static std::int64_t extendedToInt64(floatx80 value, SoftFloatStatus* status);
  static std::int64_t doubleToInt64(double value, SoftFloatStatus* status);
  // |value| < 10^18, the range of the packed-BCD store; false for NaNs.
  static bool isBelowBcdLimitDouble(double value);
  static bool isBelowBcdLimitExtended(floatx80 value);
  // a = ST(0) against b. The EFLAGS forms (FCOMI) write OF, SF and AF as 0, then ZF, PF
  // and CF; unordered sets all three and "fpIE". The condition-code forms (FCOM) write
  // C3..C0; unordered is 1 1 0 1, with "fpIE" in the 80-bit form only; a denormal operand
  // sets "fpDE". The unordered 80-bit compares first ask flagUnorderedExtendedCompare,
  // which marks NaN operands unordered and sets "fpIE", and changes nothing otherwise.
  void compareDoubleToEflags(double a, double b);
  void compareExtendedToEflags(floatx80 a, floatx80 b, SoftFloatStatus* status);
  void compareDoubleToConditionCodes(double a, double b);
  void compareExtendedToConditionCodes(floatx80 a, floatx80 b, SoftFloatStatus* status);
  void flagUnorderedExtendedCompare(floatx80 a, floatx80 b);
  // FABS, FCHS, FXAM and FXTRACT on ST(0).
  void doFabs();
  void doFchs();
  void doFxam();
  void doFxtract();

  // The x87 functions of the stack top: FSIN, FCOS, FSINCOS, FPTAN, FSQRT, F2XM1, FPATAN,
  // FYL2X, FYL2XP1, FSCALE, FPREM and FPREM1, in the live mode. The double mode asks the
  // host library, the 80-bit mode the floatx80 routines.
  void doFsin();
  void doFcos();
  void doFsincos();
  void doFptan();
  void doFsqrt();
  void doF2xm1();
  void doFpatan();
  void doFyl2x();
  void doFyl2xp1();
  void doFscale();
  void doFprem();
  void doFprem1();
  // The partial remainder of FPREM and FPREM1, with its condition codes.
  floatx80 doPartialRemainder(floatx80 a, floatx80 b, PartialRemainderType type);

 private:
  // Every host math-library call of an x87 routine sits between these two: the thread is
  // at a safe point during the call, and a subject signal that arrived meanwhile is
  // serviced at the instruction's start before the routine writes anything. A delivery
  // restarts the run loop, so no object with a destructor may live across them.
  void beginHostMathCall();
  void endHostMathCall();
  std::uint32_t x87RoundingControl();
  // FSIN, FCOS, FSINCOS and FPTAN share their operand tables.
  enum X87Trigonometric { X87_SINE, X87_COSINE, X87_SINE_COSINE, X87_TANGENT };
  void doTrigonometric(X87Trigonometric function);
  // FYL2X and FYL2XP1: y log2(x) or y log2(x + 1) into ST(1), then the pop.
  void doLogarithmIntoST1(bool plusOne);
  void doPartialRemainderOfStack(PartialRemainderType type);
};

// The x86 register, memory and atomic operations the handlers share, over the x87 unit.
class X86InterpreterCommon : public X87Unit {
 public:
  explicit X86InterpreterCommon(ThreadContext* context);
  ~X86InterpreterCommon() override {}

  // Atomic read-modify-write: the new value is returned, the old one goes to *old.
  SubjectAddress performAtomicOperation(X86AtomicOperation operation, X86SizeType width, SubjectAddress address,
                                        SubjectAddress* old, SubjectAddress operand);
  SubjectAddress perform32BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address, SubjectAddress* old,
                                             SubjectAddress operand);
  SubjectAddress perform16BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address, SubjectAddress* old,
                                             SubjectAddress operand);
  SubjectAddress perform8BitAtomicOperation(X86AtomicOperation operation, SubjectAddress address, SubjectAddress* old,
                                            SubjectAddress operand);
  // The same under the atomic-operation lock, for operands the reservations cannot cover.
  SubjectAddress performLockedOperation(X86SizeType width, X86AtomicOperation operation, SubjectAddress address,
                                        SubjectAddress* old, SubjectAddress operand);
  SubjectAddress performArithOperation(SubjectAddress old, SubjectAddress operand, X86AtomicOperation operation);

  // The locked section of the instructions whose operand no reservation covers. Entering
  // takes the atomic-operation lock at a safe point and services a pending interrupt at the
  // instruction's start: a delivery gives the lock up and restarts the run loop, so nothing
  // of the instruction happens; a service that returns leaves the lock held again. The
  // plain accesses between entering and leaving are atomic against every other holder.
  void enterLockedSection();
  void leaveLockedSection();

  // Locked bit operations on a 16- or 32-bit operand; the old value is returned.
  SubjectAddress performAtomicBitTest(X86SizeType width, X86BitTestOperation operation, SubjectAddress address,
                                      SubjectAddress mask);
  SubjectAddress perform32BitAtomicBitTestOperation(X86BitTestOperation operation, SubjectAddress address,
                                                    SubjectAddress mask);
  SubjectAddress perform16BitAtomicBitTestOperation(X86BitTestOperation operation, SubjectAddress address,
                                                    SubjectAddress mask);

  // Exchanges within one aligned word (compare-exchange: one aligned doubleword). The
  // compare-exchange sets ZF to the outcome.
  std::uint32_t atomicExchange(SubjectAddress address, std::uint32_t value, X86SizeType width);
  std::uint32_t atomicCompareExchange(X86SizeType width, std::uint32_t expected, std::uint32_t value,
                                      SubjectAddress address);
  bool atomicCompareExchange64(SubjectAddress address, std::uint64_t expected, std::uint64_t value, std::uint64_t* old);

  // A host fault hit this thread inside the interpreter: the instruction is abandoned and
  // reported at its start; the atomic-operation lock is released when this thread holds it.
  SubjectExecutionState stateAtFault();

  // The running tag as a returned block carries it: no lazy-flag header, no tracked
  // register constants; in the memory-ordered consistency mode, the bit that lets stack
  // accesses through EBP go without barriers is set when EBP lies within a frame above ESP
  // and stack accesses need not be ordered, else it is clear.
  void prepareTagForExit();

 private:
  void recordAtomicAccess(SubjectAddress address, std::uint32_t bits);
  // A byte or halfword operand updated inside its aligned host word.
  SubjectAddress performSubWordAtomicOperation(X86AtomicOperation operation, SubjectAddress address,
                                               SubjectAddress* old, SubjectAddress operand, std::uint32_t bits);
};
