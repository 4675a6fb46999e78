/*
 * Delivers signals through Fuse::deliverSignal and checks the outcome in four places: the returned
 * answer, the registers, the bytes of the frame in subject memory and a log of what the
 * surrounding parts were asked to do. The fixture maps a stack at its subject address, points the
 * global mechanism, conventions and links at recording substitutes, and fixes the processor and
 * option switches. A test installs an action first and then delivers; the sigreturn test goes on
 * from the frame that delivery left, moving ESP as the handler's return would. The event log and
 * counters are globals, so SetUp clears them before each test.
 */
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "FaultFixture.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "irConstructor/Sx86/ThreadStateRectification.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/UtilitiesLinks.h"

namespace signalDeliveryTest {

namespace {

using faulttest::faultInfo;

// Subject memory for the frames: the test's own mapping at its subject addresses.
constexpr std::uint32_t SUBJECT = 0x32000000;
constexpr std::uint32_t SUBJECT_SIZE = 0x20000;
// 16 bytes below the end of the mapping at 0x32020000, which leaves nearly all of it for frames.
constexpr std::uint32_t ESP = 0x3201fff0;
constexpr std::uint32_t EIP = 0x08049abc;
constexpr std::uint32_t HANDLER = 0x08048800;
constexpr std::uint32_t RESTORER = 0x08048500;
// The two sizes also tell the frame kinds apart in the tables below.
constexpr std::uint32_t PLAIN_FRAME_SIZE = 732;
constexpr std::uint32_t RT_FRAME_SIZE = 892;
// Where the trap number and error code lie in each frame (its sigcontext + 48 and + 52).
constexpr std::uint32_t PLAIN_TRAP = 8 + 48;
constexpr std::uint32_t RT_TRAP = 164 + 48;
constexpr std::uint32_t SA_SIGINFO_FLAG = 0x00000004;
constexpr std::uint32_t SA_NODEFER_FLAG = 0x40000000;
constexpr std::uint32_t SA_RESETHAND_FLAG = 0x80000000;
// A bit of the compatibility tag that marks the thread as single-stepped; it is passed to delivery
// inside the state's tag.
constexpr std::uint64_t SINGLE_STEP_TRAP_BIT = 1ull << 48;

// Subject addresses serve as host addresses unchanged, which holds here because the fixture maps
// the memory at exactly that address.
std::uint8_t* host(std::uint32_t address) { return reinterpret_cast<std::uint8_t*>(std::uintptr_t{address}); }

// Puts the word together byte by byte, so the result does not depend on the host's byte order:
// bytes 0b 00 00 00 read as 11 on either kind of host.
std::uint32_t littleEndian32At(std::uint32_t address) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{host(address)[i]} << (8 * i);
  return value;
}

// Where a frame of the size goes below ESP: the handler finds (ESP + 4) % 16 == 0.
std::uint32_t frameBelow(std::uint32_t esp, std::uint32_t size) { return ((esp - size + 4) & ~15u) - 4; }

// The order of what the mechanism and the crash catcher were asked to do.
std::vector<std::string> events;

// Turns the calls that delivery makes on the mechanism into entries of the event log. A raise is
// logged as signal/code and the current address in decimal; the second state is ignored. The other
// methods do nothing or pass on.
class RecordingMechanism : public ExceptionMechanism {
 public:
  HandleResponse handleHostSignal(ThreadContext*, siginfo_t*, ExceptionState*) override { return PASS_ON; }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override { return PASS_ON; }
  void restoreContextAfterHandler() override { events.push_back("restore"); }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext*, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState) override {
    events.push_back("raise " + std::to_string(info->si_signo) + "/" + std::to_string(info->si_code) + " at " +
                     std::to_string(current.address));
  }
};

void recordCrash(int signal, siginfo_t*, ExceptionState*) { events.push_back("catch " + std::to_string(signal)); }

int decodes = 0;
// Counts the attempts to look at the faulting host instruction and answers false without filling
// in any result.
bool countDecode(const ucontext_t*, std::uint64_t*, std::uint64_t*, std::int64_t*) {
  ++decodes;
  return false;
}

// A tracer that records the exit stops of the thread's system calls.
class ExitStopRecorder : public PtraceStatus {
 public:
  // Logs the address in the state it is given, which shows whether the stop comes after the
  // interrupted state has been taken back.
  bool stopAtSyscallExit(ThreadContext*, SubjectExecutionState* state) override {
    events.push_back("exit stop at " + std::to_string(state->address));
    return false;
  }
};

// These two replace the check that a frame's range is usable. The first lets frames go into the
// test's own mapping, the second simulates a stack without room.
bool alwaysAccessible(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) { return true; }
bool neverAccessible(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) { return false; }

class SignalDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MAP_FIXED_NOREPLACE refuses to overwrite an existing mapping. Kernels that do not know the
    // flag may place the memory elsewhere, so the address is compared and not just tested for
    // failure.
    void* got = mmap(host(SUBJECT), SUBJECT_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != host(SUBJECT)) std::abort();
    events.clear();
    decodes = 0;
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    writeRegisterWord(context->registers, REG_ESP, ESP);
    savedFuse = theFuse;
    theFuse = &fuse;
    theSubjectConventions = &conventions;
    savedMechanism = theExceptionMechanism;
    theExceptionMechanism = &mechanism;
    // The old values must be saved before the lines below impose the common starting point:
    // precise mechanism, crash catcher on, precision type 0 and untrusted fault words. Tests that
    // need something else change it themselves and rely on TearDown to undo it.
    saved.precise = preciseMechanismActive;
    saved.crashCatch = FU_OPT_CRASH_CATCH;
    saved.precision = X87_PRECISION_TYPE;
    saved.trusted = hostFaultWordsTrusted;
    preciseMechanismActive = true;
    FU_OPT_CRASH_CATCH = true;
    X87_PRECISION_TYPE = 0;
    hostFaultWordsTrusted = false;
    Fuse::setSubjectStackTop(0xbffe0000);
    Fuse::setSubjectStackLimit(0xbfde0000);
  }
  void TearDown() override {
    preciseMechanismActive = saved.precise;
    FU_OPT_CRASH_CATCH = saved.crashCatch;
    X87_PRECISION_TYPE = saved.precision;
    hostFaultWordsTrusted = saved.trusted;
    theExceptionMechanism = savedMechanism;
    theSubjectConventions = nullptr;
    theFuse = savedFuse;
    delete context;
    munmap(host(SUBJECT), SUBJECT_SIZE);
  }

  void install(int signal, std::uint32_t handler, std::uint32_t flags) {
    // The action is recorded twice, in the thread's entry and in the handler chain. Both must
    // agree, since delivery takes the handler and flags from the one and the tests query the
    // other.
    SubjectSignalAction* action = context->getSignalActionEntry(signal);
    action->handler = handler;
    action->flags = flags | 0x04000000;  // SA_RESTORER
    action->restorer = RESTORER;
    // Tests add signals to this mask after installing, so a second install in a loop must start
    // from an empty one.
    HostSignalSet::clear(action->mask);
    // Values above SUBJECT_SIG_IGN are real addresses and register as SUBJECT_HANDLER; default and
    // ignore register as themselves. HANDLER thus goes in as SUBJECT_HANDLER, while the address
    // itself stays in the entry.
    SignalManagerAboveOS::addHandler(context, handler > SUBJECT_SIG_IGN ? std::uint64_t{SUBJECT_HANDLER} : handler,
                                     SUBJECT_SIGNAL, signal, false);
  }
  // The signal number is taken from the info unchanged, so a packed word reaches delivery with its
  // upper byte still in place. Without an exception state there is no host fault context to
  // consult.
  HandleResponse deliver(siginfo_t* info, std::uint64_t tag = 0, ExceptionState* state = nullptr) {
    return Fuse::deliverSignal(context, info->si_signo, SubjectExecutionState(X86CompatibilityTag(tag), EIP), state,
                               info);
  }
  std::uint32_t reg(RegisterID id) { return readRegisterWord(context->registers, id); }

  Fuse fuse{"/bin/subject"};
  SubjectConventions conventions;
  RecordingMechanism mechanism;
  ThreadContext* context = nullptr;
  BaseFuse* savedFuse = nullptr;
  ExceptionMechanism* savedMechanism = nullptr;
  struct {
    bool precise;
    bool crashCatch;
    std::uint32_t precision;
    bool trusted;
  } saved{};
  // Frames are allowed by default; tests for a full stack lay a second link over this one.
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> accessible{
      FuseLinks::isSubjectRangeAccessibleUnlocked, &alwaysAccessible};
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> crashes{MachineStateLinks::catchCrashSignal, &recordCrash};
  ScopedLink<decltype(UtilitiesLinks::decodeFaultingAccess)> decoder{UtilitiesLinks::decodeFaultingAccess,
                                                                     &countDecode};
};

// A blocked signal has three outcomes. A genuine fault is passed on, a SIGSEGV or SIGBUS sent by a
// process restarts the thread without a frame, and the other sent signals are delivered although
// blocked. The code in the info separates a fault from a sent signal, as the two SIGFPE rows show.
TEST_F(SignalDeliveryTest, WhatIsDeliveredAndHow) {
  const struct {
    const char* name;
    int signal;  // the packed word
    int code;
    std::uint32_t handler;
    std::uint32_t flags;
    bool blocked;
    HandleResponse answer;
    std::uint32_t frameSize;  // 0: no frame
    std::uint32_t trap;
  } rows[] = {
      {"blocked fault", SIGSEGV, SEGV_MAPERR, HANDLER, 0, true, PASS_ON, 0, 0},
      {"blocked SIGSEGV sent by kill", SIGSEGV, SI_USER, HANDLER, 0, true, REQUIRE_RESTART, 0, 0},
      {"blocked SIGBUS sent by tkill", SIGBUS, SI_TKILL, HANDLER, 0, true, REQUIRE_RESTART, 0, 0},
      {"default SIGSEGV", SIGSEGV, SEGV_MAPERR, SUBJECT_SIG_DFL, 0, false, PASS_ON, 0, 0},
      {"packed page fault", 0x0e00000b, SI_KERNEL, HANDLER, 0, false, REQUIRE_RESTART, PLAIN_FRAME_SIZE, 14},
      {"siginfo handler", SIGUSR1, SI_USER, HANDLER, SA_SIGINFO_FLAG, false, REQUIRE_RESTART, RT_FRAME_SIZE, 0},
      {"blocked SIGUSR1 goes on", SIGUSR1, SI_USER, HANDLER, 0, true, REQUIRE_RESTART, PLAIN_FRAME_SIZE, 0},
      {"blocked divide error", SIGFPE, FPE_INTDIV, HANDLER, 0, true, PASS_ON, 0, 0},
      {"blocked breakpoint", SIGTRAP, TRAP_BRKPT, HANDLER, 0, true, PASS_ON, 0, 0},
      {"blocked SIGFPE sent by kill goes on", SIGFPE, SI_USER, HANDLER, 0, true, REQUIRE_RESTART, PLAIN_FRAME_SIZE, 0},
  };
  for (const auto& row : rows) {
    // Removes the trap number from the top byte: 0x0e00000b becomes 11, SIGSEGV, and the 0x0e is
    // the trap 14 expected in the frame.
    const int signal = row.signal & 0xffffff;
    // A delivery moves ESP down to its frame, so each row has to start again from the same place
    // for the expected address to hold.
    writeRegisterWord(context->registers, REG_ESP, ESP);
    // Fresh memory would be zero already. With 0xee everywhere, a zero trap number or error code
    // in the frame must have been written there.
    std::memset(host(SUBJECT), 0xee, SUBJECT_SIZE);
    install(signal, row.handler, row.flags);
    HostSignalSet::clear(context->subjectSignalMask);
    if (row.blocked) HostSignalSet::add(context->subjectSignalMask, signal);
    siginfo_t info = faultInfo(row.signal, row.code, 0x1000);
    EXPECT_EQ(deliver(&info), row.answer) << row.name;
    if (row.frameSize == 0) {
      EXPECT_EQ(reg(REG_ESP), ESP) << row.name;
      continue;
    }
    // For the plain frame, 0x3201fff0 - 732 is 0x3201fd14; adding 4, rounding down to 16 and
    // taking 4 off again gives 0x3201fd0c. The rt frame ends up at 0x3201fc6c in the same way.
    const std::uint32_t frame = frameBelow(ESP, row.frameSize);
    EXPECT_EQ(reg(REG_ESP), frame) << row.name;
    // Delivery must also have reduced the caller's info to the bare signal number.
    EXPECT_EQ(info.si_signo, signal) << row.name;
    EXPECT_EQ(littleEndian32At(frame + 4), static_cast<std::uint32_t>(signal)) << row.name;
    const std::uint32_t trapAt = frame + (row.frameSize == RT_FRAME_SIZE ? RT_TRAP : PLAIN_TRAP);
    EXPECT_EQ(littleEndian32At(trapAt), row.trap) << row.name;
    EXPECT_EQ(littleEndian32At(trapAt + 4), 0u) << row.name;
    // The thread continues from this state, so the handler's address here is what makes the
    // handler run.
    EXPECT_EQ(context->interruptedState.address, HANDLER) << row.name;
  }
  // The packed word's trap came with it: the host fault was not looked at.
  EXPECT_EQ(decodes, 0);
}

TEST_F(SignalDeliveryTest, ResetHandResetsTheDispositionBeforeTheHandlerRuns) {
  install(SIGUSR1, HANDLER, SA_RESETHAND_FLAG);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(deliver(&info), REQUIRE_RESTART);
  EXPECT_EQ(context->getSubjectHandler(SIGUSR1), SUBJECT_SIG_DFL);
  // The chain has to be reset along with the entry, or the two would disagree about the signal.
  EXPECT_FALSE(SignalManagerAboveOS::isSubjectHandlerInstalled(context, SIGUSR1));
  // The handler that was installed still runs this once.
  EXPECT_EQ(context->interruptedState.address, HANDLER);
}

// The action's mask takes effect under the precise mechanism, or under the classic one when the
// state is exact. SA_NODEFER leaves just the signal itself open: SIGUSR2 from the action's mask is
// still blocked. Precision type 1 shows up as 0x80 in the tag the handler starts with.
TEST_F(SignalDeliveryTest, TheHandlersMaskAndEntryState) {
  const struct {
    const char* name;
    std::uint32_t flags;
    bool precise;
    bool exact;
    std::uint32_t precision;
    bool handlerMask;
    bool signalBlockedDuring;
    std::uint64_t entryTag;
  } rows[] = {
      {"defers its signal", 0, true, false, 0, true, true, 0},
      {"SA_NODEFER", SA_NODEFER_FLAG, true, false, 0, true, false, 0},
      {"80-bit precision", 0, true, false, 1, true, true, 0x80},
      {"classic mechanism at an exact state", 0, false, true, 0, true, true, 0},
      {"classic mechanism at once keeps the mask", 0, false, false, 0, false, false, 0},
  };
  for (const auto& row : rows) {
    preciseMechanismActive = row.precise;
    context->handlerDeliveredExactly = row.exact ? 1 : 0;
    X87_PRECISION_TYPE = row.precision;
    writeRegisterWord(context->registers, REG_ESP, ESP);
    install(SIGUSR1, HANDLER, row.flags);
    // Comes after install, which empties the action's mask.
    HostSignalSet::add(context->getSignalActionEntry(SIGUSR1)->mask, SIGUSR2);
    HostSignalSet::clear(context->subjectSignalMask);
    // SIGHUP stands for what the interrupted code had blocked. It must stay blocked during the
    // handler and be the one signal in the frame's saved mask.
    HostSignalSet::add(context->subjectSignalMask, SIGHUP);
    context->temporaryMaskActive = 1;
    siginfo_t info = faultInfo(SIGUSR1, SI_USER);
    EXPECT_EQ(deliver(&info), REQUIRE_RESTART) << row.name;
    EXPECT_EQ(context->temporaryMaskActive, 0) << row.name;
    EXPECT_TRUE(HostSignalSet::contains(context->subjectSignalMask, SIGHUP)) << row.name;
    EXPECT_EQ(HostSignalSet::contains(context->subjectSignalMask, SIGUSR2), row.handlerMask) << row.name;
    EXPECT_EQ(HostSignalSet::contains(context->subjectSignalMask, SIGUSR1), row.signalBlockedDuring) << row.name;
    EXPECT_EQ(context->interruptedState.tag.value(), row.entryTag) << row.name;
    EXPECT_EQ(context->interruptedState.address, HANDLER) << row.name;
    // The frame saves the mask of the interrupted code.
    const std::uint32_t frame = reg(REG_ESP);
    // The sigcontext starts 8 bytes into the plain frame and holds the mask at 80. The expected
    // word is 1, SIGHUP alone, so the mask must be saved before SIGUSR1 and SIGUSR2 are added for
    // the handler.
    EXPECT_EQ(littleEndian32At(frame + 8 + 80), 1u << (SIGHUP - 1)) << row.name;
  }
  context->handlerDeliveredExactly = 0;
}

// The trap, signal 5 with code 2, is raised at the handler's address and not at the interrupted
// EIP, so a tracer stops before the handler's first instruction.
TEST_F(SignalDeliveryTest, ASingleSteppedThreadTrapsAtTheHandler) {
  install(SIGUSR1, HANDLER, 0);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(deliver(&info, SINGLE_STEP_TRAP_BIT), REQUIRE_RESTART);
  EXPECT_EQ(events, std::vector<std::string>{"raise 5/2 at " + std::to_string(HANDLER)});
}

// The lazily kept state made concrete: the direction flag resolved to clear.
std::vector<std::uint64_t> rectifiedTags;
// Logs the tag as it arrives, then changes it in place; the caller sees the direction flag cleared
// through the pointer.
void rectifyDirection(ThreadContext*, std::uint64_t* tag) {
  rectifiedTags.push_back(*tag);
  *tag &= ~X86CompatibilityTag::DIRECTION;
}

TEST_F(SignalDeliveryTest, TheFrameSavesTheStateMadeConcrete) {
  ScopedLink<decltype(InterpreterLinks::rectifyThreadState)> rectify(InterpreterLinks::rectifyThreadState,
                                                                     &rectifyDirection);
  rectifiedTags.clear();
  install(SIGUSR1, HANDLER, 0);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(deliver(&info, X86CompatibilityTag::DIRECTION), REQUIRE_RESTART);
  // One element means that the state was made concrete exactly once, from the tag that was
  // delivered.
  EXPECT_EQ(rectifiedTags, std::vector<std::uint64_t>{X86CompatibilityTag::DIRECTION});
  // EFLAGS in the sigcontext: DF (bit 10) as the rectified tag has it.
  EXPECT_EQ(littleEndian32At(reg(REG_ESP) + 8 + 64) & 0x400, 0u);

  // A blocked fault is left before anything is made concrete.
  rectifiedTags.clear();
  install(SIGSEGV, HANDLER, 0);
  HostSignalSet::add(context->subjectSignalMask, SIGSEGV);
  siginfo_t fault = faultInfo(SIGSEGV, SEGV_MAPERR, 0x1000);
  EXPECT_EQ(deliver(&fault), PASS_ON);
  EXPECT_TRUE(rectifiedTags.empty());
}

// A CMP ECX, [lazy1] that translated code left lazily: the frame's EFLAGS are the ones the
// interpreter computes for it.
TEST_F(SignalDeliveryTest, TheFrameSavesLazyFlagsAsTheInterpreterComputesThem) {
  // Links in the real rectification, since this test is about the flags it computes.
  ScopedLink<decltype(InterpreterLinks::rectifyThreadState)> rectify(InterpreterLinks::rectifyThreadState,
                                                                     &rectifyThreadState);
  install(SIGUSR1, HANDLER, 0);
  // The comparison is 0x7FFFFFFF - 0x80000000, giving 0xFFFFFFFF. It borrows and overflows into a
  // negative result, so CF, SF and OF are set; the low byte 0xFF has even parity, so PF is too. ZF
  // and AF stay clear.
  writeRegisterWord(context->registers, REG_ECX, 0x7FFFFFFF);
  writeRegisterWord(context->registers, REG_LAZY1, 0x80000000);
  // Lazy code 1 (sub/32), A from ECX (source 1), B from lazy1 (source 7).
  const std::uint64_t lazySub = std::uint64_t{1} << 36 | std::uint64_t{1} << 21 | std::uint64_t{7} << 18;
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(deliver(&info, lazySub), REQUIRE_RESTART);
  // Read before the interpreter runs below, which writes its flags to the same thread's registers.
  const std::uint32_t framed = littleEndian32At(reg(REG_ESP) + 8 + 64);
  DelegateState state{context, 0};
  // The subtrahend comes first here and the minuend second, followed by the result.
  X86VoskInterpreterDelegate::setSubFlags(&state, 32, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF);
  std::uint32_t interpreted = 0;
  const RegisterID words[] = {REG_OF, REG_SF, REG_ZF, REG_AF, REG_PF, REG_CF};
  // EFLAGS bit positions, matched by index with the registers above. OF, SF, PF and CF together
  // make 0x800 + 0x80 + 0x4 + 0x1 = 0x885.
  const std::uint32_t positions[] = {11, 7, 6, 4, 2, 0};
  for (int i = 0; i < 6; ++i) interpreted |= (reg(words[i]) & 1) << positions[i];
  EXPECT_EQ(interpreted, 0x885u);
  // 0x8D5 selects the six arithmetic flags, so other EFLAGS bits in the frame do not affect the
  // comparison.
  EXPECT_EQ(framed & 0x8D5, interpreted);
}

TEST_F(SignalDeliveryTest, WithoutRoomForAFrameTheCrashCatcherTakesOver) {
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> noRoom(FuseLinks::isSubjectRangeAccessibleUnlocked,
                                                                           &neverAccessible);
  install(SIGUSR1, HANDLER, 0);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(deliver(&info), RESOLVE_ERROR);
  // The context is restored before the catcher is called, and the catcher is told of signal 11,
  // SIGSEGV, not of the SIGUSR1 that could not be delivered.
  EXPECT_EQ(events, (std::vector<std::string>{"restore", "catch 11"}));
  EXPECT_EQ(reg(REG_ESP), ESP);
}

TEST_F(SignalDeliveryTest, WithoutRoomForAFrameAndNoCatcherTheProcessDiesOfSegv) {
  FU_OPT_CRASH_CATCH = false;
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> noRoom(FuseLinks::isSubjectRangeAccessibleUnlocked,
                                                                           &neverAccessible);
  install(SIGUSR1, HANDLER, 0);
  // With the catcher off, delivery ends the process, so it has to happen in a child. A death by
  // SIGSEGV is reported as 128 + 11 = 139.
  const int status = testsupport::statusOfChild([this] {
    siginfo_t info = faultInfo(SIGUSR1, SI_USER);
    deliver(&info);
  });
  EXPECT_EQ(status, 128 + SIGSEGV);
  EXPECT_TRUE(events.empty());
}

// Undoes a delivery made by the same code, so the frame writer and the frame reader are checked
// against each other. ESP, EBX and the resume address must all return to their values from before
// the signal.
TEST_F(SignalDeliveryTest, SigreturnTakesTheInterruptedStateBack) {
  const struct {
    const char* name;
    std::uint32_t flags;
    std::uint32_t popped;  // what the handler's return and the return code take off the stack
    bool rt;
    std::uint32_t restartKind;
  } rows[] = {
      {"sigreturn", 0, 8, false, 0},
      {"rt_sigreturn", SA_SIGINFO_FLAG, 4, true, 0},
      {"single-stepped sigreturn", 0, 8, false, PtraceStatus::SINGLE_STEP_RESTART},
  };
  for (const auto& row : rows) {
    events.clear();
    writeRegisterWord(context->registers, REG_ESP, ESP);
    // A recognisable value for the frame to save; the handler's part below zeroes the register, so
    // finding it again proves that it came from the frame.
    writeRegisterWord(context->registers, REG_EBX, 0x12345678);
    install(SIGUSR1, HANDLER, row.flags);
    siginfo_t info = faultInfo(SIGUSR1, SI_USER);
    ASSERT_EQ(deliver(&info), REQUIRE_RESTART) << row.name;
    // The handler runs, changes registers and returns through the return code.
    writeRegisterWord(context->registers, REG_EBX, 0);
    // The i386 numbers of rt_sigreturn and sigreturn, as the register would hold them on entry to
    // the call.
    writeRegisterWord(context->registers, REG_ORIG_EAX, row.rt ? 173 : 119);
    // Delivery left ESP at the start of the frame. The plain return has also dropped the signal
    // number, hence 8 bytes against 4.
    writeRegisterWord(context->registers, REG_ESP, reg(REG_ESP) + row.popped);
    delete context->ptraceStatus;
    // Put in place after the delivery, so the log contains just the stop that belongs to the
    // return.
    context->ptraceStatus = new ExitStopRecorder();
    context->ptraceStatus->restartKind = row.restartKind;
    const SubjectExecutionState back = row.rt ? Fuse::doRtSigreturn(context) : Fuse::doSigreturn(context);
    EXPECT_EQ(back.address, EIP) << row.name;
    EXPECT_EQ(reg(REG_ESP), ESP) << row.name;
    EXPECT_EQ(reg(REG_EBX), 0x12345678u) << row.name;
    // All ones means that no system call is in progress, so the resumed code's EAX is not mistaken
    // for a call result to restart.
    EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu) << row.name;
    std::vector<std::string> expected{"exit stop at " + std::to_string(EIP)};
    // The single-step trap follows the exit stop, and both report the interrupted address, so the
    // state is already back when either happens.
    if (row.restartKind == PtraceStatus::SINGLE_STEP_RESTART) expected.push_back("raise 5/2 at " + std::to_string(EIP));
    EXPECT_EQ(events, expected) << row.name;
  }
}

// Fails as the system call does, with -1 and errno set; EPERM is the 1 in the message expected
// below.
int refuseTkill(int, int) {
  errno = EPERM;
  return -1;
}

TEST_F(SignalDeliveryTest, ASegvThatCannotBeRaisedIsAnInternalError) {
  FU_OPT_CRASH_CATCH = false;
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> noRoom(FuseLinks::isSubjectRangeAccessibleUnlocked,
                                                                           &neverAccessible);
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill(UtilitiesLinks::tkillSystemCall, &refuseTkill);
  install(SIGUSR1, HANDLER, 0);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  // Exit code 1 with the message distinguishes this from the death by signal above: when the
  // SIGSEGV cannot be sent, the process must still end and not carry on without a frame.
  EXPECT_EXIT(deliver(&info), ::testing::ExitedWithCode(1), "Unable to raise SIGSEGV, errno 1\\.");
}

}  // namespace

}  // namespace signalDeliveryTest
