/*
 * Checks how the address of a faulting host instruction is classified against the recorded special
 * sites and the translated code areas, and what the fault prefilters answer for it. Most tests
 * build a FakeState with a chosen nip and registers and a made-up siginfo_t, call one function
 * directly, then compare the answer and whatever it changed in the state or the signal
 * information. CodeFetchTest instead installs a real signal action and reads from pages that
 * fault. The prefilter tests also depend on process-wide state: the address space of a page,
 * memoryMapLock, the interpreter factory link and theRedirectingMapper. That state has to be set
 * up before the prefilter is called.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "subjectMachineStateManager/exceptions/common/SegvPrefilters.h"
#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

using namespace signaltest;

namespace {

// The entry address of a function (ELFv1: the first word of its descriptor).
template <typename F>
std::uint64_t entryOf(F* function) {
  // Under ELFv1 a function pointer is the address of a descriptor, so one load through it gives
  // the address of the first instruction, which can be compared with a nip. With an ABI that has
  // no descriptors the same load would return instruction words instead.
  return *reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const void*>(function));
}

// Four widths, for loads and stores, in plain and swapped form: 4 * 2 * 2 = 16 entries, the lower
// bound used for the recorded sites below.
std::vector<std::uint64_t> orderedAccessorEntries() {
  return {entryOf(&loadAcquire8),         entryOf(&loadAcquire16),         entryOf(&loadAcquire32),
          entryOf(&loadAcquire64),        entryOf(&storeRelease8),         entryOf(&storeRelease16),
          entryOf(&storeRelease32),       entryOf(&storeRelease64),        entryOf(&loadAcquireSwapped8),
          entryOf(&loadAcquireSwapped16), entryOf(&loadAcquireSwapped32),  entryOf(&loadAcquireSwapped64),
          entryOf(&storeReleaseSwapped8), entryOf(&storeReleaseSwapped16), entryOf(&storeReleaseSwapped32),
          entryOf(&storeReleaseSwapped64)};
}

// The site recorded within the first instructions of a function, or 0.
std::uint64_t siteWithin(std::uint64_t entry) {
  // The window is half open and 64 bytes long, sixteen instructions: an entry at 0x1000 accepts
  // sites from 0x1000 to 0x103f. An accessor whose access lies further in would be reported as
  // having no site. Records with address 0 cannot match, since a real entry is above 0.
  for (const SpecialSiteRecord& site : specialSites) {
    if (site.address >= entry && site.address < entry + 64) return site.address;
  }
  return 0;
}

TEST(FaultSiteTest, EveryOrderedAccessorHasOneSiteOfItsType) {
  unsigned recorded = 0;
  // A record with address 0 counts as empty. The bound is "at least" because the table also holds
  // sites of other types, such as the code fetch tested further down.
  for (const SpecialSiteRecord& site : specialSites) recorded += site.address != 0;
  EXPECT_GE(recorded, 16u);
  for (std::uint64_t entry : orderedAccessorEntries()) {
    std::uint64_t site = siteWithin(entry);
    ASSERT_NE(site, 0u);
    FakeState state(site);
    EXPECT_EQ(classifyFaultSite(&state.state), SPECIAL_ORDERED_ACCESS);
    // A site is one exact instruction address, so the very next instruction, 4 bytes on, must
    // already be unknown.
    FakeState next(site + 4);
    EXPECT_EQ(classifyFaultSite(&next.state), SPECIAL_UNKNOWN);
  }
  // A nip of 0 must not be matched with an empty record, whose address is 0 as well.
  FakeState nowhere(0);
  EXPECT_EQ(classifyFaultSite(&nowhere.state), SPECIAL_UNKNOWN);
}

TEST(FaultSiteTest, TranslatedCodeAreasIncludeTheirLastByte) {
  // The MemoryRegion header is constructed inside the area it describes, hence the alignment. The
  // header belongs to the range too: the case for start expects translated code. Being static, the
  // storage needs no release after the placement new.
  alignas(16) static char area[0x1000];
  MemoryRegion* region = new (area) MemoryRegion(MR_BBTARGETCODE, sizeof(MemoryRegion), sizeof area);
  const std::uint64_t start = reinterpret_cast<std::uint64_t>(area), last = start + sizeof area - 1;
  TargetCodeStoreMapper::addCodeRange(region);
  // The range is [start, start + 0x1000). If start were 0x10000, then 0x10fff would still be
  // translated code, while 0xffff and 0x11000 would be unknown.
  struct Case {
    std::uint64_t nip;
    std::uint32_t type;
  } cases[] = {{start - 1, SPECIAL_UNKNOWN},
               {start, SPECIAL_TRANSLATED_CODE},
               {last, SPECIAL_TRANSLATED_CODE},
               {last + 1, SPECIAL_UNKNOWN}};
  for (const Case& c : cases) {
    FakeState state(c.nip);
    EXPECT_EQ(classifyFaultSite(&state.state), c.type) << std::hex << c.nip;
  }
  // A range is added by its region but removed by its start address. The last byte, accepted a
  // moment ago, must be unknown afterwards, and the lock must be free again after the adding, the
  // lookups and the removal.
  TargetCodeStoreMapper::removeCodeRange(start);
  FakeState state(last);
  EXPECT_EQ(classifyFaultSite(&state.state), SPECIAL_UNKNOWN);
  EXPECT_EQ(TargetCodeStoreMapper::lock, 0u);
}

// A target interpreter whose step only answers a chosen result.
struct FakeTargetInterpreter : TargetInterpreter {
  // These are static because the prefilter obtains its interpreter through the factory link, so a
  // test holds no pointer to the instance and can only steer and count through the class.
  static int nextResult;
  static int steps;
  // Stands for one completed instruction: the nip moves on by 4 and the step is counted, but no
  // memory is touched.
  void run(ThreadContext*, ExceptionState* state) override {
    ++steps;
    state->setNip(state->getNip() + 4);
  }
  std::uint32_t getResult() override { return nextResult; }
  void runUntilExit(ThreadContext*, ExceptionState*) override {}
  void setFaultingAccessList(FaultingAccessList*) override {}
};
int FakeTargetInterpreter::nextResult = 0;
int FakeTargetInterpreter::steps = 0;
TargetInterpreter* makeFakeTargetInterpreter() { return new FakeTargetInterpreter(); }
// Plays the case in which no interpreter is available; TearDown also puts it back as the factory.
TargetInterpreter* noTargetInterpreter() { return nullptr; }

class SegvPrefilterTest : public ::testing::Test {
 protected:
  // The process emulation's fault inspector, linked as the translator links it.
  ScopedLink<decltype(MachineStateLinks::isStoreCrossingPage)> inspector{MachineStateLinks::isStoreCrossingPage,
                                                                         &FaultInspector::isStoreCrossingPage};
  void SetUp() override {
    context = newContext();
    FakeTargetInterpreter::steps = 0;
    FakeTargetInterpreter::nextResult = 0;
  }
  void TearDown() override {
    // Undoes what a test may have linked. The mapper in particular is a local variable of its
    // test, so the global pointer would dangle if it were kept.
    MachineStateLinks::createPPCTargetInterpreter = &noTargetInterpreter;
    theRedirectingMapper = nullptr;
    delete context;
  }
  ThreadContext* context;
};

// Subject pages held in address spaces for these tests.
constexpr std::uint32_t HELD_PAGE = 0x30000000;
// No test here assigns this page an address space, so a lookup for it finds no holder.
constexpr std::uint32_t UNHELD_PAGE = 0x31000000;

TEST_F(SegvPrefilterTest, OrderedAccessIsSentToTheAddressSpaceHoldingThePage) {
  setAddressSpaceIDOfPage(HELD_PAGE, 3);
  std::uint64_t site = siteWithin(entryOf(&loadAcquire32));
  ASSERT_NE(site, 0u);
  FakeState state(site);
  // Register 0 carries the address of the access. The prefilter puts the address space ID into its
  // upper half: ID 3 and address 0x30000024 give 0x330000024. REQUIRE_RETURN then lets the same
  // instruction run again with the new address.
  state.state.setGpr0(HELD_PAGE + 0x24);
  siginfo_t info = makeInfo(SIGSEGV, SEGV_MAPERR, HELD_PAGE + 0x24);
  EXPECT_EQ(sigHandlerAddressSpaceFault(&info, &state.state, context), REQUIRE_RETURN);
  EXPECT_EQ(state.state.getGpr(0), (3ull << 32) | (HELD_PAGE + 0x24));

  // Only SEGV_MAPERR is looked at.
  siginfo_t access = makeInfo(SIGSEGV, SEGV_ACCERR, HELD_PAGE);
  // Clearing the register first makes any rewriting by the passed-on fault visible.
  state.state.setGpr0(0);
  EXPECT_EQ(sigHandlerAddressSpaceFault(&access, &state.state, context), PASS_ON);
  EXPECT_EQ(state.state.getGpr(0), 0u);
}

// The translator's fetch of subject code: a fault there is answered, not the translator's end.
TEST_F(SegvPrefilterTest, AFaultingCodeFetchResumesAfterItsAccessAsFailed) {
  setAddressSpaceIDOfPage(HELD_PAGE, 3);
  const std::uint64_t fetch = siteWithin(entryOf(&fetchSubjectCodeByte));
  ASSERT_NE(fetch, 0u);
  FakeState probe(fetch);
  EXPECT_EQ(classifyFaultSite(&probe.state), SPECIAL_CODE_FETCH);
  // There are three outcomes. A failed fetch skips the 4-byte access and leaves FAILED_CODE_FETCH
  // in r3. A page held by another address space keeps the nip, so the access is repeated, with r0
  // widened to 0x330000008. A signal sent by a process, or a fault at a site of another type, is
  // passed on with all three registers as they were.
  struct Case {
    const char* what;
    std::uint64_t nip;
    int signal, code;
    std::uint32_t address;
    HandleResponse answer;
    std::uint64_t nipAfter, r3After, r0After;
  } const cases[] = {
      {"past a file's end", fetch, SIGBUS, BUS_ADRERR, UNHELD_PAGE, REQUIRE_RETURN, fetch + 4,
       static_cast<std::uint64_t>(FAILED_CODE_FETCH), UNHELD_PAGE},
      {"a page the subject may not read", fetch, SIGSEGV, SEGV_ACCERR, UNHELD_PAGE, REQUIRE_RETURN, fetch + 4,
       static_cast<std::uint64_t>(FAILED_CODE_FETCH), UNHELD_PAGE},
      {"an unmapped page", fetch, SIGSEGV, SEGV_MAPERR, UNHELD_PAGE, REQUIRE_RETURN, fetch + 4,
       static_cast<std::uint64_t>(FAILED_CODE_FETCH), UNHELD_PAGE},
      {"a page held in another address space", fetch, SIGSEGV, SEGV_MAPERR, HELD_PAGE + 8, REQUIRE_RETURN, fetch, 7,
       (3ull << 32) | (HELD_PAGE + 8)},
      {"sent by a process", fetch, SIGBUS, SI_USER, UNHELD_PAGE, PASS_ON, fetch, 7, UNHELD_PAGE},
      {"an ordered accessor", siteWithin(entryOf(&loadAcquire8)), SIGBUS, BUS_ADRERR, UNHELD_PAGE, PASS_ON,
       siteWithin(entryOf(&loadAcquire8)), 7, UNHELD_PAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeState state(c.nip);
    // The 7 is a marker: r3 is the register for a function's result, so it may change only when
    // the fetch is answered as failed.
    state.state.setGpr(3, 7);
    state.state.setGpr0(c.address);
    siginfo_t info = makeInfo(c.signal, c.code, c.address);
    EXPECT_EQ(sigHandlerCodeFetchFault(&info, &state.state, context), c.answer);
    EXPECT_EQ(state.state.getNip(), c.nipAfter);
    EXPECT_EQ(state.state.getGpr(3), c.r3After);
    EXPECT_EQ(state.state.getGpr(0), c.r0After);
  }
}

// The same with real faults: a host action hands the fault to the prefilter, and the fetch
// answers FAILED_CODE_FETCH for a file page past the file's end (SIGBUS) and for a page
// without access (SIGSEGV); a readable byte is read.
void fetchFaultAction(int, siginfo_t* info, void* host) {
  // Returning after any other answer would run the faulting load again without end, so the test
  // process is aborted instead. The third argument of the action is the host's saved context,
  // which the prefilter changes in place; the changes take effect when the action returns.
  if (sigHandlerCodeFetchFault(info, static_cast<ExceptionState*>(host), nullptr) != REQUIRE_RETURN) std::abort();
}

TEST(CodeFetchTest, AFetchFromAPageThatFaultsAnswersFailed) {
  struct sigaction action = {}, savedSegv, savedBus;
  action.sa_sigaction = &fetchFaultAction;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, &savedSegv);
  sigaction(SIGBUS, &action, &savedBus);
  const long page = sysconf(_SC_PAGESIZE);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fputc(0x5a, file), 0x5a);
  // The byte must reach the file before the mapping is read. With an empty file, the first page
  // would also lie past the end and the plain read would fault.
  std::fflush(file);
  // The file holds one byte but two pages are mapped. The first page is readable, its rest filled
  // with zeros; the second lies wholly past the end, so touching it raises SIGBUS.
  auto* mapped = static_cast<unsigned char*>(mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fileno(file), 0));
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_EQ(fetchSubjectCodeByte(mapped), 0x5a);
  EXPECT_EQ(fetchSubjectCodeByte(mapped + page + 1), FAILED_CODE_FETCH) << "past the file's end";
  // Taking away the access turns the page that was just read successfully into one that raises
  // SIGSEGV.
  mprotect(mapped, page, PROT_NONE);
  EXPECT_EQ(fetchSubjectCodeByte(mapped), FAILED_CODE_FETCH) << "no access";
  munmap(mapped, 2 * page);
  std::fclose(file);
  // Put back the former actions, so that a later fault in this process is not handed to the fetch
  // prefilter.
  sigaction(SIGSEGV, &savedSegv, nullptr);
  sigaction(SIGBUS, &savedBus, nullptr);
}

TEST_F(SegvPrefilterTest, AnUnheldPageLeavesItToTheStoreCrossingCheck) {
  // stw r4,0(r3) and lwz r4,0(r3), executed nowhere: only decoded.
  static const std::uint32_t store[] = {0x90830000};
  static const std::uint32_t load[] = {0x80830000};
  std::uint64_t orderedSite = siteWithin(entryOf(&storeRelease32));
  // The store is 4 bytes wide. At page offset 0xffe it covers 0xffe to 0x1001 and crosses into the
  // next page; at 0xffc it ends at 0xfff and does not. The busy case has no interpreter and still
  // expects REQUIRE_RETURN, so the lock must be tried before an interpreter is needed.
  struct Case {
    std::uint64_t nip;
    std::uint64_t r3;
    bool lockBusy;
    bool interpreter;
    int stepResult;
    HandleResponse answer;
  } cases[] = {
      {orderedSite, UNHELD_PAGE, false, true, 0, PASS_ON},  // the accessor's own store: no crossing
      {reinterpret_cast<std::uint64_t>(store), UNHELD_PAGE + 0xffe, true, false, 0, REQUIRE_RETURN},  // busy: retried
      {reinterpret_cast<std::uint64_t>(store), UNHELD_PAGE + 0xffe, false, true, 0, REQUIRE_RETURN},  // completed
      {reinterpret_cast<std::uint64_t>(store), UNHELD_PAGE + 0xffe, false, true, 2, PASS_ON},         // step failed
      {reinterpret_cast<std::uint64_t>(store), UNHELD_PAGE + 0xffe, false, false, 0, PASS_ON},        // no interpreter
      {reinterpret_cast<std::uint64_t>(store), UNHELD_PAGE + 0xffc, false, true, 0, PASS_ON},         // within the page
      {reinterpret_cast<std::uint64_t>(load), UNHELD_PAGE + 0xffe, false, true, 0, PASS_ON},          // not a store
  };
  for (const Case& c : cases) {
    FakeState state(c.nip);
    state.state.setGpr(3, c.r3);
    state.state.setGpr0(c.r3);
    siginfo_t info = makeInfo(SIGSEGV, SEGV_MAPERR, c.r3);
    // Acts as another holder of the lock. The prefilter must not wait for it: returning lets the
    // store fault again and be retried.
    if (c.lockBusy) memoryMapLock = 1;
    MachineStateLinks::createPPCTargetInterpreter = c.interpreter ? &makeFakeTargetInterpreter : &noTargetInterpreter;
    FakeTargetInterpreter::nextResult = c.stepResult;
    EXPECT_EQ(sigHandlerAddressSpaceFault(&info, &state.state, context), c.answer) << std::hex << c.r3;
    EXPECT_EQ(state.state.getGpr(0), c.r3);  // never rewritten
    // Where the test left the lock free, the prefilter must leave it free on every path, including
    // a failed step and a missing interpreter.
    if (!c.lockBusy) {
      EXPECT_EQ(memoryMapLock, 0u);
    }
    memoryMapLock = 0;
  }
}

TEST_F(SegvPrefilterTest, FaultsInTheRedirectWindowShowTheInterpretersAccess) {
  setAddressSpaceIDOfPage(HELD_PAGE, 1);
  // The window runs from 0xa000000000 to 0xafffffffff inclusive. For a fault inside it, the
  // address is replaced by the interpreter's last recorded one, and the code tells whether that
  // page is held by an address space: SEGV_ACCERR if so, SEGV_MAPERR if not. The answer stays
  // PASS_ON, so later handlers see the corrected information.
  struct Case {
    std::uint64_t address;
    std::uint32_t recorded;
    int codeAfter;
    std::uint64_t addressAfter;
  } cases[] = {
      {0xa000000000ull, HELD_PAGE + 8, SEGV_ACCERR, HELD_PAGE + 8},
      {0xafffffffffull, UNHELD_PAGE + 8, SEGV_MAPERR, UNHELD_PAGE + 8},
      {0xb000000000ull, HELD_PAGE + 8, SEGV_MAPERR, 0xb000000000ull},  // outside: untouched
  };
  for (const Case& c : cases) {
    context->interpreter->lastAccess.address = c.recorded;
    context->interpreter->lastAccess.size = 32;
    siginfo_t info = makeInfo(SIGSEGV, SEGV_MAPERR, c.address);
    FakeState state(0x1234);
    EXPECT_EQ(sigHandlerRedirectedAccess(&info, &state.state, context), PASS_ON);
    EXPECT_EQ(info.si_code, c.codeAfter) << std::hex << c.address;
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(info.si_addr), c.addressAfter);
  }
  // A signal sent by a process describes no access, so its code must not be rewritten.
  siginfo_t sent = makeInfo(SIGSEGV, SI_USER);
  FakeState state(0x1234);
  EXPECT_EQ(sigHandlerRedirectedAccess(&sent, &state.state, context), PASS_ON);
  EXPECT_EQ(sent.si_code, SI_USER);
}

TEST_F(SegvPrefilterTest, FaultsOnRedirectedPagesAreSteppedOnce) {
  RedirectingSharedMemoryMapper mapper;
  theRedirectingMapper = &mapper;
  // Starts at a value other than 0, so the assertion holds only if the call really stores its
  // result.
  MemoryMapError error = 99;
  RedirectingSharedMemoryMapper::mapAnonymousRedirected(0x40000000, 0x4000, true, true, false, error);
  ASSERT_EQ(error, 0u);
  MachineStateLinks::createPPCTargetInterpreter = &makeFakeTargetInterpreter;
  // The mapping covers 0x40000000 to 0x40003fff, so 0x40004000 is the first address outside and
  // must cause no step. Inside, exactly one step runs and its result decides: 0 returns, 1
  // restarts and sets forceInterpret, 2 and 3 pass the fault on.
  struct Case {
    std::uint64_t address;
    int result;
    HandleResponse answer;
    int steps;
    std::uint8_t forced;
  } cases[] = {
      {0x40000010, 0, REQUIRE_RETURN, 1, 0}, {0x40003fff, 1, REQUIRE_RESTART, 1, 1}, {0x40001000, 2, PASS_ON, 1, 0},
      {0x40001000, 3, PASS_ON, 1, 0},        {0x40004000, 0, PASS_ON, 0, 0},  // no redirected mapping
  };
  for (const Case& c : cases) {
    FakeTargetInterpreter::steps = 0;
    FakeTargetInterpreter::nextResult = c.result;
    // Cleared for each case, since result 1 sets it and the next case expects 0.
    context->interpreter->forceInterpret = 0;
    siginfo_t info = makeInfo(SIGSEGV, SEGV_ACCERR, c.address);
    FakeState state(0x2000);
    EXPECT_EQ(sigHandlerRedirectedAccess(&info, &state.state, context), c.answer) << std::hex << c.address;
    EXPECT_EQ(FakeTargetInterpreter::steps, c.steps);
    EXPECT_EQ(context->interpreter->forceInterpret, c.forced);
    EXPECT_EQ(mapper.lock, 0u);
  }
  RedirectingSharedMemoryMapper::unmapSubjectRange(0x40000000, 0x4000);
}

}  // namespace
