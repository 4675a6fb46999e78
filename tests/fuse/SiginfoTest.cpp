/*
 * Checks how signal information crosses between the host and the x86 subject, and how a host fault
 * becomes an x86 trap number and error code. Hand-built records go through putSiginfo and
 * getSiginfo and are compared word by word in the subject's little-endian layout. The trap-code
 * tests feed made-up contexts, and then real faults caught by a signal handler, to
 * getSubjectTrapCodeFromTarget. The last group looks at the facts beneath that step, read either
 * from the kernel's trap words or from the siginfo and the faulting instruction. Several globals
 * choose between these paths, so tests set them through guards or save and restore them.
 */
#include <setjmp.h>
#include <sys/mman.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"

using namespace faulttest;

namespace {

constexpr unsigned char CANARY = 0xa5;
// Four canary bytes read as one word: the expected value wherever putSiginfo must not write.
constexpr std::uint32_t UNTOUCHED = 0xa5a5a5a5;

// Builds the word byte by byte, so the result does not depend on the host's byte order. The top
// byte is cast before the shift because a value of 0x80 or more shifted by 24 would not fit in an
// int.
std::uint32_t littleEndianWord(const X86SigInfo& subject, unsigned offset) {
  const unsigned char* b = subject.bytes + offset;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
void setLittleEndianWord(X86SigInfo& subject, unsigned offset, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) subject.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Clears the whole record first, so union members a case does not set, and the padding, are zero.
// The errno of 3 is a marker that the tests look for at subject offset 4.
siginfo_t hostInfo(int signal, int code) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_errno = 3;
  info.si_code = code;
  return info;
}

// Sets the global for one scope and puts the old value back in the destructor, which also runs
// when an ASSERT leaves the test early.
class PreciseMechanism {
 public:
  explicit PreciseMechanism(bool active) : saved(preciseMechanismActive) { preciseMechanismActive = active; }
  ~PreciseMechanism() { preciseMechanismActive = saved; }

 private:
  bool saved;
};

TEST(PutSiginfoTest, UnionWordsFollowTheCodeThenTheSignal) {
  struct Case {
    const char* what;
    siginfo_t host;
    bool precise;
    std::uint32_t words[5];  // at 12, 16, 20, 24, 28
  };
  // Builds the record first and then lets the case fill in only the union members its layout uses.
  auto with = [](int signal, int code, auto fill) {
    siginfo_t info = hostInfo(signal, code);
    fill(info);
    return info;
  };
  // An address above 4 GB, 0x308049abc. The subject has to see only its low 32 bits, 0x08049abc.
  const std::uint64_t viewAddress = (3ull << 32) + 0x08049abc;
  // The code is looked at before the signal: SIGSEGV with SI_KERNEL gives pid and uid, but with
  // SEGV_MAPERR it gives an address. In the same way SIGUSR2 with a POLL code gives band and
  // descriptor. Words outside the chosen layout stay UNTOUCHED. Wide host values keep their low
  // half, so a band of 0x100000041 becomes 0x41.
  Case cases[] = {
      {"SI_USER",
       with(SIGUSR1, SI_USER, [](siginfo_t& s) { s.si_pid = 1234, s.si_uid = 1000; }),
       false,
       {1234, 1000, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SI_TKILL",
       with(SIGTERM, SI_TKILL, [](siginfo_t& s) { s.si_pid = 77, s.si_uid = 5; }),
       false,
       {77, 5, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SI_KERNEL",
       with(SIGSEGV, SI_KERNEL, [](siginfo_t& s) { s.si_pid = 0, s.si_uid = 0; }),
       false,
       {0, 0, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SI_QUEUE",
       with(SIGRTMIN + 2, SI_QUEUE,
            [](siginfo_t& s) { s.si_pid = 9, s.si_uid = 8, s.si_value.sival_int = 0x55667788; }),
       false,
       {9, 8, 0x55667788, UNTOUCHED, UNTOUCHED}},
      {"SI_TIMER",
       with(SIGALRM, SI_TIMER, [](siginfo_t& s) { s.si_timerid = 4, s.si_overrun = 2, s.si_value.sival_int = -1; }),
       false,
       {4, 2, 0xffffffff, UNTOUCHED, UNTOUCHED}},
      {"SI_SIGIO",
       with(SIGIO, SI_SIGIO, [](siginfo_t& s) { s.si_band = 0x100000041, s.si_fd = 7; }),
       false,
       {0x41, 7, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"POLL_IN of F_SETSIG",
       with(SIGIO, POLL_IN, [](siginfo_t& s) { s.si_band = 0x41, s.si_fd = 9; }),
       false,
       {0x41, 9, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"POLL_IN of a chosen signal",
       with(SIGUSR2, POLL_HUP, [](siginfo_t& s) { s.si_band = 0x10, s.si_fd = 3; }),
       false,
       {0x10, 3, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SIGSYS",
       with(SIGSYS, 1, [](siginfo_t& s) { s.si_call_addr = reinterpret_cast<void*>(0x8048123), s.si_syscall = 20; }),
       false,
       {0x8048123, 20, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"an unlisted kernel code",
       with(SIGWINCH, 9, [](siginfo_t& s) { s.si_pid = 1, s.si_uid = 2, s.si_status = 3; }),
       false,
       {1, 2, 3, UNTOUCHED, UNTOUCHED}},
      {"SIGSEGV of a view",
       with(SIGSEGV, SEGV_MAPERR, [&](siginfo_t& s) { s.si_addr = reinterpret_cast<void*>(viewAddress); }),
       false,
       {0x08049abc, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SIGBUS",
       with(SIGBUS, BUS_ADRERR, [](siginfo_t& s) { s.si_addr = reinterpret_cast<void*>(0x1000); }),
       false,
       {0x1000, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SIGFPE, classic",
       with(SIGFPE, FPE_INTDIV, [](siginfo_t& s) { s.si_addr = reinterpret_cast<void*>(0x2000); }),
       false,
       {0x2000, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SIGFPE, precise",
       with(SIGFPE, FPE_INTDIV, [](siginfo_t& s) { s.si_addr = reinterpret_cast<void*>(0x2000); }),
       true,
       {0x2000, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
      {"SIGCHLD",
       with(SIGCHLD, CLD_EXITED,
            [](siginfo_t& s) {
              // Both times have bits above the low 32 set, so the expected 5 and 6 show that the
              // upper half is cut off.
              s.si_pid = 300, s.si_uid = 1001, s.si_status = 42, s.si_utime = 0x100000005, s.si_stime = 0x200000006;
            }),
       false,
       {300, 1001, 42, 5, 6}},
      {"a real-time signal",
       with(40, 2, [](siginfo_t& s) { s.si_pid = 11, s.si_uid = 12, s.si_value.sival_int = 13; }),
       false,
       {12, 13, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
  };
  const unsigned offsets[] = {12, 16, 20, 24, 28};
  for (const Case& c : cases) {
    // Made anew for each row, so one row's setting is undone before the next begins.
    PreciseMechanism precise(c.precise);
    X86SigInfo subject;
    std::memset(subject.bytes, CANARY, sizeof subject.bytes);
    putSiginfo(&subject, &c.host);
    EXPECT_EQ(littleEndianWord(subject, 0), static_cast<std::uint32_t>(c.host.si_signo)) << c.what;
    EXPECT_EQ(littleEndianWord(subject, 4), 3u) << c.what;
    EXPECT_EQ(littleEndianWord(subject, 8), static_cast<std::uint32_t>(c.host.si_code)) << c.what;
    for (unsigned i = 0; i < 5; ++i)
      EXPECT_EQ(littleEndianWord(subject, offsets[i]), c.words[i]) << c.what << " +" << offsets[i];
    // Everything from offset 32 to the end of the 128 bytes must keep the canary. ASSERT stops at
    // the first stray byte instead of reporting each one.
    for (unsigned offset = 32; offset < 128; ++offset)
      ASSERT_EQ(subject.bytes[offset], CANARY) << c.what << " +" << offset;
  }
}

TEST(GetSiginfoTest, TheReverseTableAcceptsWhatTheSubjectMaySend) {
  // Lays out a subject record by hand. Bytes past the five union words keep the canary, so data
  // picked up from beyond them would show in the result.
  auto subjectInfo = [](int signal, int code, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3,
                        std::uint32_t w4 = 0, std::uint32_t w5 = 0) {
    X86SigInfo subject;
    std::memset(subject.bytes, CANARY, sizeof subject.bytes);
    setLittleEndianWord(subject, 0, static_cast<std::uint32_t>(signal));
    setLittleEndianWord(subject, 4, 0);
    setLittleEndianWord(subject, 8, static_cast<std::uint32_t>(code));
    setLittleEndianWord(subject, 12, w1);
    setLittleEndianWord(subject, 16, w2);
    setLittleEndianWord(subject, 20, w3);
    setLittleEndianWord(subject, 24, w4);
    setLittleEndianWord(subject, 28, w5);
    return subject;
  };
  siginfo_t host;

  // The third word is 99, but SI_USER carries only pid and uid. The value must read 0, so
  // getSiginfo may neither copy the 99 nor leave what the uninitialised host record held.
  X86SigInfo user = subjectInfo(SIGUSR1, SI_USER, 1234, 1000, 99);
  getSiginfo(&host, &user);
  EXPECT_EQ(host.si_signo, SIGUSR1);
  EXPECT_EQ(host.si_code, SI_USER);
  EXPECT_EQ(host.si_pid, 1234);
  EXPECT_EQ(host.si_uid, 1000u);
  EXPECT_EQ(host.si_value.sival_int, 0) << "two words only";

  // These codes take three words whatever their own layout is called: the first two are read back
  // through pid and uid, the third through the value. The int{} casts give the list a single
  // element type.
  for (int code : {int{SI_QUEUE}, int{SI_TIMER}, int{SI_KERNEL}, int{SI_ASYNCIO}, int{SI_MESGQ}}) {
    X86SigInfo queued = subjectInfo(40, code, 5, 6, 0x12345678);
    getSiginfo(&host, &queued);
    EXPECT_EQ(host.si_code, code);
    EXPECT_EQ(host.si_pid, 5) << code;
    EXPECT_EQ(host.si_uid, 6u) << code;
    EXPECT_EQ(host.si_value.sival_int, 0x12345678) << code;
  }
  // The band is signed: 0xfffffff1 must widen to -15, not to 4294967281. For SIGIO the code -60 is
  // read in the same layout as SI_SIGIO.
  for (int code : {static_cast<int>(SI_SIGIO), -60}) {
    X86SigInfo io = subjectInfo(SIGIO, code, 0xfffffff1, 8, 0);
    getSiginfo(&host, &io);
    EXPECT_EQ(host.si_band, -15) << code;
    EXPECT_EQ(host.si_fd, 8) << code;
  }

  X86SigInfo child = subjectInfo(SIGCHLD, CLD_EXITED, 300, 1001, 42, 0x80000005, 6);
  getSiginfo(&host, &child);
  EXPECT_EQ(host.si_pid, 300);
  EXPECT_EQ(host.si_status, 42);
  // Here the word is widened with zeros, unlike the band above: 0x80000005 has its top bit set and
  // must stay positive.
  EXPECT_EQ(host.si_utime, 0x80000005) << "widened to 64 bits";
  EXPECT_EQ(host.si_stime, 6);

  X86SigInfo fault = subjectInfo(SIGSEGV, SEGV_ACCERR, 0x8049000, 0, 0);
  getSiginfo(&host, &fault);
  EXPECT_EQ(addressOf(host), 0x8049000u);

  // What putSiginfo writes comes back.
  siginfo_t sent = hostInfo(SIGRTMIN + 1, SI_QUEUE);
  sent.si_pid = 17, sent.si_uid = 18, sent.si_value.sival_int = 19;
  X86SigInfo converted;
  putSiginfo(&converted, &sent);
  getSiginfo(&host, &converted);
  // On a 64-bit host the first 32 bytes hold signal, errno, code, padding, pid, uid and the 8-byte
  // value. A byte comparison therefore also needs the padding and the unused half of the value to
  // come back as zero, as hostInfo left them.
  EXPECT_EQ(std::memcmp(&host, &sent, 32), 0);
}

// ------------------------------------------------------------------------- trap codes

struct TrapCode {
  int trap, error;
};

// Starts both numbers at -1, which the tests never expect as a written result, so an untouched
// output differs from a reported 0.
TrapCode trapCodeOf(const siginfo_t& info, const ExceptionState* state) {
  TrapCode code{-1, -1};
  getSubjectTrapCodeFromTarget(&info, state, &code.trap, &code.error);
  return code;
}

TEST(TrapCodeTest, SignalsWithoutAPageFaultGiveZero) {
  TrustedFaultWords trusted(true);
  SyntheticContext context(&faultWords[STW]);
  // The context describes a store fault on purpose. If these words were used for the signals
  // below, the trap would be 14, so the zeros prove that signal and code are checked first.
  context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = HOST_DATA_STORAGE_INTERRUPT;
  context.state.uc_mcontext.gp_regs[HOST_DSISR_REGISTER] = HOST_DSISR_STORE;
  struct Case {
    int signal, code;
  } cases[] = {
      {SIGSEGV, SI_USER}, {SIGSEGV, SI_TKILL},   {SIGSEGV, SI_KERNEL},  {SIGSEGV, -60},       {SIGBUS, SI_QUEUE},
      {SIGALRM, 1},       {SIGCHLD, CLD_EXITED}, {SIGUSR1, 3},          {SIGUSR2, 3},         {SIGVTALRM, 3},
      {SIGWINCH, 3},      {SIGFPE, FPE_INTDIV},  {SIGTRAP, TRAP_TRACE}, {SIGILL, ILL_ILLOPC}, {40, 2},
  };
  for (const Case& c : cases) {
    TrapCode code = trapCodeOf(faultInfo(c.signal, c.code, 0x1000), &context.state);
    EXPECT_EQ(code.trap, 0) << c.signal << "/" << c.code;
    EXPECT_EQ(code.error, 0) << c.signal << "/" << c.code;
  }
  // Without a host state the function returns before writing, so both numbers keep their -1.
  TrapCode untouched = trapCodeOf(faultInfo(SIGSEGV, SEGV_MAPERR, 0x1000), nullptr);
  EXPECT_EQ(untouched.trap, -1) << "no host state";
}

// Trap 14 is the x86 page fault, and its error code is a sum of bits: 4 for user mode, 2 for a
// write, 1 for a protection violation. A store with SEGV_ACCERR gives 4 + 2 + 1 = 7, a load from
// an unmapped page 4, and a store to one 6. An interrupt kind that is not listed gives 0 for both.
TEST(TrapCodeTest, TheKernelsWordsGiveTheErrorBits) {
  TrustedFaultWords trusted(true);
  struct Case {
    int signal, code;
    std::uint64_t kind, dsisr;
    int trap, error;
  } cases[] = {
      {SIGSEGV, SEGV_ACCERR, 0x300, HOST_DSISR_STORE, 14, 7},
      {SIGSEGV, SEGV_MAPERR, 0x300, 0, 14, 4},
      {SIGSEGV, SEGV_MAPERR, 0x300, HOST_DSISR_STORE, 14, 6},
      {SIGBUS, BUS_ADRALN, 0x300, 0, 14, 4},
      {SIGSEGV, SEGV_MAPERR, 0x600, 0, 0, 0},  // an unlisted interrupt kind
  };
  for (const Case& c : cases) {
    SyntheticContext context(0x1234);
    context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = c.kind;
    context.state.uc_mcontext.gp_regs[HOST_DSISR_REGISTER] = c.dsisr;
    TrapCode code = trapCodeOf(faultInfo(c.signal, c.code, 0x1000), &context.state);
    EXPECT_EQ(code.trap, c.trap) << std::hex << c.kind;
    EXPECT_EQ(code.error, c.error) << std::hex << c.kind << " " << c.dsisr;
  }
}

TEST(TrapCodeDeathTest, AFaultAtTheInstructionsOwnAddressIsAnInternalError) {
  // With the kernel's words not trusted, the kind of fault is derived, and a fault address equal
  // to NIP counts as an instruction fetch. That ends the process with status 1, so the call runs
  // in the child of a death test.
  TrustedFaultWords derived(false);
  SyntheticContext context(0x3e000000);
  EXPECT_EXIT(trapCodeOf(faultInfo(SIGSEGV, SEGV_MAPERR, 0x3e000000), &context.state), ::testing::ExitedWithCode(1),
              "ISI exception at address 0x3e000000\\.");
}

// Real faults, caught with their host context and read through the fault facts.
sigjmp_buf faultReturn;
siginfo_t caughtInfo;
ExceptionState caughtState;

// Copies both records before jumping, because they live in the signal frame that the jump
// abandons. Returning normally would run the faulting instruction again and fault without end.
void catchFault(int, siginfo_t* info, void* context) {
  caughtInfo = *info;
  std::memcpy(&caughtState, context, sizeof caughtState);
  siglongjmp(faultReturn, 1);
}

class RealFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the probe, which may change the global that TearDown restores.
    normaliserWas = faultCodeNormaliserActive;
    probeFaultCodeNormaliser();
  }
  void TearDown() override { faultCodeNormaliserActive = normaliserWas; }
  // The trap code of an access to `address`, after the host action's normalisation.
  TrapCode faultOf(std::uint64_t address, bool store) {
    // The 1 saves the signal mask, and siglongjmp restores it. Otherwise SIGSEGV could stay
    // blocked after the first fault, and the next one would kill the process. The first return is
    // 0 and runs the access; the jump from catchFault returns 1 and skips to the code below.
    if (sigsetjmp(faultReturn, 1) == 0) {
      // volatile keeps the compiler from dropping the load, whose result is not used.
      volatile int* word = reinterpret_cast<volatile int*>(address);
      if (store) {
        *word = 1;
      } else {
        (void)*word;
      }
      ADD_FAILURE() << "no fault at " << std::hex << address;
      return TrapCode{-1, -1};
    }
    normaliseFaultCode(&caughtInfo);
    EXPECT_EQ(addressOf(caughtInfo), address);
    return trapCodeOf(caughtInfo, &caughtState);
  }
  bool normaliserWas = false;
  // The probe runs while the fixture is constructed, and members are initialised in order of
  // declaration, so its answer is settled before `action` takes catchFault and before SetUp.
  TrustedFaultWords words{probeHostFaultWords()};
  InstalledFaultAction action{&catchFault};
};

TEST_F(RealFaultTest, AStoreToAReadOnlyPageAndAccessesOfAnUnmappedOne) {
  // The second address lies 0x100000 above the first, well past the 0x10000 bytes mapped there, so
  // it is not part of the read-only mapping.
  constexpr std::uint64_t READ_ONLY = 0x3d000000, UNMAPPED = 0x3d100000;
  FixedMapping readOnly(READ_ONLY, 0x10000, PROT_READ);
  ASSERT_TRUE(readOnly.mapped);
  SubjectPages pages;
  pages.hold(READ_ONLY, 0, false);
  // The page is present but not writable, hence the protection bit: 4 + 2 + 1 = 7. The same store
  // to the unmapped page below lacks that bit and gives 6.
  TrapCode store = faultOf(READ_ONLY + 8, true);
  EXPECT_EQ(store.trap, 14);
  EXPECT_EQ(store.error, 7);
  TrapCode load = faultOf(UNMAPPED + 8, false);
  EXPECT_EQ(load.trap, 14);
  EXPECT_EQ(load.error, 4);
  TrapCode unmappedStore = faultOf(UNMAPPED + 8, true);
  EXPECT_EQ(unmappedStore.trap, 14);
  EXPECT_EQ(unmappedStore.error, 6);
}

// ------------------------------------------------------------------------- fault facts

TEST(HostFaultFactsTest, TheEmulatorsWordsAreNotTrustedHere) {
  // The probe also settles the global, so the old value is put back for the tests that follow.
  bool saved = hostFaultWordsTrusted;
  EXPECT_FALSE(probeHostFaultWords());  // the emulator leaves garbage in the trap word and DSISR
  hostFaultWordsTrusted = saved;
}

// Not an index into faultWords: code that uses a case's word has to test for this value before
// indexing.
constexpr FaultWord UNREADABLE = static_cast<FaultWord>(-1);  // NIP on an unmapped page

// With untrusted words the facts rest on signal, code, fault address and the instruction at NIP.
// An address equal to NIP, or an instruction that cannot be read, means a fetch. A readable load
// or store means a data access, and only a store sets the flag. An instruction without a described
// access, a code sent by a process or another signal gives kind 0.
TEST(HostFaultFactsTest, DerivedFactsComeFromTheSiginfoAndTheInstruction) {
  TrustedFaultWords derived(false);
  struct Case {
    const char* what;
    int signal, code;
    FaultWord word;
    bool addressAtNip;
    std::uint32_t kind;
    bool store;
  } cases[] = {
      {"a store", SIGSEGV, SEGV_MAPERR, STW, false, HOST_DATA_STORAGE_INTERRUPT, true},
      {"a load", SIGSEGV, SEGV_ACCERR, LHA, false, HOST_DATA_STORAGE_INTERRUPT, false},
      {"an alignment fault", SIGBUS, BUS_ADRALN, STFD, false, HOST_DATA_STORAGE_INTERRUPT, true},
      {"at NIP", SIGSEGV, SEGV_MAPERR, STW, true, HOST_INSTRUCTION_STORAGE_INTERRUPT, false},
      {"no access", SIGSEGV, SEGV_MAPERR, ADD, false, 0, false},
      {"a fetch reported without its address", SIGSEGV, SEGV_MAPERR, UNREADABLE, false,
       HOST_INSTRUCTION_STORAGE_INTERRUPT, false},
      {"an undescribed access", SIGSEGV, SEGV_MAPERR, LVEBX, false, 0, false},
      {"sent by a process", SIGSEGV, SI_USER, STW, false, 0, false},
      {"another signal", SIGILL, ILL_ILLOPC, STW, false, 0, false},
  };
  for (const Case& c : cases) {
    SyntheticContext context(c.word == UNREADABLE ? std::uint64_t{0x3e400000}
                                                  : reinterpret_cast<std::uint64_t>(&faultWords[c.word]));
    context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = 0x100d7e00;  // garbage, as measured
    // Claims a store in every row, so each row that expects store to be false also shows that this
    // word is ignored.
    context.state.uc_mcontext.gp_regs[HOST_DSISR_REGISTER] = HOST_DSISR_STORE;
    // Three choices for the address: NIP itself, zero for a fetch whose address was not reported,
    // or a data address that differs from NIP.
    siginfo_t info = faultInfo(c.signal, c.code,
                               c.addressAtNip         ? context.state.getNip()
                               : c.word == UNREADABLE ? 0
                                                      : 0x3e000000);
    HostFaultFacts facts = hostFaultFactsOf(&info, &context.state);
    EXPECT_EQ(facts.interruptKind, c.kind) << c.what;
    EXPECT_EQ(facts.store, c.store) << c.what;
    // False even for the BUS_ADRALN row, which is reported as a data storage fault.
    EXPECT_FALSE(facts.alignment) << c.what;
  }
}

TEST(HostFaultFactsTest, WordsAreReadOnlyWhereTheyCanBe) {
  std::uint32_t word = 0;
  EXPECT_TRUE(readHostWord(reinterpret_cast<std::uint64_t>(&faultWords[STW]), &word));
  EXPECT_EQ(word, faultWords[STW]);
  // A failed read must leave the output alone, so the 7 has to survive both calls. errno must stay
  // 0 as well, so a caller does not see a trace of the attempt.
  word = 7;
  errno = 0;
  EXPECT_FALSE(readHostWord(0x3e400000, &word));
  EXPECT_FALSE(readHostWord(0, &word));
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(errno, 0);
}

TEST(HostFaultFactsTest, TrustedWordsAreReadAsTheKernelLeftThem) {
  TrustedFaultWords trusted(true);
  SyntheticContext context(0x1234);
  // The same SIGBUS record serves both halves of the test. Only the register words change between
  // them, so the change from alignment to store must come from those words and not from the
  // siginfo.
  siginfo_t info = faultInfo(SIGBUS, BUS_ADRALN, 0x1000);
  context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = HOST_ALIGNMENT_INTERRUPT;
  HostFaultFacts facts = hostFaultFactsOf(&info, &context.state);
  EXPECT_EQ(facts.interruptKind, HOST_ALIGNMENT_INTERRUPT);
  EXPECT_TRUE(facts.alignment);
  EXPECT_FALSE(facts.store);
  context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = HOST_DATA_STORAGE_INTERRUPT;
  context.state.uc_mcontext.gp_regs[HOST_DSISR_REGISTER] = HOST_DSISR_STORE;
  facts = hostFaultFactsOf(&info, &context.state);
  EXPECT_TRUE(facts.store);
  EXPECT_FALSE(facts.alignment);
}

}  // namespace
