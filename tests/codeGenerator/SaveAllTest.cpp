/*
 * Checks the planted code that saves the machine's registers in a stack frame and calls a signal
 * receiver with it. Two tests point a generation link at a receiver of their own, which copies
 * what it was handed into the global received and leaves by siglongjmp to the point runToReceiver
 * set, so the checks run on the copy after the planted code is abandoned. Another runs the default
 * receiver against a recording exception mechanism and catches the jump to the run loop's restart
 * point. The remaining two run no planted code: one counts the emitted words, the other calls the
 * byte-order repairs on hand-built frames.
 */
#include <setjmp.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "irManager/common/GenerationContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/SignalReceivers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using namespace calltest;

namespace {

constexpr std::size_t AREA_BYTES = 1208;
// Indices in doublewords, with r0 to r31 at 0 to 31. VECTOR_POINTER is byte 81 * 8 = 0x288 of the
// area, so in a frame whose area starts at 0xF0 it lies at 0x378.
constexpr std::size_t NIP = 32, CTR = 35, LR = 36, XER = 37, CR = 38, FPR = 48, FPSCR = 80, VECTOR_POINTER = 81;

// What a test receiver saw: the register area, the siginfo head and the stored state.
struct Received {
  std::uint64_t area[AREA_BYTES / 8];
  // Kept as an address only: less the area's offset it gives the frame's base.
  const char* registers;
  std::int32_t head[3];
  std::uint32_t eip;
  std::uint64_t tag;
  const char* eipAddress;
};
Received received;
sigjmp_buf receiverExit;

// Leaves by siglongjmp because the tests that use it plant nothing after the call to return to.
// receiverExit must be set beforehand, as runToReceiver does.
void receiveAtFaultPoint(siginfo_t* info, void* registers) {
  // Copied bytewise: in the frame with a stored state the area starts at 0xFC, which is not a
  // multiple of 8.
  std::memcpy(received.area, registers, AREA_BYTES);
  received.registers = static_cast<const char*>(registers);
  received.head[0] = info->si_signo;
  received.head[1] = info->si_errno;
  received.head[2] = info->si_code;
  siglongjmp(receiverExit, 1);
}

// The two pointers lead into the frame. Their targets are copied first, since receiveAtFaultPoint
// does not come back.
void receiveWithState(std::uint32_t* eip, std::uint64_t* tag, siginfo_t* info, void* registers) {
  received.eip = *eip;
  received.tag = *tag;
  received.eipAddress = reinterpret_cast<const char*>(eip);
  receiveAtFaultPoint(info, registers);
}

// The observer that keeps the fault point.
struct FaultPointObserver : GenerationObserver {
  void recordFaultPoint(std::uint64_t position, std::uint32_t signo, std::uint32_t errorNumber,
                        std::uint32_t code) override {
    point = position;
    head = {signo, errorNumber, code};
  }
  std::uint64_t point = 0;
  std::vector<std::uint32_t> head;
};

// The exception mechanism that records the raised signal and returns, as it does when an
// interrupt is pending.
struct RecordingMechanism : ExceptionMechanism {
  HandleResponse handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) override { return PASS_ON; }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override { return PASS_ON; }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  // EAX is read from the register file at the moment of the call, which proves that the pinned
  // registers were written there before the mechanism was asked.
  void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState delivery) override {
    ++raised;
    signo = info->si_signo;
    errorNumber = info->si_errno;
    code = info->si_code;
    address = info->si_addr;
    state = current;
    stateAgain = delivery;
    eaxInFile = context->registers[REG_EAX];
  }
  int raised = 0;
  // errorNumber starts at -1 so that the expected 0 cannot be a value nobody wrote.
  int signo = 0, errorNumber = -1, code = 0;
  void* address = nullptr;
  SubjectExecutionState state, stateAgain;
  std::uint32_t eaxInFile = 0;
};

class SaveAllTest : public BackEndTest {
 protected:
  // received outlives each test, so it is cleared lest an earlier test's values satisfy a check.
  SaveAllTest() { std::memset(&received, 0, sizeof received); }
  // The first test's code switches to rounding toward zero and is left by a jump, so the mode is
  // put back here for whatever runs next.
  ~SaveAllTest() override { std::fesetround(FE_TONEAREST); }

  // Runs the code until a receiver leaves through receiverExit; false when it came back.
  bool runToReceiver() {
    // Gives 0 when set and 1 when a receiver jumps. The jump is valid because this function is
    // still active while run() is under way; the second argument has the signal mask restored too.
    if (sigsetjmp(receiverExit, 1) == 0) {
      run();
      return false;
    }
    return true;
  }

  // VSCR and VRSAVE as translated code finds them, captured by a run of their own.
  void captureVectorStatus() {
    // Special register 256 is VRSAVE. R4 holds the context, so the value lands in its first spill
    // slot.
    backEnd.emit(ppcMfspr(R0, 256));
    backEnd.emit(ppcStd(R0, spillSlot(0), R4));
    // The first spill slot from 2 on that lies 16-byte aligned takes VSCR's quadword.
    std::uint32_t quadword = 2;
    while ((reinterpret_cast<std::uint64_t>(context) + spillSlot(quadword)) % 16 != 0) ++quadword;
    // stvx drops the low four bits of its address, so a slot that is not 16-byte aligned would be
    // missed and its neighbour overwritten. R0 can carry the offset since it is the index; as the
    // base it would read as zero.
    backEnd.emitVector(ppcMfvscr(0));
    backEnd.loadImmediate64(R0, static_cast<std::uint64_t>(spillSlot(quadword)));
    backEnd.emitVector(ppcStvx(0, R4, R0));
    backEnd.plantJumpToBlock(returnBlock());
    run();
    vrsave = parked(context, 0);
    vscr[0] = parked(context, quadword);
    vscr[1] = parked(context, quadword + 1);
    // Drops the capturing code so that the test plants its own from the start of the buffer.
    restartBuffer();
  }

  std::uint64_t vrsave = 0, vscr[2] = {};
};

alignas(16) std::uint64_t fprTable[32];
// lvx ignores the low four address bits, so without this alignment the registers would be loaded
// from shifted data.
alignas(16) std::uint32_t vectorTable[32][4];

TEST_F(SaveAllTest, TheFrameHoldsTheRegistersAsTheyWereBeforeTheCall) {
  ScopedLink<TargetAddress> receiver(GenerationLinks::raiseSignalAtFaultPoint, descriptorOf(&receiveAtFaultPoint));
  ScopedLink<bool> vmx(BE_TARSEL_VMX, true);  // the host has AltiVec
  // Comes before any register is loaded, as it runs code of its own and restarts the buffer.
  captureVectorStatus();

  for (std::uint32_t n = 0; n < 32; ++n) {
    fprTable[n] = 0x4000000000000000ull + n;
    // Each word is distinct, so a swapped register or word shows up: v1's word 2 is 0x76000000 +
    // 16 + 2 = 0x76000012.
    for (std::uint32_t w = 0; w < 4; ++w) vectorTable[n][w] = 0x76000000u + 16 * n + w;
  }
  // r11 and r12 serve as base and scratch for the loads below, which is why the general registers
  // get their final values last.
  backEnd.loadImmediate64(11, fprTable);
  for (std::uint32_t n = 0; n < 32; ++n) backEnd.emit(ppcLfd(n, static_cast<std::int32_t>(8 * n), 11));
  backEnd.loadImmediate64(11, vectorTable);
  for (std::uint32_t n = 0; n < 32; ++n) {
    backEnd.loadImmediate64(12, 16 * n);
    backEnd.emitVector(ppcLvx(n, 11, 12));
  }
  backEnd.emit(ppcMtfsfi(7, 1));  // round toward zero
  const std::uint64_t special[4] = {0xC7C7, 0x4C4C, 0x20000005, 0x12345678};
  backEnd.loadImmediate64(12, special[0]);
  backEnd.emit(ppcMtctr(12));
  backEnd.loadImmediate64(12, special[1]);
  backEnd.emit(ppcMtlr(12));
  backEnd.loadImmediate64(12, special[2]);
  backEnd.emit(ppcMtxer(12));
  backEnd.loadImmediate64(12, special[3]);
  backEnd.emit(ppcMtcrf(0xFF, 12));
  const auto gprValue = [](std::uint32_t n) { return 0xA0000000ull + n; };
  // Left out are r1, r2, r4 and r13, which hold the stack pointer, the TOC, the context and the
  // thread pointer; overwriting them would break the code. r20 gets 0xA0000014, whose set bit 31
  // would expose a save that sign-extends 32 bits.
  for (std::uint32_t n : {3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u,
                          24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 0u}) {
    backEnd.loadImmediate64(static_cast<TRegID>(n), gprValue(n));
  }
  FaultPointObserver observer;
  backEnd.plantSaveAllAndCall(&observer, 8, 0, 1);
  ASSERT_TRUE(runToReceiver());

  const std::uint64_t* area = received.area;
  const std::uint64_t frame = reinterpret_cast<std::uint64_t>(received.registers) - 0xF0;
  for (std::uint32_t n = 0; n < 32; ++n) {
    std::uint64_t expected = gprValue(n);
    // r1 is the exception to the values before the call: the area holds the base of the new frame.
    if (n == 1) expected = frame;
    if (n == 2) expected = currentToc();
    if (n == 4) expected = reinterpret_cast<std::uint64_t>(context);
    if (n == 13) expected = currentThreadPointer();
    // r31 is expected with its old value although the planted code also forms the vector pointer
    // in it, so it must be stored before that use.
    EXPECT_EQ(area[n], expected) << "r" << n;
    EXPECT_EQ(area[FPR + n], fprTable[n]) << "f" << n;
  }
  EXPECT_EQ(area[CTR], special[0]);
  // The bl itself overwrites LR, so 0x4C4C can be found only if LR was saved ahead of it.
  EXPECT_EQ(area[LR], special[1]);
  EXPECT_EQ(area[XER] & 0xFFFFFFFF, special[2]);
  EXPECT_EQ(area[CR] & 0xFFFFFFFF, special[3]);
  EXPECT_EQ(area[FPSCR] & 3, 1u) << "FPSCR's rounding mode";
  EXPECT_EQ(area[NIP], observer.point) << "the fault point is the word after the bl";
  EXPECT_EQ(observer.head, (std::vector<std::uint32_t>{8, 0, 1}));
  EXPECT_EQ(received.head[0], 8);
  EXPECT_EQ(received.head[1], 0);
  EXPECT_EQ(received.head[2], 1);

  // The pointer's doubleword ends at 0x378 + 8 = 0x380, already a multiple of 16, so the vectors
  // follow it directly.
  EXPECT_EQ(area[VECTOR_POINTER], frame + 0x380);
  const std::uint32_t* vectors = reinterpret_cast<const std::uint32_t*>(area[VECTOR_POINTER]);
  for (std::uint32_t n = 0; n < 32; ++n) {
    EXPECT_EQ(std::memcmp(vectors + 4 * n, vectorTable[n], 16), 0) << "v" << n;
  }
  // The vector area is 34 quadwords: v0 to v31, then VSCR at 32 and VRSAVE in the first doubleword
  // of 33.
  EXPECT_EQ(std::memcmp(vectors + 4 * 32, vscr, 16), 0) << "VSCR";
  std::uint64_t savedVrsave;
  std::memcpy(&savedVrsave, vectors + 4 * 33, 8);
  EXPECT_EQ(savedVrsave, vrsave);
}

TEST_F(SaveAllTest, TheStoredStateTravelsInTheFrameAndItsVectorAreaIsAligned) {
  ScopedLink<TargetAddress> receiver(GenerationLinks::raiseSignalWithState, descriptorOf(&receiveWithState));
  backEnd.loadImmediate64(20, 0x2020);
  backEnd.plantSaveAllAndCallWithValue(0x1122334455667788ull, 0x8048123, 8, 0, 1);
  ASSERT_TRUE(runToReceiver());
  EXPECT_EQ(received.eip, 0x8048123u);
  EXPECT_EQ(received.tag, 0x1122334455667788ull);
  const std::uint64_t frame = reinterpret_cast<std::uint64_t>(received.eipAddress) - 0x70;
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(received.registers), frame + 0xFC);
  EXPECT_EQ(received.area[20], 0x2020u);
  // The area starts 12 bytes later here, so the pointer ends at 0xFC + 0x288 + 8 = 0x38C and the
  // vectors begin at the next multiple of 16, 0x390.
  EXPECT_EQ(received.area[VECTOR_POINTER], frame + 0x390);
  EXPECT_EQ(received.area[VECTOR_POINTER] % 16, 0u);
  EXPECT_EQ(received.head[0], 8);
  EXPECT_EQ(received.head[2], 1);
}

TEST_F(SaveAllTest, WithoutVectorRegistersOnlyThePointerIsStored) {
  ScopedLink<bool> vmx(BE_TARSEL_VMX, false);
  FaultPointObserver observer;
  backEnd.plantSaveAllAndCall(&observer, 8, 0, 1);
  const std::vector<std::uint32_t> words = emitted();
  // The code is inspected and not run: the pointer is still stored once, while no instruction
  // reads VSCR or stores a vector register through r31.
  EXPECT_EQ(std::count(words.begin(), words.end(), ppcStd(31, 0x378, R1)), 1);
  EXPECT_EQ(std::count(words.begin(), words.end(), ppcMfvscr(0)), 0);
  for (std::uint32_t n = 0; n < 32; ++n) EXPECT_EQ(std::count(words.begin(), words.end(), ppcStvx(n, 0, 31)), 0);
}

TEST_F(SaveAllTest, TheRealReceiverRaisesTheSignalAndRestartsTheRunLoopWhenTheMechanismReturns) {
  RecordingMechanism mechanism;
  ScopedLink<ExceptionMechanism*> installed(theExceptionMechanism, &mechanism);
  constexpr std::uint64_t TAG = 0x0000000100000022ull;
  constexpr std::uint32_t EIP = 0x8049000;
  // r24 is the host register pinned to EAX, as the check of eaxInFile shows.
  backEnd.loadImmediate64(24, 0xEA);
  backEnd.plantSaveAllAndCallWithValue(TAG, EIP, 8, 0, 1);
  backEnd.emit(ppcStd(R4, spillSlot(0), R4));  // must never run
  backEnd.plantJumpToBlock(returnBlock());
  // Cleared so that slot 0 still being zero proves the store planted after the call, which would
  // write the nonzero context address, did not run.
  std::memset(context->spillArea, 0, 16);
  // Takes the run loop's place: the receiver jumps here once the mechanism has returned.
  if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
    run();
    FAIL() << "the receiver returned into the block";
  }
  EXPECT_EQ(mechanism.raised, 1);
  EXPECT_EQ(mechanism.signo, 8);
  EXPECT_EQ(mechanism.errorNumber, 0);
  EXPECT_EQ(mechanism.code, 1);
  EXPECT_EQ(mechanism.address, reinterpret_cast<void*>(EIP));
  EXPECT_EQ(mechanism.state.tag.value(), TAG);
  EXPECT_EQ(mechanism.state.address, EIP);
  EXPECT_EQ(mechanism.stateAgain.address, EIP);
  EXPECT_EQ(mechanism.eaxInFile, 0xEAu) << "the pinned registers reach the register file";
  // As the mechanism returned without leaving, the loop is to resume at the faulting state itself.
  EXPECT_EQ(context->restartRecord.restartAddress, EIP);
  EXPECT_EQ(context->restartRecord.restartTag.value(), TAG);
  EXPECT_EQ(parked(context, 0), 0u);
}

TEST(SaveAllRepairs, LittleEndianFramesAreRepairedBeforeUse) {
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(mode);
    ScopedLink<std::uint32_t> order(swapMode, mode);
    ScopedLink<bool> vmx(BE_TARSEL_VMX, true);
    const bool swapped = mode == SWAP_MODE_SWAPPED;
    alignas(16) unsigned char vectors[34 * 16];
    for (std::size_t i = 0; i < sizeof vectors; ++i) vectors[i] = static_cast<unsigned char>(i);
    std::uint64_t area[AREA_BYTES / 8] = {};
    for (std::size_t n = 0; n < VECTOR_POINTER; ++n) area[n] = 0x0102030405060700ull + n;
    const std::uint64_t pointer = reinterpret_cast<std::uint64_t>(vectors);
    // The pointer is in the frame's byte order as well, so the repair has to swap it before
    // following it to the vectors.
    area[VECTOR_POINTER] = swapped ? __builtin_bswap64(pointer) : pointer;
    byteSwapSavedRegisters(area);
    for (std::size_t n = 0; n < VECTOR_POINTER; ++n) {
      const std::uint64_t stored = 0x0102030405060700ull + n;
      // With n = 5, 0x0102030405060705 becomes 0x0507060504030201.
      EXPECT_EQ(area[n], swapped ? __builtin_bswap64(stored) : stored) << n;
    }
    EXPECT_EQ(area[VECTOR_POINTER], pointer);
    // Each quadword is reversed as a whole, VRSAVE's included. The last byte, 543, then holds the
    // old byte 528, which is 16 once cut to eight bits; unswapped it holds 31.
    EXPECT_EQ(vectors[0], swapped ? 15 : 0);
    EXPECT_EQ(vectors[33 * 16 + 15], static_cast<unsigned char>(swapped ? 33 * 16 : 33 * 16 + 15));

    std::uint32_t head[3] = {0x08000000, 0, 0x01000000};
    byteSwapSiginfoHead(head);
    EXPECT_EQ(head[0], swapped ? 8u : 0x08000000u);
    EXPECT_EQ(head[2], swapped ? 1u : 0x01000000u);

    SubjectExecutionState state(X86CompatibilityTag(0x0102030405060708ull), 0x11223344);
    byteSwapExecutionState(&state);
    // The tag is reversed over its eight bytes and the address over its own four; one swap across
    // both would exchange them.
    EXPECT_EQ(state.tag.value(), swapped ? 0x0807060504030201ull : 0x0102030405060708ull);
    EXPECT_EQ(state.address, swapped ? 0x44332211u : 0x11223344u);
  }
}

}  // namespace
