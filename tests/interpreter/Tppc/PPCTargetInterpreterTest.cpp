/*
 * Tests the interpreter around its instructions: access checks, the fetch and step cycle, words
 * that end the process, system calls, selected instructions and creation inside a signal action.
 * Most cases fill a TargetImage and call runOne, whose result is 0 when completed, 2 for an
 * unmapped page and 3 for a missing right. Others drive a PPCTargetInterpreter directly with
 * prepare and step, or call checkAccess behind a _setjmp. The page map, hostHasAltivec and the
 * system call link are global state that a test has to put back.
 */
#include <linux/prctl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "TargetImage.h"
#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/PageMap.h"

// Allocations of this program, counted (the interpreter made inside a signal action must
// not allocate).
namespace {
// Volatile because a signal handler reads it too, so its value may not be cached across raise.
volatile unsigned long allocations = 0;
}
// Replaces the allocator for the whole test program. A request for 0 bytes becomes 1, since
// malloc(0) may return null, which would be taken for a failure here.
void* operator new(std::size_t size) {
  allocations = allocations + 1;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms of delete have to be replaced along with new, because the memory comes from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using ppctest::TargetImage;
using ppctest::runOne;

// Subject page map entries for one scope.
class SubjectPages {
 public:
  // The maps have to exist before set writes into them.
  SubjectPages() { ensurePageMaps(); }
  // Resets the whole maps, not just the pages set here, so the next case starts with all pages
  // unmapped.
  ~SubjectPages() { resetPageMapsForTesting(); }
  // Takes an address, not a page number. A page with neither right still counts as mapped, so it
  // is refused with 3 where a page without an entry gives 2.
  void set(std::uint32_t page, bool read, bool write) {
    subjectPageMap[page >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, read, write, false, false);
  }
};

TEST(PPCTargetInterpreterCheckAccess, RefusesUnmappedPagesAndMissingRightsAtTheFirstAndLastByte) {
  enum Page { UNMAPPED, NO_RIGHTS, READ_ONLY, READ_WRITE };
  // Eight bytes from 0x10000FFC end at 0x10001003, so the last four lie on the second page.
  // Clearing the top four bits turns 0xF000000010000FFC into the same address, which must then be
  // refused alike, while 0x110000FFC stays above 4 GiB and passes although both pages are
  // unmapped.
  struct Case {
    const char* name;
    std::uint64_t address, size;
    bool write;
    Page first, second;  // pages 0x10000000 and 0x10001000
    std::uint32_t result;
  } cases[] = {
      {"both readable", 0x10000FFC, 8, false, READ_ONLY, READ_ONLY, 0},
      {"last four bytes on an unmapped page", 0x10000FFC, 8, false, READ_ONLY, UNMAPPED, 2},
      {"last four bytes on a page without read", 0x10000FFC, 8, false, READ_ONLY, NO_RIGHTS, 3},
      {"a write ending on a read-only page", 0x10000FFC, 8, true, READ_WRITE, READ_ONLY, 3},
      {"a write on writable pages", 0x10000FFC, 8, true, READ_WRITE, READ_WRITE, 0},
      {"first page unmapped", 0x10000FF8, 8, false, UNMAPPED, READ_ONLY, 2},
      {"top four bits cleared first", 0xF000000010000FFCull, 8, false, READ_ONLY, UNMAPPED, 2},
      {"above 4 GiB after the clearing: not examined", 0x0000000110000FFCull, 8, true, UNMAPPED, UNMAPPED, 0},
      {"unmapped within one page", 0x10001000, 4, false, READ_ONLY, UNMAPPED, 2},
  };
  for (const Case& c : cases) {
    SubjectPages pages;
    const Page both[] = {c.first, c.second};
    for (unsigned i = 0; i < 2; ++i) {
      // An UNMAPPED page gets no entry at all, which is what sets it apart from NO_RIGHTS.
      if (both[i] != UNMAPPED) pages.set(0x10000000u + 0x1000u * i, both[i] != NO_RIGHTS, both[i] == READ_WRITE);
    }
    PPCTargetInterpreter engine;
    // Set by hand, since checkAccess is called here without prepare or a run, and an allowed
    // access leaves the field as it is.
    engine.result = 0;
    // A refused check does not return but jumps to recoveryPoint with the result set. The _setjmp
    // must therefore be made in this frame, which is still active during the call.
    if (_setjmp(engine.recoveryPoint) == 0) engine.checkAccess(c.address, c.size, c.write);
    EXPECT_EQ(engine.result, c.result) << c.name;
  }
}

TEST(PPCTargetInterpreterCheckAccess, AnAccessRunningPastFourGibibytesIsUnmapped) {
  SubjectPages pages;
  // Eight bytes from 0xFFFFFFFC end past 2^32. Cut to 32 bits, the end would fall on page 0, and
  // as that page is mapped as well, a wrapped check would wrongly allow the access.
  pages.set(0xFFFFF000u, true, true);
  pages.set(0, true, true);  // where the last page would wrap to
  PPCTargetInterpreter engine;
  engine.result = 0;
  if (_setjmp(engine.recoveryPoint) == 0) engine.checkAccess(0xFFFFFFFCu, 8, false);
  EXPECT_EQ(engine.result, 2u);
}

// The upper word of the FPSCR slot is the marker here: a completed instruction clears it, as the
// next test shows, so finding it intact means that the slot was not written back.
TEST(PPCTargetInterpreterCycle, ARefusedAccessLeavesNipAndTheFpscrSlot) {
  SubjectPages pages;
  TargetImage image;
  image.setWord(ppcDcbz(0, 5));
  image.gpr(5) = 0x20000040;  // unmapped for the subject
  image.setFpscr(0x1234567800000008ull);
  EXPECT_EQ(runOne(image), 2u);
  EXPECT_EQ(image.state.getNip(), image.codeAddress());
  EXPECT_EQ(image.fpscr(), 0x1234567800000008ull);
  // Now mapped but read-only. dcbz writes, so the same instruction is refused with 3 instead of 2.
  pages.set(0x20000000, true, false);
  EXPECT_EQ(runOne(image), 3u);
  EXPECT_EQ(image.state.getNip(), image.codeAddress());
}

// sync itself has nothing to do with the FPSCR, so the cleared upper word comes from the cycle
// around the instruction.
TEST(PPCTargetInterpreterCycle, ANewInterpretersResultIsZeroAndTheFpscrSlotsUpperWordIsCleared) {
  TargetInterpreter* fresh = createPPCTargetInterpreter();
  EXPECT_EQ(fresh->getResult(), 0u);
  delete fresh;
  TargetImage image;
  image.setWord(ppcSync());
  image.setFpscr(0xFFFFFFFF00000001ull);  // round toward zero, the upper word set
  EXPECT_EQ(runOne(image), 0u);
  EXPECT_EQ(image.fpscr(), 1u);
  EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4);
}

TEST(PPCTargetInterpreterCycle, AContextWithoutAVectorAreaSkipsTheVscr) {
  // With this flag set and no vector area in the context, the run must notice the null pointer
  // before it goes for the VSCR.
  hostHasAltivec = true;
  TargetImage image;
  image.state.uc_mcontext.v_regs = nullptr;
  image.setWord(ppcPopcntb(3, 4));
  // popcntb counts per byte: 0x03 has two bits set, hence 0x0200.
  image.gpr(4) = 0x0300;
  EXPECT_EQ(runOne(image), 0u);
  EXPECT_EQ(image.gpr(3), 0x0200u);
  // The flag is global. The checks above are EXPECTs, which do not leave the test, so this line is
  // reached even when one fails.
  hostHasAltivec = false;
}

// The first two words complete and the third is refused, so NIP ends at the third, code + 8, and
// r3 keeps the popcntb result.
TEST(PPCTargetInterpreterCycle, RunningUntilExitStopsAtTheFirstInstructionThatDoesNotComplete) {
  SubjectPages pages;
  TargetImage image;
  image.code[0] = ppcSync();
  image.code[1] = ppcPopcntb(3, 4);
  image.code[2] = ppcDcbz(0, 5);  // an unmapped subject page
  image.gpr(4) = 0x0101;
  image.gpr(5) = 0x20000000;
  TargetInterpreter* interpreter = createPPCTargetInterpreter();
  interpreter->runUntilExit(nullptr, &image.state);
  EXPECT_EQ(interpreter->getResult(), 2u);
  delete interpreter;
  EXPECT_EQ(image.state.getNip(), image.codeAddress() + 8);
  EXPECT_EQ(image.gpr(3), 0x0101u);
}

TEST(PPCTargetInterpreterCycle, ALittleEndianThreadsWordIsFetchedReversed) {
  TargetImage image;
  image.setWord(__builtin_bswap32(ppcPopcntb(3, 4)));
  // The lowest MSR bit makes the thread little-endian.
  image.msr() = 1;
  image.gpr(4) = 0xFF00FF0001020304ull;
  EXPECT_EQ(runOne(image), 0u);
  EXPECT_EQ(image.gpr(3), 0x0800080001010201ull);
  EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4);
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
// The message is a regular expression, which is why its parentheses are escaped.
TEST(PPCTargetInterpreterDeathTest, ThoseBytesInBigEndianOrderAreNoInstruction) {
  TargetImage image;
  image.setWord(__builtin_bswap32(ppcPopcntb(3, 4)));  // primary opcode 61
  EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1),
              "void PPCTargetInterpreter::decodeUnimplemented\\(PPCTargetInterpreterInstruction\\): "
              "unimplemented decode function for opcode 61\n");
}

// The row of a mnemonic: its fixed bits (operands 0).
std::uint32_t wordOf(const char* mnemonic) {
  // Returns the first row with that mnemonic. An unknown name is reported as a failure, but the
  // caller goes on with word 0.
  for (const PowerPCEncoding& row : powerPCEncodings) {
    if (std::string(row.mnemonic) == mnemonic) return row.opcode;
  }
  ADD_FAILURE() << "no row " << mnemonic;
  return 0;
}

TEST(PPCTargetInterpreterDeathTest, UnimplementedInstructionsEndWithTheirOpcode) {
  const std::string prefix =
      "void PPCTargetInterpreter::decodeUnimplemented\\(PPCTargetInterpreterInstruction\\): "
      "unimplemented decode function for opcode ";
  // The message names the primary opcode; for opcode 31 the extended one follows, so rfi prints a
  // plain 19 and eieio prints 31 ext 854.
  struct Case {
    std::uint32_t word;
    const char* message;
  } cases[] = {{0, "0\n"}, {wordOf("eieio"), "31 ext 854\n"}, {wordOf("twi"), "3\n"}, {wordOf("rfi"), "19\n"},
               {wordOf("tdi"), "2\n"}};
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1), prefix + c.message) << c.word;
  }
  // The rest of the forwarded instructions of table 31.
  for (const char* name : {"tw", "td", "mfmsr", "mtmsr", "mtsr", "mtsrin", "mfsr", "mfsrin", "tlbie", "tlbia",
                           "tlbsync", "dcbi", "eciwx", "ecowx", "dcba", "lswi", "lswx", "stswi", "stswx"}) {
    // The expected extended opcode is worked out from the word itself, as the ten bits above the
    // lowest one.
    TargetImage image;
    image.setWord(wordOf(name));
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1),
                prefix + "31 ext " + std::to_string((wordOf(name) >> 1) & 0x3FF) + "\n")
        << name;
  }
  PPCTargetInterpreter engine;
  // Called directly, without prepare or an image: the message has to come out without any state
  // set up.
  EXPECT_EXIT(engine.decodeIllegal(0), ::testing::ExitedWithCode(1),
              "void PPCTargetInterpreter::decodeIllegal\\(PPCTargetInterpreterInstruction\\): SIGILL\n");
}

// The numbers accepted are 1, 8, 9 and 256. Of those tried here, 257 lies just above VRSAVE, and
// 268 is the time base, which mftb reads but mfspr must refuse.
TEST(PPCTargetInterpreterDeathTest, SpecialRegistersOtherThanXerLrCtrAndVrsaveAreIllegal) {
  struct Case {
    std::uint32_t word;
    const char* message;
  } cases[] = {
      {ppcMfspr(3, 268), "void PPCTargetInterpreter::decodeMfspr\\(PPCTargetInterpreterInstruction\\): SIGILL\n"},
      {ppcMtspr(268, 3), "void PPCTargetInterpreter::decodeMtspr\\(PPCTargetInterpreterInstruction\\): SIGILL\n"},
      {ppcMfspr(3, 0), "void PPCTargetInterpreter::decodeMfspr\\(PPCTargetInterpreterInstruction\\): SIGILL\n"},
      {ppcMtspr(257, 3), "void PPCTargetInterpreter::decodeMtspr\\(PPCTargetInterpreterInstruction\\): SIGILL\n"},
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1), c.message) << std::hex << c.word;
  }
}

// VRSAVE is kept in the context's vector area, so without one there is no place to read or write
// it.
TEST(PPCTargetInterpreterDeathTest, VrsaveWithoutAVectorAreaNamesTheWord) {
  for (std::uint32_t word : {ppcMfspr(3, 256), ppcMtspr(256, 3)}) {
    TargetImage image;
    image.setWord(word);
    image.state.uc_mcontext.v_regs = nullptr;
    char message[128];
    std::snprintf(message, sizeof message, "no vector area for VRSAVE, instruction 0x%08x\n", word);
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1), message);
  }
}

// The system calls the interpreter issues, recorded instead of made.
unsigned issuedCalls = 0;
// Reports success with value 0 without entering the kernel, so a test can count the calls that
// would have been made.
HostSystemCallResult recordCall(std::uint64_t, const std::uint64_t*) {
  ++issuedCalls;
  return HostSystemCallResult{0, 0};
}

// The calls really go to the kernel. A failure is reported the Linux PowerPC way: SO set and the
// positive error number in r3, so close(-1) gives EBADF and not -1.
TEST(PPCTargetInterpreterSystemCall, ACallGivesTheKernelsAnswerInR3AndFieldZero) {
  struct Case {
    const char* what;
    std::uint64_t number, r3, expectedR3;
    std::uint64_t expectedSo;
  } cases[] = {
      {"getpid", SYS_getpid, 0, static_cast<std::uint64_t>(getpid()), 0},
      {"close(-1)", SYS_close, ~0ull, EBADF, 1},  // SO: the call failed
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(ppcSc());
    image.gpr(0) = c.number;
    image.gpr(3) = c.r3;
    image.gpr(4) = 0x4444;
    // Field 0 starts with all its bits set, so a successful call has to clear SO; the other seven
    // fields must come back unchanged.
    image.cr() = 0xF2345678;
    EXPECT_EQ(runOne(image), 0u) << c.what;
    EXPECT_EQ(image.gpr(3), c.expectedR3) << c.what;
    EXPECT_EQ((image.cr() >> 28) & 1, c.expectedSo) << c.what;  // SO of field 0: whether the call failed
    EXPECT_EQ(image.cr() & 0xFFFFFFFF0FFFFFFFull, 0x02345678u) << c.what;
    EXPECT_EQ(image.gpr(4), 0x4444u) << c.what;
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4) << c.what;
  }
}

TEST(PPCTargetInterpreterSystemCall, ByteOrderCallsAreCarriedOutOnTheImage) {
  ScopedLink<decltype(UtilitiesLinks::targetSystemCall)> recorder(UtilitiesLinks::targetSystemCall, &recordCall);
  issuedCalls = 0;
  // mode is the argument of prctl, msr the order the thread starts in, and little the order
  // expected afterwards.
  struct Case {
    const char* what;
    std::uint64_t mode, msr;
    bool little;
  } cases[] = {
      {"PR_ENDIAN_LITTLE", PR_ENDIAN_LITTLE, 0, true},
      {"PR_ENDIAN_PPC_LITTLE", PR_ENDIAN_PPC_LITTLE, 1, false},
      {"PR_ENDIAN_BIG", PR_ENDIAN_BIG, 1, false},
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord((c.msr & 1) != 0 ? __builtin_bswap32(ppcSc()) : ppcSc());  // fetched in the image's order
    image.gpr(0) = 171;  // prctl
    image.gpr(3) = PR_SET_ENDIAN;
    image.gpr(4) = c.mode;
    image.gpr(5) = 0x12;
    // The top MSR bit is set to show that a switch changes the lowest bit and keeps the rest.
    image.msr() = c.msr | 0x8000000000000000ull;
    image.cr() = 0x12345678;
    // Driven by hand, since the test looks at the engine's own littleEndian as well as at the
    // image. prepare ties the engine to the state and must come before step.
    PPCTargetInterpreter engine;
    engine.prepare(nullptr, &image.state);
    engine.step();
    EXPECT_EQ(engine.littleEndian, c.little) << c.what;
    EXPECT_EQ(image.msr(), (c.little ? 1u : 0u) | 0x8000000000000000ull) << c.what;
    EXPECT_EQ(image.gpr(3), std::uint64_t{PR_SET_ENDIAN}) << c.what;  // neither r3 nor CR0 is written
    EXPECT_EQ(image.cr(), 0x12345678u) << c.what;
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4) << c.what;
  }
  // The fast switch twice: the second word is fetched in the order the first switched to.
  TargetImage image;
  image.code[0] = ppcSc();
  // Stored reversed, because the first call has switched the thread to little-endian by the time
  // this word is fetched; it then switches back.
  image.code[1] = __builtin_bswap32(ppcSc());
  image.gpr(0) = 0x1ebe;
  image.cr() = 0x12345678;
  PPCTargetInterpreter engine;
  engine.prepare(nullptr, &image.state);
  engine.step();
  EXPECT_TRUE(engine.littleEndian);
  EXPECT_EQ(image.msr(), 1u);
  engine.step();
  EXPECT_FALSE(engine.littleEndian);
  EXPECT_EQ(image.msr(), 0u);
  EXPECT_EQ(image.cr(), 0x12345678u);
  EXPECT_EQ(image.state.getNip(), image.codeAddress() + 8);
  // None of the four switched images has gone through the link.
  EXPECT_EQ(issuedCalls, 0u);
  // prctl with another first argument goes to the kernel.
  TargetImage other;
  other.setWord(ppcSc());
  other.gpr(0) = 171;
  // The call number is the same 171, so the decision has to look at r3 too.
  other.gpr(3) = PR_GET_ENDIAN;
  EXPECT_EQ(runOne(other), 0u);
  EXPECT_EQ(issuedCalls, 1u);
}

// The absolute forms at targets no native run here can reach (a negative field, and bca's
// field, whose reach lies below the lowest address a process may map; the executed oracle
// runs ba and bla into its low landing area): the field alone, sign-extended, is the target.
TEST(PPCTargetInterpreterInstructions, AnAbsoluteBranchGoesToItsSignExtendedField) {
  // The bit value 2 in the words is AA, which makes the field the target instead of an offset from
  // NIP. -0x2000000 and 0x1FFFFFC are the ends of the 26-bit signed range. BO 20 branches whatever
  // CR and CTR hold.
  struct Case {
    std::uint32_t word;
    std::uint64_t target;
    bool linked;
  } cases[] = {
      {ppcB(-0x100) | 2, 0xFFFFFFFFFFFFFF00ull, false},
      {ppcBl(-0x2000000) | 2, 0xFFFFFFFFFE000000ull, true},
      {ppcB(0x1FFFFFC) | 2, 0x1FFFFFCull, false},
      {ppcBc(20, 0, -8) | 2, 0xFFFFFFFFFFFFFFF8ull, false},
      {ppcBcl(20, 0, 0x7FFC) | 2, 0x7FFCull, true},
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    // Slot 36 is the link register. The preset 0x1234 must survive the forms without a link and be
    // replaced by the next address in the others.
    image.state.uc_mcontext.gp_regs[36] = 0x1234;
    EXPECT_EQ(runOne(image), 0u) << std::hex << c.word;
    EXPECT_EQ(image.state.getNip(), c.target) << std::hex << c.word;
    EXPECT_EQ(image.state.uc_mcontext.gp_regs[36], c.linked ? image.codeAddress() + 4 : 0x1234u) << std::hex << c.word;
  }
}

// bcctr with BO & 4 clear, an invalid form that translated code never holds: CTR is neither
// counted nor tested (qemu's processor counts it down; the architecture leaves the form
// undefined).
TEST(PPCTargetInterpreterInstructions, BranchToCountWithoutTheNoCountBitLeavesCtrAlone) {
  // BO 0 branches when the CR bit is clear, and BI 3 picks 0x10000000.
  for (std::uint64_t cr : {0ull, 0x10000000ull}) {  // CR bit 3 clear (taken) and set (not)
    TargetImage image;
    image.setWord(ppcBcctr(0, 3));
    image.cr() = cr;
    // Slot 35 is CTR. The target drops its low two bits, so 0x10003 leads to 0x10000 while CTR
    // itself keeps the 3.
    image.state.uc_mcontext.gp_regs[35] = 0x10003;
    EXPECT_EQ(runOne(image), 0u);
    EXPECT_EQ(image.state.uc_mcontext.gp_regs[35], 0x10003u);
    EXPECT_EQ(image.state.getNip(), cr == 0 ? 0x10000u : image.codeAddress() + 4);
  }
}

TEST(PPCTargetInterpreterInstructions, MoveToConditionRegisterFieldsReplacesOnlyTheSelectedFields) {
  // The highest mask bit stands for field 0, the top nibble. Mask 0x81 takes fields 0 and 7 from
  // r7: 1ABCDEF0 and 98765678 give 9ABCDEF8. The A above the low word of the CR slot must stay,
  // and the upper half of r7 must not get in.
  struct Case {
    std::uint32_t word;
    std::uint64_t cr;
  } cases[] = {
      {ppcMtcrf(0x80, 7), 0x0000000A9ABCDEF0ull}, {ppcMtcrf(0x01, 7), 0x0000000A1ABCDEF8ull},
      {ppcMtcrf(0xFF, 7), 0x0000000A98765678ull}, {ppcMtcrf(0x00, 7), 0x0000000A1ABCDEF0ull},
      {ppcMtocrf(0x20, 7), 0x0000000A1A7CDEF0ull}, {ppcMtcrf(0x81, 7), 0x0000000A9ABCDEF8ull},
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    image.cr() = 0x0000000A1ABCDEF0ull;
    image.gpr(7) = 0xFFFFFFFF98765678ull;
    EXPECT_EQ(runOne(image), 0u);
    EXPECT_EQ(image.cr(), c.cr) << std::hex << c.word;
  }
  TargetImage image;
  image.setWord(ppcMfcr(9));
  // mfcr copies the slot whole, including the A in its upper word.
  image.cr() = 0x0000000A1ABCDEF0ull;
  runOne(image);
  EXPECT_EQ(image.gpr(9), 0x0000000A1ABCDEF0ull);
}

TEST(PPCTargetInterpreterInstructions, TheTimeBaseIsReadAsTheInstructionRunsAndNeverDecreases) {
  TargetImage image;
  image.setWord(ppcMftb(5));
  // Read before the run, so it is a lower bound for the value the instruction returns.
  const std::uint64_t before = hostMftb();
  runOne(image);
  const std::uint64_t first = image.gpr(5);
  image.setWord(ppcMftb(5));
  runOne(image);
  // Equal readings are allowed, since two reads can fall into the same tick.
  EXPECT_GE(first, before);
  EXPECT_GE(image.gpr(5), first);
}

constexpr std::uint64_t XER_OV32 = 0x80000;

// 0x4000000000000001 times 4 is 2^64 + 4: the low doubleword is 4 and the signed product
// overflows. With overflow enabled, SO and OV join CA to give 0xE0000000, and field 0 is positive
// plus SO, 0x5.
TEST(PPCTargetInterpreterInstructions, DoublewordMultiplyOverflowReachesXerAndFieldZeroOnlyWithOverflowEnabled) {
  struct Case {
    std::uint32_t word;
    std::uint64_t xer;
    std::uint32_t field0;
  } cases[] = {
      {ppcMulld(3, 4, 5) | 1, 0x20000000, 0x4},                   // mulld.: XER kept, SO clear
      {ppcMulldoDot(3, 4, 5), 0xE0000000, 0x5},                   // mulldo.: OV, SO and CR0 SO
      {ppcMulld(3, 4, 5), 0x20000000, 0xF},                       // mulld: neither
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    image.gpr(4) = 0x4000000000000001ull;
    image.gpr(5) = 4;
    image.xer() = 0x20000000;  // CA only
    // Field 0 starts as 0xF, a value no result here produces, so plain mulld is seen to leave it
    // alone.
    image.cr() = 0xF0000000;
    EXPECT_EQ(runOne(image), 0u);
    EXPECT_EQ(image.gpr(3), 4u);
    // (The processor may copy OV into its 32-bit copy, OV32, as well.)
    EXPECT_EQ(image.xer() & ~XER_OV32, c.xer) << std::hex << c.word;
    EXPECT_EQ(image.cr() >> 28, c.field0) << std::hex << c.word;
  }
}

// -------------------------------------------------------------- made inside a signal action

unsigned long allocationsInHandler = ~0ul;

// A handler can neither return a value nor use the test's locals, so the count goes into a global.
// That starts at ~0, so a handler that has not run fails the check.
void makeAndDelete(int) {
  const unsigned long before = allocations;
  delete createPPCTargetInterpreter();
  allocationsInHandler = allocations - before;
}

TEST(PPCTargetInterpreterAllocation, MakingOneInsideASignalActionAllocatesNothing) {
  struct sigaction action = {}, old = {};
  action.sa_handler = &makeAndDelete;
  // Blocks the other signals while the handler runs, so no other handler can add to the count.
  sigfillset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  raise(SIGUSR1);
  // Puts the earlier action back before the result is checked.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(allocationsInHandler, 0ul);
  // Beyond the thread's room the global allocator serves.
  TargetInterpreter* first = createPPCTargetInterpreter();
  // The first interpreter still occupies the thread's room, so the second has to come from
  // operator new, and the count must rise by exactly one.
  const unsigned long before = allocations;
  TargetInterpreter* second = createPPCTargetInterpreter();
  EXPECT_EQ(allocations, before + 1);
  delete second;
  delete first;
}

// The rounding mode an FPSCR move sets governs the next instruction: mtfsfi 7,1 selects
// rounding toward zero, and 1 + 0.1 then rounds down (inexact, fraction inexact, not rounded
// up), where rounding to nearest gives 0x3FF199999999999A.
TEST(PPCTargetInterpreterTest, TheRoundingModeOfMtfsfiGovernsTheNextAdd) {
  TargetImage image;
  image.setFpscr(0);
  // Field 7 is the lowest nibble of the FPSCR, and its two low bits are the rounding mode.
  image.setWord(ppcMtfsfi(7, 1));
  EXPECT_EQ(runOne(image), 0u);
  EXPECT_EQ(image.fpscr(), 1u);
  const std::uint64_t one = 0x3FF0000000000000ull, tenth = 0x3FB999999999999Aull;
  std::memcpy(&image.state.uc_mcontext.fp_regs[1], &one, sizeof one);
  std::memcpy(&image.state.uc_mcontext.fp_regs[2], &tenth, sizeof tenth);
  // The same image runs again, so the mode reaches the add through the FPSCR slot that the first
  // run wrote back.
  image.setWord(ppcFadd(3, 1, 2));
  EXPECT_EQ(runOne(image), 0u);
  std::uint64_t sum;
  std::memcpy(&sum, &image.state.uc_mcontext.fp_regs[3], sizeof sum);
  // One unit below the rounded-to-nearest sum, which shows that truncation was in force.
  EXPECT_EQ(sum, 0x3FF1999999999999ull);
  EXPECT_EQ(image.fpscr(), 0x82024001u);  // FX, XX, FI, positive normal, RN 1
}

}  // namespace
