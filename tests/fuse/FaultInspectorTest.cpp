/*
 * Checks the path from a faulting PowerPC instruction to its handling: decoding the access,
 * correcting the siginfo from the subject page map, and completing page-crossing or redirected
 * accesses in the target interpreter. The first tests call the inspector on synthetic contexts,
 * the next replace links with recording fakes to see when the interpreter is run, and later ones
 * run the real interpreter over two mapped views. The last test takes real SIGSEGVs through an
 * installed handler. The page map, the memory map lock and the links are process-wide, so the
 * fixtures set them up before each test and undo them afterwards.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/SegvPrefilters.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tlinux/HostVectorStatus.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCInstructions.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

extern "C" const std::uint32_t powerPCInstructionSamples[];
extern "C" const std::uint32_t powerPCRegisterRangeSamples[];

using namespace faulttest;

namespace {

// The three values are far apart, so an address built from the wrong register shows at once. R4 +
// R5 is 0x10230 and R4 plus the displacement is 0x12800; both are multiples of 16, so a
// whole-vector access does not round them.
constexpr std::uint64_t R4 = 0x10000, R5 = 0x230, R0 = 0x7700000;
// 5 << 11 is 0x2800. The same five bits are the RB field of an indexed form, so one sample pattern
// names r5 when indexed and displacement 0x2800 otherwise. The two low bits are zero, which lets D
// and DS forms share the value.
constexpr std::int64_t SAMPLE_DISPLACEMENT = 5 << 11;  // the samples' D and DS

struct Expected {
  unsigned size;
  std::uint32_t kind;  // 1 load, 2 store
  bool update;
};

// The loads and stores the inspector decodes, as the processor defines them.
const std::map<std::string, Expected>& decodedAccesses() {
  // Keyed by mnemonic. A row of the instruction table whose mnemonic is absent here is expected
  // not to decode, so a newly decoded instruction needs an entry as well as a new total in the
  // test below.
  static const std::map<std::string, Expected> table = {
      {"stdu", {8, 2, true}},
      {"std", {8, 2, false}},
      {"lwa", {4, 1, false}},
      {"ldu", {8, 1, true}},
      {"ld", {8, 1, false}},
      {"lfdu", {8, 1, true}},
      {"lfsu", {4, 1, true}},
      {"lhau", {2, 1, true}},
      {"lhzu", {2, 1, true}},
      {"lbzu", {1, 1, true}},
      {"lwzu", {4, 1, true}},
      {"stfd", {8, 2, false}},
      {"stfs", {4, 2, false}},
      {"sth", {2, 2, false}},
      {"stb", {1, 2, false}},
      {"stw", {4, 2, false}},
      {"stfdu", {8, 2, true}},
      {"stfsu", {4, 2, true}},
      {"sthu", {2, 2, true}},
      {"stbu", {1, 2, true}},
      {"stwu", {4, 2, true}},
      {"lfd", {8, 1, false}},
      {"lfs", {4, 1, false}},
      {"lha", {2, 1, false}},
      {"lhz", {2, 1, false}},
      {"lbz", {1, 1, false}},
      {"lwz", {4, 1, false}},
      {"stbux", {1, 2, true}},
      {"stwux", {4, 2, true}},
      {"stdux", {8, 2, true}},
      {"stfdux", {8, 2, true}},
      {"stfsux", {4, 2, true}},
      {"sthux", {2, 2, true}},
      {"lwzux", {4, 1, true}},
      {"lwaux", {4, 1, true}},
      {"ldux", {8, 1, true}},
      {"lfdux", {8, 1, true}},
      {"lfsux", {4, 1, true}},
      {"lhaux", {2, 1, true}},
      {"lhzux", {2, 1, true}},
      {"lbzux", {1, 1, true}},
      {"stdx", {8, 2, false}},
      {"stfiwx", {4, 2, false}},
      {"stdcx.", {8, 2, false}},
      {"stfdx", {8, 2, false}},
      {"stfsx", {4, 2, false}},
      {"sthbrx", {2, 2, false}},
      {"stwbrx", {4, 2, false}},
      {"sthx", {2, 2, false}},
      {"stbx", {1, 2, false}},
      {"stwx", {4, 2, false}},
      {"stwcx.", {4, 2, false}},
      {"lwarx", {4, 1, false}},
      {"lwax", {4, 1, false}},
      {"ldarx", {8, 1, false}},
      {"ldx", {8, 1, false}},
      {"lfiwax", {4, 1, false}},
      {"lfdx", {8, 1, false}},
      {"lfsx", {4, 1, false}},
      {"lhbrx", {2, 1, false}},
      {"lwbrx", {4, 1, false}},
      {"lhax", {2, 1, false}},
      {"lhzx", {2, 1, false}},
      {"lbzx", {1, 1, false}},
      {"lwzx", {4, 1, false}},
      // Byte-reversed doubleword accesses the host layer issues itself.
      {"ldbrx", {8, 1, false}},
      {"stdbrx", {8, 2, false}},
      // Whole vectors (their address drops its four low bits; the samples' is aligned).
      {"lvx", {16, 1, false}},
      {"stvx", {16, 2, false}},
  };
  return table;
}

struct Decoding {
  bool decoded;
  std::uint64_t address, size;
  std::int64_t kind;
};

// NIP is the address of the caller's word, which the inspector reads as the instruction, so the
// word must stay alive during the call. The outputs start at zero, which lets a test see that a
// failed decode has not written them.
Decoding decodeAt(const std::uint32_t* word, std::uint64_t r4 = R4, std::uint64_t r5 = R5, std::uint64_t msr = 0) {
  SyntheticContext context(word);
  context.state.setGpr(0, R0);  // never the base of an (RA|0) form
  context.state.setGpr(4, r4);
  context.state.setGpr(5, r5);
  context.state.setGpr(HOST_MSR_REGISTER, msr);
  Decoding result{false, 0, 0, 0};
  result.decoded = FaultInspector::getFaultingAccess(&context.state, &result.address, &result.size, &result.kind);
  return result;
}

TEST(FaultInspectorTest, EveryLoadAndStoreRowDecodesItsAccess) {
  const auto& expected = decodedAccesses();
  EXPECT_EQ(expected.size(), 69u);  // 67 accesses of translated code, two of the host layer
  // Comparing this count with the table size at the end catches an expected mnemonic that has no
  // row in the instruction table; the loop alone would pass over it silently.
  unsigned seen = 0;
  for (std::size_t i = 0; i < sizeof powerPCInstructionRows / sizeof powerPCInstructionRows[0]; ++i) {
    const PowerPCInstructionRow& row = powerPCInstructionRows[i];
    auto entry = expected.find(row.mnemonic);
    // Samples and rows are matched by position alone, so the two tables must keep the same order.
    const std::uint32_t sample = powerPCInstructionSamples[i];
    bool indexed = row.form == PowerPCForm::X;
    if (row.kind == PowerPCAccessKind::StoreMultiple) continue;  // fatal: below
    if (entry == expected.end()) {
      EXPECT_FALSE(decodeAt(&sample).decoded) << row.mnemonic;
      continue;
    }
    ++seen;
    Decoding decoding = decodeAt(&sample);
    ASSERT_TRUE(decoding.decoded) << row.mnemonic;
    EXPECT_EQ(decoding.address, R4 + (indexed ? R5 : SAMPLE_DISPLACEMENT)) << row.mnemonic;
    EXPECT_EQ(decoding.size, entry->second.size) << row.mnemonic;
    EXPECT_EQ(decoding.kind, entry->second.kind) << row.mnemonic;

    // The same word with RA 0: the (RA|0) forms take 0 as the base, the update forms (RA).
    const std::uint32_t withoutBase = sample & ~(31u << 16);
    Decoding zero = decodeAt(&withoutBase);
    ASSERT_TRUE(zero.decoded) << row.mnemonic;
    std::uint64_t base = entry->second.update ? R0 : 0;
    EXPECT_EQ(zero.address, base + (indexed ? R5 : SAMPLE_DISPLACEMENT)) << row.mnemonic;
  }
  EXPECT_EQ(seen, expected.size());
}

TEST(FaultInspectorTest, DisplacementsIndexesAndByteOrder) {
  // Negative displacements must be sign-extended and added modulo 2^64: with RA 0, a displacement
  // of -8 gives 0xfffffffffffffff8, and -16 from r4 gives 0xfff0. The byte-reversed and
  // conditional forms report the same address, size and kind as plain accesses.
  struct Case {
    FaultWord word;
    std::uint64_t address;
    unsigned size;
    std::int64_t kind;
  } cases[] = {
      {STWX_RA0, R5, 4, 2},          {LWZX_RA0, R5, 4, 1},      {LWZ_RA0_MINUS8, 0xfffffffffffffff8ull, 4, 1},
      {LWZU_MINUS16, R4 - 16, 4, 1}, {LD_MINUS8, R4 - 8, 8, 1}, {STD_RA0_MINUS4, 0xfffffffffffffffcull, 8, 2},
      {STDU_MINUS32, R4 - 32, 8, 2}, {LWBRX, R4 + R5, 4, 1},    {STHBRX, R4 + R5, 2, 2},
      {STWCX, R4 + R5, 4, 2},        {STFIWX, R4 + R5, 4, 2},
  };
  for (const Case& c : cases) {
    Decoding decoding = decodeAt(&faultWords[c.word]);
    ASSERT_TRUE(decoding.decoded) << c.word;
    EXPECT_EQ(decoding.address, c.address) << c.word;
    EXPECT_EQ(decoding.size, c.size) << c.word;
    EXPECT_EQ(decoding.kind, c.kind) << c.word;
  }
}

TEST(FaultInspectorTest, StringTransfersAndOtherInstructionsDoNotDecode) {
  for (FaultWord word : {LSWI, STSWI, LSWX, STSWX, ADD}) {
    Decoding decoding = decodeAt(&faultWords[word]);
    EXPECT_FALSE(decoding.decoded) << word;
    EXPECT_EQ(decoding.address, 0u);  // outputs untouched
  }
  EXPECT_FALSE(decodeAt(&powerPCRegisterRangeSamples[0]).decoded);  // lswi 30, 4, 5
}

TEST(FaultInspectorTest, AWholeVectorAccessIsTheQuadwordHoldingItsAddress) {
  // The sum is formed first and its four low bits dropped afterwards. 0x10000 + 0x23F = 0x1023F
  // becomes 0x10230, and 0x10008 + 7 = 0x1000F becomes 0x10000; rounding the registers separately
  // would not be equivalent in general. In the last row RA is 0, so the large value in register 0
  // must not enter the sum.
  struct Case {
    std::uint32_t word;
    std::uint64_t r4, r5, address;
    std::int64_t kind;
  } cases[] = {
      {PPC_LVX.encodeX(3, 4, 5), R4, 0x23F, R4 + 0x230, 1},
      {PPC_STVX.encodeX(3, 4, 5), R4 + 8, 0x7, R4, 2},
      {PPC_STVX.encodeX(3, 0, 5), R4, 0x1234F, 0x12340, 2},  // (RA|0)
  };
  for (const Case& c : cases) {
    Decoding decoding = decodeAt(&c.word, c.r4, c.r5);
    ASSERT_TRUE(decoding.decoded) << std::hex << c.word;
    EXPECT_EQ(decoding.address, c.address) << std::hex << c.word;
    EXPECT_EQ(decoding.size, 16u);
    EXPECT_EQ(decoding.kind, c.kind);
  }
}

TEST(FaultInspectorTest, ALittleEndianThreadsWordIsReversedFirst) {
  const std::uint32_t reversed = __builtin_bswap32(faultWords[STW]);
  // The final argument sets the lowest MSR bit, which marks the interrupted thread as
  // little-endian. The inspector must then swap the word back before decoding it.
  Decoding decoding = decodeAt(&reversed, R4, R5, 1);
  ASSERT_TRUE(decoding.decoded);
  EXPECT_EQ(decoding.address, R4);
  EXPECT_EQ(decoding.kind, 2);
  EXPECT_FALSE(decodeAt(&faultWords[STW], R4, R5, 1).decoded);  // the big-endian word read reversed: no access
}

// EXPECT_EXIT runs each decode in a child process, so the exit with status 1 does not end the test
// program. The words in the messages are lmw 30, 8(4) and stmw 3, 8(4), and the address is matched
// loosely because it depends on where the table was loaded.
TEST(FaultInspectorDeathTest, MultipleWordTransfersAreInternalErrors) {
  EXPECT_EXIT(decodeAt(&faultWords[LMW]), ::testing::ExitedWithCode(1),
              "Failed to decode instruction at 0x[0-9a-f]+, instruction 0xbbc40008");
  EXPECT_EXIT(decodeAt(&faultWords[STMW]), ::testing::ExitedWithCode(1),
              "Failed to decode instruction at 0x[0-9a-f]+, instruction 0xbc640008");
}

// ------------------------------------------------------------------ determineCorrectSiginfo

class DetermineSiginfoTest : public ::testing::Test {
 protected:
  SubjectPages pages;
  TrustedFaultWords trusted{true};
  const std::uint64_t page = HostPage::size();

  // A kernel's repaired data fault (si_code 0) of `word` with r4 = address (host address
  // of a view: subject address + view << 32) and r5 = 0x10.
  siginfo_t repairedFault(FaultWord word, std::uint64_t address, bool* retry) {
    SyntheticContext context(&faultWords[word]);
    // Without this trap value the inspector leaves a fault with code 0 as it is, which
    // OnlyARepairedDataFaultIsRebuilt checks.
    context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = HOST_DATA_STORAGE_INTERRUPT;
    context.state.setGpr(4, address);
    context.state.setGpr(5, 0x10);
    siginfo_t info = faultInfo(SIGSEGV, 0, address);
    *retry = false;
    FaultInspector::determineCorrectSiginfo(&info, &context.state, retry);
    return info;
  }
  // Holds every subject page of the host page at `address` in `view`.
  void holdHostPage(std::uint64_t address, AddressSpaceID view, bool write) {
    // Rounds down to the host page and, through the cast, drops the view in the upper half. With
    // 64 KiB host pages the loop then fills 16 map entries of 4096 bytes; with 4 KiB pages it
    // fills one.
    std::uint32_t start = static_cast<std::uint32_t>(address & ~(page - 1));
    for (std::uint64_t offset = 0; offset < page; offset += 4096) {
      pages.hold(static_cast<std::uint32_t>(start + offset), view, write);
    }
  }
};

TEST_F(DetermineSiginfoTest, DataFaultsAreRepairedFromTheSubjectPageMap) {
  const std::uint64_t base = 0x40000000;  // a host page boundary
  const std::uint64_t next = base + page;
  // The addresses are below 4 GiB, so they belong to view 0, and a page held in view 1 counts as
  // unmapped for them. A missing page gives SEGV_MAPERR and a store to a page without write gives
  // SEGV_ACCERR. When the map permits the whole access, the fault is stale: the code stays 0 and a
  // retry is asked for.
  struct Case {
    const char* what;
    FaultWord word;
    std::uint64_t address;
    AddressSpaceID firstView;  // NO_ADDRESS_SPACE: not held
    bool firstWritable;
    AddressSpaceID nextView;
    bool retry;
    int code;
    // The si_addr expected afterwards. A four-byte store at next - 2 covers two bytes on each side
    // of the boundary, so when just the second page is missing, the reported address moves from
    // next - 2 to next.
    std::uint64_t at;
  } cases[] = {
      {"first page not held", STW, base + 8, NO_ADDRESS_SPACE, true, NO_ADDRESS_SPACE, false, SEGV_MAPERR, base + 8},
      {"held in another view", STW, base + 8, 1, true, NO_ADDRESS_SPACE, false, SEGV_MAPERR, base + 8},
      {"held without write", STW, base + 8, 0, false, NO_ADDRESS_SPACE, false, SEGV_ACCERR, base + 8},
      {"a load of a read-only page", LHA, base + 8, 0, false, NO_ADDRESS_SPACE, true, 0, base + 8},
      {"next page unmapped", STW, next - 2, 0, true, NO_ADDRESS_SPACE, false, SEGV_MAPERR, next},
      {"both pages valid", STW, next - 2, 0, true, 0, true, 0, next - 2},
      {"within one valid page", STW, base + 8, 0, true, NO_ADDRESS_SPACE, true, 0, base + 8},
  };
  for (const Case& c : cases) {
    // Destroyed at the end of each pass, so the pages held for one case do not make a later case
    // look mapped.
    SubjectPages fresh;
    if (c.firstView != NO_ADDRESS_SPACE) holdHostPage(base, c.firstView, c.firstWritable);
    if (c.nextView != NO_ADDRESS_SPACE) holdHostPage(next, c.nextView, true);
    bool retry = false;
    siginfo_t info = repairedFault(c.word, c.address, &retry);
    EXPECT_EQ(retry, c.retry) << c.what;
    EXPECT_EQ(info.si_code, c.code) << c.what;
    EXPECT_EQ(addressOf(info), c.at) << c.what;
    // A retried fault that comes back at once is not retried again.
    if (c.retry) {
      // Both calls pass equal input, so the differing answer comes from what the inspector
      // remembers between calls. This limit keeps a wrong page map from causing an endless loop of
      // retries.
      repairedFault(c.word, c.address, &retry);
      EXPECT_FALSE(retry) << c.what;
    }
  }
}

TEST_F(DetermineSiginfoTest, OnlyARepairedDataFaultIsRebuilt) {
  bool retry = false;
  SyntheticContext context(&faultWords[STW]);
  context.state.setGpr(4, 0x40000008);
  // Not a data-storage interrupt, or an address above 4 GiB: left as it is.
  siginfo_t info = faultInfo(SIGSEGV, 0, 0x40000008);
  // The zeroed context has 0 in its trap register, so this fault does not count as a data-storage
  // interrupt even though its signal, code and address would qualify.
  FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
  EXPECT_FALSE(retry);
  EXPECT_EQ(info.si_code, 0);
  context.state.uc_mcontext.gp_regs[HOST_TRAP_REGISTER] = HOST_DATA_STORAGE_INTERRUPT;
  // The upper half is now 1, while r4 still holds the low address. With the trap value set, the
  // siginfo address is what keeps this fault from being rebuilt.
  info = faultInfo(SIGSEGV, 0, 0x140000008ull);
  FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
  EXPECT_FALSE(retry);
  EXPECT_EQ(info.si_code, 0);
  // A signal sent by a process.
  info = faultInfo(SIGUSR1, 0);
  FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
  EXPECT_FALSE(retry);
}

TEST(DetermineSiginfoKernelCodeTest, AnUndecodableFaultIsRetriedOnceThenLeftAlone) {
  TrustedFaultWords derived(false);
  // The siginfo address is 0x50000000 throughout, so within one signal the words differ by NIP
  // alone. A first retry for each word therefore shows that NIP is part of what identifies a
  // repeated fault.
  for (int signal : {SIGSEGV, SIGBUS}) {
    for (FaultWord word : {LVEBX, STSWI, ADD}) {
      SyntheticContext context(&faultWords[word]);
      siginfo_t info = faultInfo(signal, SEGV_MAPERR, 0x50000000);
      bool retry = false;
      FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
      EXPECT_TRUE(retry) << signal << " " << word;
      // Cleared by hand, since otherwise the second check could read the answer left by the first
      // call.
      retry = false;
      FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
      EXPECT_FALSE(retry) << "the same fault right after is forwarded: " << signal << " " << word;
      EXPECT_EQ(info.si_code, SEGV_MAPERR);
      EXPECT_EQ(addressOf(info), 0x50000000u);
    }
  }
  // A fetch from an unmapped page: the word at NIP is never read.
  const std::uint64_t unmapped = 0x3e200000;
  // NIP and the fault address are the same, as they are when the fetch itself fails. Reading the
  // instruction there would fault again inside the test.
  SyntheticContext fetch(unmapped);
  siginfo_t fetchFault = faultInfo(SIGSEGV, SEGV_MAPERR, unmapped);
  bool fetchRetry = false;
  FaultInspector::determineCorrectSiginfo(&fetchFault, &fetch.state, &fetchRetry);
  EXPECT_FALSE(fetchRetry);
  EXPECT_EQ(addressOf(fetchFault), unmapped);
  // A decodable access leaves the siginfo alone and is never retried.
  SyntheticContext context(&faultWords[STW]);
  context.state.setGpr(4, 0x50000000);
  siginfo_t info = faultInfo(SIGSEGV, SEGV_ACCERR, 0x50000000);
  bool retry = false;
  FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
  EXPECT_FALSE(retry);
  EXPECT_EQ(info.si_code, SEGV_ACCERR);
  // A fault elsewhere in between makes the first one new again.
  SyntheticContext lvebx(&faultWords[LVEBX]);
  siginfo_t again = faultInfo(SIGSEGV, SEGV_MAPERR, 0x50000000);
  FaultInspector::determineCorrectSiginfo(&again, &lvebx.state, &retry);
  EXPECT_TRUE(retry);
  retry = false;
  FaultInspector::determineCorrectSiginfo(&info, &context.state, &retry);
  FaultInspector::determineCorrectSiginfo(&again, &lvebx.state, &retry);
  EXPECT_TRUE(retry);
}

// ------------------------------------------------------------- page-crossing stores

// A target interpreter that only records its runs and answers a chosen result.
struct RecordingTargetInterpreter : TargetInterpreter {
  static int runs;
  static int nextResult;
  void run(ThreadContext*, ExceptionState*) override { ++runs; }
  std::uint32_t getResult() override { return nextResult; }
  void runUntilExit(ThreadContext*, ExceptionState*) override {}
  void setFaultingAccessList(FaultingAccessList*) override {}
};
int RecordingTargetInterpreter::runs = 0;
int RecordingTargetInterpreter::nextResult = TargetInterpreter::EXECUTED;
TargetInterpreter* makeRecordingInterpreter() { return new RecordingTargetInterpreter(); }
TargetInterpreter* noInterpreter() { return nullptr; }

// The fake system call is reached through a plain function pointer and cannot carry state of its
// own, so it shares this list with the tests.
std::vector<std::pair<int, int>>& resent() {
  static std::vector<std::pair<int, int>> signals;
  return signals;
}
// Reports success without sending anything, so a resend can be checked without delivering a
// SIGSEGV to the test.
int recordTkill(int thread, int signal) {
  resent().push_back({thread, signal});
  return 0;
}
bool everywhereTranslated(std::uint64_t) { return true; }
bool nowhereTranslated(std::uint64_t) { return false; }

// The link members are constructed before SetUp and destroyed after TearDown, so the fakes are in
// place for the whole test and the former links come back afterwards. Derived fixtures can replace
// a link again with a member of their own.
class PageCrossingTest : public ::testing::Test {
 protected:
  ScopedLink<decltype(MachineStateLinks::createPPCTargetInterpreter)> interpreter{
      MachineStateLinks::createPPCTargetInterpreter, &makeRecordingInterpreter};
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &everywhereTranslated};
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill{UtilitiesLinks::tkillSystemCall, &recordTkill};
  void SetUp() override {
    thread = new ThreadContext();
    thread->initialise();
    // A nonzero value makes the handler decline the fault, so the other preconditions could not be
    // reached without this.
    thread->inTranslator = 0;
    resent().clear();
    RecordingTargetInterpreter::runs = 0;
    RecordingTargetInterpreter::nextResult = TargetInterpreter::EXECUTED;
  }
  void TearDown() override {
    // Some tests set the lock to play a busy holder. Left set, it would make a later test's fault
    // be resent instead of handled.
    memoryMapLock = 0;
    delete thread;
  }
  // The answer for `word` at NIP with r4 = address.
  int answer(const std::uint32_t* word, std::uint64_t address, int code = 0) {
    SyntheticContext context(word);
    context.state.setGpr(4, address);
    context.state.setGpr(5, 0);
    siginfo_t info = faultInfo(SIGSEGV, code, address);
    return handlePageCrossingStoreFault(thread, &info, &context.state);
  }
  ThreadContext* thread;
  // Two bytes before the end of a host page, so a four-byte store has two bytes on each side. With
  // 64 KiB pages it covers 0x4000FFFE to 0x40010001.
  const std::uint64_t crossing = 0x40000000 + HostPage::size() - 2;
};

TEST_F(PageCrossingTest, EachFailingPreconditionAnswersZero) {
  const std::uint32_t* store = &faultWords[STW];
  EXPECT_EQ(answer(store, crossing), PAGE_CROSSING_COMPLETED);  // every precondition holds
  // A signal sent again with tkill arrives with SI_TKILL instead of the kernel's code. The
  // busy-lock path resends in this way, so the handler must accept that code or the resent fault
  // would not be completed.
  EXPECT_EQ(answer(store, crossing, SI_TKILL), PAGE_CROSSING_COMPLETED);

  thread->inTranslator = 1;
  EXPECT_EQ(answer(store, crossing), PAGE_CROSSING_NOT_TAKEN) << "at a safe point";
  thread->inTranslator = 0;
  EXPECT_EQ(handlePageCrossingStoreFault(nullptr, nullptr, nullptr), PAGE_CROSSING_NOT_TAKEN) << "no thread";

  // The loop does not stop at the first match, so it ends on the last suitable record; the test
  // needs just one. Its address becomes NIP, and the handler must decline although
  // isTranslatedCode answers true.
  const SpecialSiteRecord* site = nullptr;
  for (const SpecialSiteRecord& record : specialSites) {
    if (record.address != 0 && record.type > SPECIAL_INTERPRETER_ACCESS) site = &record;
  }
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(answer(reinterpret_cast<const std::uint32_t*>(site->address), crossing), PAGE_CROSSING_NOT_TAKEN)
      << "a special site";
  {
    ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> elsewhere{MachineStateLinks::isTranslatedCode,
                                                                        &nowhereTranslated};
    EXPECT_EQ(answer(store, crossing), PAGE_CROSSING_NOT_TAKEN) << "outside translated code";
  }
  EXPECT_EQ(answer(store, crossing, SEGV_MAPERR), PAGE_CROSSING_NOT_TAKEN) << "a kernel code";
  // Four bytes starting at crossing - 2 end exactly on the last byte of the page, the nearest
  // store that does not cross.
  EXPECT_EQ(answer(store, crossing - 2), PAGE_CROSSING_NOT_TAKEN) << "within the page";
  EXPECT_EQ(answer(&faultWords[LHA], crossing + 1), PAGE_CROSSING_NOT_TAKEN) << "a load";
  EXPECT_EQ(answer(&faultWords[LVEBX], crossing), PAGE_CROSSING_NOT_TAKEN) << "not decodable";
  // The two completed stores at the top account for both runs. The refusals in between were
  // therefore decided before the interpreter was started, not by its result.
  EXPECT_EQ(RecordingTargetInterpreter::runs, 2);

  RecordingTargetInterpreter::nextResult = TargetInterpreter::NO_PERMISSION;
  EXPECT_EQ(answer(store, crossing), PAGE_CROSSING_NOT_TAKEN) << "the interpreter could not complete it";
  ScopedLink<decltype(MachineStateLinks::createPPCTargetInterpreter)> none{
      MachineStateLinks::createPPCTargetInterpreter, &noInterpreter};
  EXPECT_EQ(answer(store, crossing), PAGE_CROSSING_NOT_TAKEN) << "no interpreter";
  EXPECT_TRUE(resent().empty());
  // Completed, refused and failed attempts alike must leave the lock free, or the next fault would
  // find it busy.
  EXPECT_EQ(memoryMapLock, 0u);
}

TEST_F(PageCrossingTest, ABusyMemoryMapLockResendsTheSignal) {
  memoryMapLock = 1;
  EXPECT_EQ(answer(&faultWords[STW], crossing), PAGE_CROSSING_RESENT);
  ASSERT_EQ(resent().size(), 1u);
  EXPECT_EQ(resent()[0].first, getThreadId());
  EXPECT_EQ(resent()[0].second, SIGSEGV);
  EXPECT_EQ(RecordingTargetInterpreter::runs, 0);
  // The preset 7 shows that the output stays unwritten when the lock is busy. The null state
  // passes because the call gives up before the interpreter would use it.
  std::uint32_t result = 7;
  EXPECT_FALSE(runTargetInterpreterOnFault(thread, nullptr, &result));
  EXPECT_EQ(result, 7u);
}

TEST_F(PageCrossingTest, IsStoreCrossingPageUsesFourKilobytePages) {
  SyntheticContext context(&faultWords[STW]);
  // A store at 0x40000ffe ends at 0x40001001 and crosses, while one at 0x40000ffc ends at
  // 0x40000fff. The answer 2 covers both a completed store and one put off by a busy lock; 0
  // covers both no crossing and an interpreter that refused.
  struct Case {
    std::uint64_t address;
    bool lockBusy;
    int result;
    int answer;
  } cases[] = {
      {0x40000ffe, false, TargetInterpreter::EXECUTED, 2},  // crosses 4096 inside a larger host page
      {0x40000ffc, false, TargetInterpreter::EXECUTED, 0},  // ends on the page
      {0x40000ffe, false, TargetInterpreter::NO_PERMISSION, 0},
      {0x40000ffe, true, TargetInterpreter::EXECUTED, 2},  // busy: taken again later
  };
  for (const Case& c : cases) {
    context.state.setGpr(4, c.address);
    memoryMapLock = c.lockBusy ? 1 : 0;
    RecordingTargetInterpreter::nextResult = c.result;
    EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), c.answer) << std::hex << c.address;
  }
}

// ------------------------------------------------------- the target interpreter on the fault path

class TargetInterpreterOnFaultTest : public PageCrossingTest {
 protected:
  ScopedLink<decltype(MachineStateLinks::createPPCTargetInterpreter)> real{
      MachineStateLinks::createPPCTargetInterpreter, &createPPCTargetInterpreter};
  // Subject page A in view 0, the next page B in view 1: a store across them writes its
  // first bytes at A's host address and the rest at B's.
  static constexpr std::uint64_t AREA = 0x3c000000, SPAN = 0x20000;
  // The boundary between A and B, 0x3c010000, is a multiple of 64 KiB, so it is a host page
  // boundary with 4 KiB and with 64 KiB pages alike. SPAN takes in 64 KiB on either side of it.
  static constexpr std::uint32_t PAGE_A = 0x3c00f000, PAGE_B = 0x3c010000;
  FixedMapping view0{AREA, SPAN};
  FixedMapping view1{(1ull << 32) + AREA, SPAN};
  SubjectPages pages;
  unsigned char* hostA() { return view0.bytes() + (PAGE_A - AREA); }
  // For B this is 0x13c010000: the subject address with view 1 in the upper half. The bytes at
  // 0x3c010000 itself belong to view 0 and are a different mapping.
  unsigned char* hostB() { return view1.bytes() + (PAGE_B - AREA); }

  void SetUp() override {
    PageCrossingTest::SetUp();
    ASSERT_TRUE(view0.mapped && view1.mapped);
    pages.hold(PAGE_A, 0, true);
    pages.hold(PAGE_B, 1, true);
  }
};

TEST_F(TargetInterpreterOnFaultTest, ACrossingStoreIsWrittenIntoBothViews) {
  // The stored value is 0x11223344. STWU_2 adds its displacement to PAGE_B - 4 and leaves PAGE_B -
  // 2 in r4. STHBRX adds r5 to reach PAGE_B - 1 and writes the low halfword 0x3344 with 0x44
  // first, so that byte ends page A and 0x33 begins page B.
  struct Case {
    FaultWord word;
    std::uint64_t r4, r5;
    std::uint64_t r4After;
    unsigned char first[4];  // the bytes before the page end
    unsigned char second[4];
    unsigned firstCount, secondCount;
  } cases[] = {
      {STW, PAGE_B - 2, 0, PAGE_B - 2, {0x11, 0x22}, {0x33, 0x44}, 2, 2},
      {STWU_2, PAGE_B - 4, 0, PAGE_B - 2, {0x11, 0x22}, {0x33, 0x44}, 2, 2},  // RA takes the address
      {STHX, PAGE_B - 1, 0, PAGE_B - 1, {0x33}, {0x44}, 1, 1},
      {STHBRX, PAGE_B - 5, 4, PAGE_B - 5, {0x44}, {0x33}, 1, 1},  // byte-reversed
  };
  for (const Case& c : cases) {
    // Both pages are cleared for each case, or bytes from the case before could satisfy the
    // comparison.
    std::memset(hostA(), 0, 4096);
    std::memset(hostB(), 0, 4096);
    SyntheticContext context(&faultWords[c.word]);
    context.state.setGpr(3, 0x11223344);
    context.state.setGpr(4, c.r4);
    context.state.setGpr(5, c.r5);
    EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), 2) << c.word;
    EXPECT_EQ(std::memcmp(hostA() + 4096 - c.firstCount, c.first, c.firstCount), 0) << c.word;
    EXPECT_EQ(std::memcmp(hostB(), c.second, c.secondCount), 0) << c.word;
    // The byte just past the store must still be zero, which catches a store that is too wide.
    EXPECT_EQ(hostB()[c.secondCount], 0) << c.word;
    EXPECT_EQ(context.state.getGpr(4), c.r4After) << c.word;
    // NIP must move past the instruction; otherwise the interrupted code would run the store again
    // and fault again.
    EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[c.word]) + 4) << c.word;
  }
}

TEST_F(TargetInterpreterOnFaultTest, FloatingPointStoresWriteTheirImage) {
  SyntheticContext context(&faultWords[STFS]);
  double value = 1.5;  // single 0x3fc00000
  // The register image is the double 0x3FF8000000000000. A store that skipped the conversion to
  // single would put 0x3F 0xF8 at the end of page A instead of 0x3F 0xC0.
  std::memcpy(&context.state.uc_mcontext.fp_regs[1], &value, sizeof value);
  context.state.setGpr(4, PAGE_B - 2);
  EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), 2);
  const unsigned char single[] = {0x3f, 0xc0, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(hostA() + 4094, single, 2), 0);
  EXPECT_EQ(std::memcmp(hostB(), single + 2, 2), 0);
}

TEST_F(TargetInterpreterOnFaultTest, NothingIsWrittenUnlessEveryPageIsWritable) {
  std::memset(hostA(), 0, 4096);
  std::memset(hostB(), 0, 4096);
  SyntheticContext context(&faultWords[STW]);
  context.state.setGpr(3, 0x11223344);
  context.state.setGpr(4, PAGE_B - 2);
  // Page A stays writable while B is made read-only, then unmapped, then redirected. Each time the
  // first two bytes could have been stored, so the zero checked in A shows that both pages are
  // examined before anything is written. NIP also stays put, leaving the instruction for another
  // handler to deal with.
  pages.hold(PAGE_B, 1, false);
  EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), 0);
  subjectPageMap[PAGE_B >> SUBJECT_PAGE_SHIFT] = INITIAL_PAGE_MAP_ENTRY;
  EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), 0);
  subjectPageMap[PAGE_B >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(1, true, true, false, true);  // redirected
  EXPECT_EQ(FaultInspector::isStoreCrossingPage(thread, &context.state), 0);
  EXPECT_EQ(hostA()[4094], 0);
  EXPECT_EQ(hostB()[0], 0);
  EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[STW]));

  // A conditional store is met, not executed; an add is executed.
  struct Other {
    FaultWord word;
    std::uint32_t result;
    std::uint64_t r3After, nipAdvance;
  } others[] = {{STWCX, TargetInterpreter::TRANSLATED_CODE_ACCESS, 0x11223344, 0}, {ADD, 0, PAGE_A + 7, 4}};
  for (const Other& o : others) {
    TargetInterpreter* interpreter = createPPCTargetInterpreter();
    SyntheticContext other(&faultWords[o.word]);
    other.state.setGpr(3, 0x11223344);
    other.state.setGpr(4, PAGE_A);
    other.state.setGpr(5, 7);
    interpreter->run(thread, &other.state);
    EXPECT_EQ(interpreter->getResult(), o.result) << o.word;
    EXPECT_EQ(other.state.getGpr(3), o.r3After) << o.word;
    EXPECT_EQ(other.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[o.word]) + o.nipAdvance) << o.word;
    delete interpreter;
  }
  EXPECT_EQ(memoryMapLock, 0u);
}

using TargetInterpreterOnFaultDeathTest = TargetInterpreterOnFaultTest;

// The string transfers are not executed: the internal error of an unimplemented instruction.
TEST_F(TargetInterpreterOnFaultDeathTest, AStringStoreEndsWithTheUnimplementedInstructionError) {
  SyntheticContext context(&faultWords[STSWI]);
  context.state.setGpr(4, PAGE_A);
  EXPECT_EXIT(
      {
        TargetInterpreter* interpreter = createPPCTargetInterpreter();
        interpreter->run(thread, &context.state);
      },
      ::testing::ExitedWithCode(1),
      "void PPCTargetInterpreter::decodeUnimplemented\\(PPCTargetInterpreterInstruction\\): "
      "unimplemented decode function for opcode 31 ext 725\n");
}

TEST_F(TargetInterpreterOnFaultTest, RedirectedAccessesAreRedoneAtTheWindow) {
  // A value other than 0, so the check below proves that the mapper reported success itself.
  MemoryMapError error = 99;
  unsigned char* window = reinterpret_cast<unsigned char*>(
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(PAGE_B, 4096, true, true, false, error));
  ASSERT_EQ(error, 0u);
  // Replaces the entry made in SetUp, which held the page in view 1 without redirection. From here
  // on, accesses to PAGE_B must go to the window.
  subjectPageMap[PAGE_B >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, true);
  const std::uint64_t r3 = 0x1122334455667788ull;
  // LHA reads 0x82 0x83 and sign-extends the halfword 0x8283 to 64 bits. The straddling LWBRX
  // collects 0x11 0x22 from page A and 0x80 0x81 from the window, which reversed make 0x81802211.
  // A store narrower than r3 takes its low bytes: STBU_1 writes 0x88 at window byte 1, and the
  // straddling STW puts 0x55 0x66 in A and 0x77 0x88 in the window.
  struct Case {
    FaultWord word;
    std::uint64_t r4, r5;
    std::uint64_t r3After;               // loads
    unsigned at;                         // stores: the first window byte written
    std::vector<unsigned char> written;  // stores: the window bytes from `at`
    std::vector<unsigned char> inA;      // the bytes before the end of page A
  } cases[] = {
      // Loads of 1, 2, 4 and 8 bytes (window byte i holds 0x80 + i; page A's last two 0x11 0x22).
      {LBZX, PAGE_B, 1, 0x81, 0, {}, {}},
      {LHA, PAGE_B + 2, 0, 0xFFFFFFFFFFFF8283ull, 0, {}, {}},
      {LWBRX, PAGE_B, 4, 0x87868584, 0, {}, {}},
      {LDBRX, PAGE_B, 8, 0x8f8e8d8c8b8a8988ull, 0, {}, {}},
      {LWBRX, PAGE_B - 2, 0, 0x81802211, 0, {}, {}},  // straddling: page A, then the window
      // Stores of 1, 2, 4 and 8 bytes.
      {STBU_1, PAGE_B, 0, r3, 1, {0x88}, {}},
      {STHBRX, PAGE_B, 2, r3, 2, {0x88, 0x77}, {}},
      {STW, PAGE_B + 4, 0, r3, 4, {0x55, 0x66, 0x77, 0x88}, {}},
      {STDBRX, PAGE_B, 8, r3, 8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, {}},
      {STW, PAGE_B - 2, 0, r3, 0, {0x77, 0x88}, {0x55, 0x66}},  // straddling
  };
  for (const Case& c : cases) {
    // Refilled for each case, because the loads expect the pattern and the stores overwrite part
    // of it. The cast lets it wrap every 256 bytes.
    for (unsigned i = 0; i < 4096; ++i) window[i] = static_cast<unsigned char>(0x80 + i);
    hostA()[4094] = 0x11;
    hostA()[4095] = 0x22;
    std::memset(hostB(), 0, 16);
    SyntheticContext context(&faultWords[c.word]);
    context.state.setGpr(3, r3);
    context.state.setGpr(4, c.r4);
    context.state.setGpr(5, c.r5);
    TargetInterpreter* interpreter = createPPCTargetInterpreter();
    interpreter->run(thread, &context.state);
    EXPECT_EQ(interpreter->getResult(), TargetInterpreter::EXECUTED) << c.word;
    delete interpreter;
    EXPECT_EQ(context.state.getGpr(3), c.r3After) << c.word;
    for (unsigned i = 0; i < c.written.size(); ++i) EXPECT_EQ(window[c.at + i], c.written[i]) << c.word << " " << i;
    // The byte after the store must still have its fill value. For STBU_1, which writes window
    // byte 1, that is 0x82 in byte 2.
    if (!c.written.empty()) EXPECT_EQ(window[c.at + c.written.size()], 0x80 + c.at + c.written.size()) << c.word;
    // The expected bytes are aligned to the end of the page, so two of them are compared with
    // offsets 4094 and 4095.
    for (unsigned i = 0; i < c.inA.size(); ++i) EXPECT_EQ(hostA()[4096 - c.inA.size() + i], c.inA[i]) << c.word;
    EXPECT_EQ(hostB()[0], 0) << c.word;  // the page's own place is not touched
    EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[c.word]) + 4) << c.word;
  }
  RedirectingSharedMemoryMapper::unmapSubjectRange(PAGE_B, 4096);
  delete theRedirectingMapper;
}

// ------------------------------------------------------- real faults, the vector status kept

// What the mechanism's SIGSEGV prefilters do with a fault of this kind: the redirected
// access, then the store running into a page held in another view. A fault neither serves
// is stepped over and counted, so that a failing case ends instead of faulting for ever.
ThreadContext* prefilterThread = nullptr;
int unservedFaults = 0;
void runSegvPrefilters(int, siginfo_t* info, ExceptionState* state) {
  for (auto prefilter : {&sigHandlerRedirectedAccess, &sigHandlerAddressSpaceFault}) {
    if (prefilter(info, state, prefilterThread) == REQUIRE_RETURN) return;
  }
  ++unservedFaults;
  state->setNip(state->getNip() + 4);
}

// The interrupted code's steps: VSCR from vscr[0..3], v3 := v1 + v2 saturating (words),
// the store, then its own VSCR read back into vscr[4..7]. `wordStore` stores r3's low word
// with stw at `address`, else element (address & 15) / 4 of v3 with stvewx.
void saturateThenStore(bool wordStore, std::uint64_t address, std::uint64_t r3, const std::uint32_t* a,
                       const std::uint32_t* b, std::uint32_t* vscr) {
  // Each branch is a single asm statement, so the compiler cannot place vector instructions of its
  // own between the saturating add and the read of VSCR. The store between them faults, so the
  // read happens after the handler has returned to the interrupted code.
  if (wordStore) {
    // stw needs the "b" constraint for its address, because register 0 as a base would be read as
    // the number 0. In the other branch the address is the RB operand of stvewx, where register 0
    // is an ordinary register.
    asm volatile(
        ".machine push\n\t.machine power7\n\t"
        "lvx 0, 0, %[vscr]\n\tmtvscr 0\n\tlvx 1, 0, %[a]\n\tlvx 2, 0, %[b]\n\tvaddsws 3, 1, 2\n\t"
        "stw %[r3], 0(%[address])\n\t"
        "mfvscr 4\n\tstvx 4, %[vscr], %[sixteen]\n\t.machine pop" ::[vscr] "r"(vscr),
        [a] "r"(a), [b] "r"(b), [r3] "r"(r3), [address] "b"(address), [sixteen] "r"(16)
        : "v0", "v1", "v2", "v3", "v4", "memory");
  } else {
    asm volatile(
        ".machine push\n\t.machine power7\n\t"
        "lvx 0, 0, %[vscr]\n\tmtvscr 0\n\tlvx 1, 0, %[a]\n\tlvx 2, 0, %[b]\n\tvaddsws 3, 1, 2\n\t"
        "stvewx 3, 0, %[address]\n\t"
        "mfvscr 4\n\tstvx 4, %[vscr], %[sixteen]\n\t.machine pop" ::[vscr] "r"(vscr),
        [a] "r"(a), [b] "r"(b), [address] "r"(address), [sixteen] "r"(16)
        : "v0", "v1", "v2", "v3", "v4", "memory");
  }
}

// Real faults through the installed host action and the mechanism's prefilters, with the
// real target interpreter: the interrupted code saturated just before its store faulted,
// and after the interpreter has completed the store, the code's own VSCR still shows SAT
// (and NJ), though the kernel's frame does not carry VSCR here. (The inspector does not
// decode an element store: its fault is let run once more before it is forwarded.)
class VectorStatusOnFaultTest : public TargetInterpreterOnFaultTest {
 protected:
  ScopedLink<decltype(MachineStateLinks::hostSignalDispatch)> dispatch{MachineStateLinks::hostSignalDispatch,
                                                                       &runSegvPrefilters};
  ScopedLink<decltype(MachineStateLinks::isStoreCrossingPage)> inspector{MachineStateLinks::isStoreCrossingPage,
                                                                         &FaultInspector::isStoreCrossingPage};
  void SetUp() override {
    TargetInterpreterOnFaultTest::SetUp();
    prefilterThread = thread;
    unservedFaults = 0;
    // The old flag is saved before it is overwritten, since TearDown puts it back for the tests
    // that follow.
    savedAltivec = hostHasAltivec;
    hostHasAltivec = true;
    probeHostFrameVscr();
    // The places of page B and of the redirected page C in view 0 are not there: an access
    // to either faults.
    ASSERT_EQ(munmap(view0.bytes() + (PAGE_B - AREA), 8192), 0);
  }
  void TearDown() override {
    hostFrameLacksVscr = false;
    hostHasAltivec = savedAltivec;
    TargetInterpreterOnFaultTest::TearDown();
  }
  static constexpr std::uint32_t PAGE_C = PAGE_B + 4096;
  // Declared after the dispatch link, so the handler is installed once its dispatch target is in
  // place and is removed before that target is.
  InstalledFaultAction hostAction{&hostFaultSignalHandler};
  bool savedAltivec = false;
};

TEST_F(VectorStatusOnFaultTest, SaturationBeforeAStoreTheInterpreterCompletesIsKept) {
  ASSERT_TRUE(hostFrameLacksVscr) << "the platform's frames carry VSCR: nothing to keep";
  MemoryMapError error = 99;
  unsigned char* window = reinterpret_cast<unsigned char*>(
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(PAGE_C, 4096, true, true, false, error));
  ASSERT_EQ(error, 0u);
  subjectPageMap[PAGE_C >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, true);
  // 0x7FFFFFFF + 1 is clamped to 0x7FFFFFFF and sets SAT, while 0x7FFFFFFF + 0 gives the same sum
  // without it. The stored element is therefore equal in both variants, and VSCR alone tells them
  // apart.
  alignas(16) static const std::uint32_t top[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  alignas(16) static const std::uint32_t ones[4] = {1, 1, 1, 1}, zeros[4] = {0, 0, 0, 0};
  struct Case {
    const char* what;
    bool wordStore, saturating;
    std::uint32_t vscrBefore;
  } cases[] = {
      {"a word store crossing into a page held in view 1", true, true, 0},
      {"the same with NJ set", true, true, HOST_VSCR_NJ},
      {"the same without saturation", true, false, HOST_VSCR_NJ},
      {"an element store to a redirected page", false, true, 0},
      {"the same without saturation", false, false, HOST_VSCR_NJ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(hostA() + 4092, 0, 4);
    std::memset(hostB(), 0, 4);
    std::memset(window, 0, 16);
    // VSCR is held in the last word of a vector, so the initial value goes into vscr[3] and the
    // value read back appears in vscr[7]. The array must be 16-byte aligned, because lvx and stvx
    // ignore the four low address bits.
    alignas(16) std::uint32_t vscr[8] = {0, 0, 0, c.vscrBefore, 0, 0, 0, 0};
    // PAGE_B - 2 starts in mapped page A and runs into the hole left in view 0. PAGE_C + 8 selects
    // element 2 of the vector, so window bytes 8 to 11 change and the bytes checked at 4 and 12
    // must stay zero.
    const std::uint64_t address = c.wordStore ? PAGE_B - 2 : PAGE_C + 8;
    saturateThenStore(c.wordStore, address, 0x11223344, top, c.saturating ? ones : zeros, vscr);
    // A fault that the prefilters did not serve is stepped over, which could leave VSCR looking
    // right although the store was skipped. This count rules that out.
    EXPECT_EQ(unservedFaults, 0);
    // With NJ set and a saturating add, both bits must come back. Without saturation SAT must stay
    // clear, so a handler that always set it would fail as well.
    EXPECT_EQ(vscr[7], c.vscrBefore | (c.saturating ? HOST_VSCR_SAT : 0)) << std::hex << vscr[7];
    if (c.wordStore) {
      const unsigned char first[] = {0x11, 0x22}, second[] = {0x33, 0x44};
      EXPECT_EQ(std::memcmp(hostA() + 4094, first, 2), 0);
      EXPECT_EQ(std::memcmp(hostB(), second, 2), 0);
    } else {
      std::uint32_t stored;
      std::memcpy(&stored, window + 8, 4);
      EXPECT_EQ(stored, 0x7FFFFFFFu);
      EXPECT_EQ(window[4], 0);
      EXPECT_EQ(window[12], 0);
    }
  }
  RedirectingSharedMemoryMapper::unmapSubjectRange(PAGE_C, 4096);
  delete theRedirectingMapper;
}

}  // namespace
