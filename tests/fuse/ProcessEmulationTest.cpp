/*
 * Checks the process emulation objects and their configuration switches by pinning what can be
 * observed: the fields set at construction, virtual slot numbers, path and word hooks, alignment
 * and signal helpers, the serialized auxiliary vector and the switch table. Much of the state
 * involved is process-wide, such as the static stack bounds, the FU_ switches and the function
 * links, so a test that changes it either restores it or sets it before checking. The switch table
 * test also reads defaults, which hold only while other tests leave the switches as they found
 * them.
 */
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/config/ConfigHandlerList.h"

namespace {

// The vtable slot of a virtual member function, from its pointer-to-member form (the
// pointer word holds 1 + the byte offset of the slot).
template <typename Member>
long slotOf(Member member) {
  // The first word encodes the slot and the second adjusts the object pointer, so only the first
  // is used. A function in the third slot is encoded as 1 + 16 = 17, and (17 - 1) / 8 gives 2. For
  // a non-virtual member the first word is a code address and the result means nothing.
  std::uint64_t words[2];
  static_assert(sizeof member == sizeof words, "a pointer to member function is two words");
  std::memcpy(words, &member, sizeof words);
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// The base with its two required operations and nothing else.
class PlainFuse : public BaseFuse {
 public:
  int setTargetSigaction(int, const struct sigaction*, struct sigaction*) override { return 0; }
  const char* getInterpreterFsRoot() override { return "/plain"; }
};

// Microseconds count only when the seconds are equal: {5, 900000} is not after {6, 100} although
// its tv_usec is larger. Equal times also pass, which matters because two clock readings may
// coincide.
bool notAfter(const timeval& a, const timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}

TEST(ProcessEmulation, ConstructionSetsTheFieldsAndTheLayout) {
  // These three values are static and outlive any one Fuse. Clearing them first means that the
  // nonzero values checked below come from this construction and not from an earlier test.
  Fuse::setSubjectStackTop(0);
  Fuse::setSubjectStackLimit(0);
  Fuse::setSubjectMmapBase(0);
  timeval before;
  gettimeofday(&before, nullptr);
  {
    // The inner scope ends the object's life before the last check, which expects the destructor
    // to have cleared the error manager's link. The start time must lie between the two clock
    // readings taken around the construction.
    Fuse fuse("/bin/subject");
    timeval after;
    gettimeofday(&after, nullptr);
    EXPECT_EQ(fuse.instanceKind, 1u);
    EXPECT_EQ(fuse.execDataReadFd, -1);
    EXPECT_EQ(fuse.execDataWriteFd, -1);
    EXPECT_EQ(fuse.execDataRemaining, 0u);
    EXPECT_EQ(fuse.futureMappingsLocked, 0);
    EXPECT_EQ(fuse.threadsCreated, 0);
    EXPECT_EQ(fuse.currentBreak, 0u);
    EXPECT_EQ(fuse.argumentBytes, 0u);
    EXPECT_EQ(fuse.listenerThreadId, 0u);
    EXPECT_EQ(fuse.effectiveUid, geteuid());
    EXPECT_EQ(fuse.effectiveGid, getegid());
    EXPECT_TRUE(notAfter(before, fuse.startTime));
    EXPECT_TRUE(notAfter(fuse.startTime, after));
    EXPECT_STREQ(fuse.programPath, "/bin/subject");
    EXPECT_EQ(fuse.conventions, nullptr);
    EXPECT_EQ(Fuse::getSubjectStackTop(), 0xbffe0000u);
    // The limit lies 0x200000 bytes, or 2 MiB, below the stack top.
    EXPECT_EQ(Fuse::getSubjectStackLimit(), 0xbfde0000u);
    EXPECT_EQ(Fuse::getSubjectMmapBase(), 0x70000000u);
    // The error reports read the program path and the start time through their link.
    ASSERT_NE(ErrorManagerLinks::processEmulation, nullptr);
    EXPECT_STREQ(ErrorManagerLinks::processEmulation->subjectProgramPath(), "/bin/subject");
    EXPECT_EQ(ErrorManagerLinks::processEmulation->processStartTime().tv_usec, fuse.startTime.tv_usec);
  }
  EXPECT_EQ(ErrorManagerLinks::processEmulation, nullptr);
}

TEST(ProcessEmulation, VirtualSlotsKeepTheirOrder) {
  // Slots 0 and 1 are the two destructors.
  EXPECT_EQ(slotOf(&BaseFuse::transformPath), 2);
  // An override takes the slot of the function it replaces, so the numbers follow the order of
  // declaration in the base. Inserting or moving a virtual function there shifts the ones after it
  // and fails here.
  EXPECT_EQ(slotOf(&BaseFuse::checkSubjectPageAccess), 3);
  EXPECT_EQ(slotOf(&BaseFuse::setTargetSigaction), 4);
  EXPECT_EQ(slotOf(&BaseFuse::maskSubjectWord), 5);
  EXPECT_EQ(slotOf(&BaseFuse::getInitialPrecisionWord), 6);
  EXPECT_EQ(slotOf(&BaseFuse::getInterpreterFsRoot), 7);
  EXPECT_EQ(slotOf(&Fuse::transformPath), 2);
  EXPECT_EQ(slotOf(&Fuse::getInterpreterFsRoot), 7);
}

TEST(ProcessEmulation, BaseHooks) {
  PlainFuse base;
  EXPECT_EQ(base.instanceKind, 0u);
  char out[8];
  // The 'z' filling shows which bytes the hook writes. For "/abc" in 8 bytes, the four after the
  // text must become zero.
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(base.transformPath(nullptr, "/abc", out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "/abc");
  EXPECT_EQ(out[7], '\0');  // strncpy fills the rest with zeros
  std::memset(out, 'z', sizeof out);
  // With a size of 4 only "/lon" is copied and out[4] keeps its 'z'. The result has no terminator,
  // so the check builds a string of explicit length instead of reading out as a C string.
  base.transformPath(nullptr, "/longer-than-8", out, 4, 0);
  EXPECT_EQ(std::string(out, 5), "/lonz");  // at most size bytes, no terminator added
  EXPECT_EQ(base.checkSubjectPageAccess(nullptr, 0x8048000), 0);
  // The base returns the word unchanged, while Fuse reduces the same word to 0xb in the next test.
  EXPECT_EQ(base.maskSubjectWord(0x0b00000b), 0x0b00000bu);
}

TEST(ProcessEmulation, FuseHooks) {
  Fuse fuse("/bin/subject");
  EXPECT_EQ(fuse.maskSubjectWord(0x0b00000b), 0xbu);
  char out[16];
  // The return value differs from the base's 0 even though the path is copied the same way, so a
  // caller can't take a nonzero result to mean that the path was changed.
  EXPECT_EQ(fuse.transformPath(nullptr, "/etc/passwd", out, sizeof out, 0), 3);  // copied unchanged
  EXPECT_STREQ(out, "/etc/passwd");

  // The precision switch is global. It is saved here and put back after the loop, and the loop
  // uses EXPECT, which carries on after a failure, so the restoring line is still reached.
  const std::uint32_t savedPrecision = X87_PRECISION_TYPE;
  const struct {
    const char* name;
    std::uint32_t value;  // X87_PRECISION_TYPE's value for the name
    std::uint32_t word;
  } precisions[] = {{"80BIT", 1, 128}, {"64BIT", 0, 0}, {"64BIT_PLUS", 2, 0}};
  for (const auto& precision : precisions) {
    X87_PRECISION_TYPE = precision.value;
    // Only the value 1 produces a nonzero word; 0 and 2 both give 0.
    EXPECT_EQ(fuse.getInitialPrecisionWord(), precision.word) << precision.name;
  }
  X87_PRECISION_TYPE = savedPrecision;
  EXPECT_STREQ(fuse.getInterpreterFsRoot(), "");
}

TEST(ProcessEmulation, Utilities) {
  // Rounding up is done in 32 bits and wraps: 0xfffff001 + 0xfff is 0x100000000, which leaves 0.
  // An address in the last page therefore rounds up to 0, not to a higher address.
  EXPECT_EQ(pageAlignUp(0xfffff001), 0u);
  EXPECT_EQ(pageAlignUp(0x1001), 0x2000u);
  EXPECT_EQ(pageAlignDown(0x1fff), 0x1000u);
  EXPECT_EQ(alignUp4(5), 8u);
  // A value that is already aligned stays as it is, while 5 becomes (5 + 3) with the low two bits
  // cleared, which is 8.
  EXPECT_EQ(alignUp4(8), 8u);
  EXPECT_EQ(alignUp8(9), 16u);
  const struct {
    int signal;
    bool valid;
    bool realtime;
  } signals[] = {{0, false, false}, {1, true, false},  {31, true, false}, {32, true, true},
                 {64, true, true},  {65, false, true}, {-1, false, false}};
  // The two predicates are independent. Signals 1 to 64 are valid, but 65 is reported as realtime
  // and not valid, so a realtime answer alone doesn't prove that a number is in range.
  for (const auto& row : signals) {
    EXPECT_EQ(isValidSignalNumber(row.signal), row.valid) << row.signal;
    EXPECT_EQ(isRealtimeSignal(row.signal), row.realtime) << row.signal;
  }
  const std::int32_t savedMode = memoryConsistencyMode;
  memoryConsistencyMode = 0;
  EXPECT_TRUE(isMemoryConsistencyModeOff());
  memoryConsistencyMode = 2;
  EXPECT_FALSE(isMemoryConsistencyModeOff());
  memoryConsistencyMode = savedMode;

  const std::uint64_t inaccessible = getInaccessibleTargetAddress(nullptr, 0x1000);
  // The address is the start of the last page below 2^44: 0x100000000000 - 0x1000 = 0xFFFFFFFF000.
  // The literal in the next check assumes pages of 4096 bytes.
  EXPECT_EQ(inaccessible, (std::uint64_t{1} << 44) - static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(inaccessible, 0xFFFFFFFF000u);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The pipe must hold a byte before the read. With an empty pipe and its write end still open,
  // the read would block instead of trying the copy that fails with EFAULT.
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(read(ends[0], reinterpret_cast<void*>(inaccessible), 1), -1);
  EXPECT_EQ(errno, EFAULT);
  close(ends[0]);
  close(ends[1]);
}

TEST(ProcessEmulation, SubjectAuxiliaryVectorIsLittleEndianPairs) {
  Fuse fuse;
  // The starting value 99 shows that the call stores a size even when the list is empty. The
  // caller owns the returned array and frees it with delete[], which also accepts a null pointer.
  std::uint32_t size = 99;
  std::uint8_t* empty = fuse.getSubjectAuxiliaryVector(&size);
  EXPECT_EQ(size, 0u);
  delete[] empty;

  static const char platform[] = "i686";
  Auxiliary entries[] = {{15, reinterpret_cast<std::uint64_t>(platform), "AT_PLATFORM"},
                         {16, 0x1000bf1ffull, "AT_HWCAP"},
                         {0, 0, "AT_NULL"}};
  for (Auxiliary& entry : entries) fuse.auxiliaryList.append(&entry);
  // This address takes the place of the host pointer in the AT_PLATFORM entry. Values are cut to
  // their low 32 bits, so 0x1bfffe123 becomes 0xbfffe123 and is stored as 23 e1 ff bf.
  fuse.platformStringAddress = 0x1bfffe123ull;
  std::uint8_t* vector = fuse.getSubjectAuxiliaryVector(&size);
  // Each entry takes 8 bytes, a 32-bit type followed by a 32-bit value, so three entries including
  // AT_NULL make 24.
  ASSERT_EQ(size, 24u);
  const std::uint8_t expected[24] = {15,   0,    0,    0,    0x23, 0xe1, 0xff, 0xbf, 16, 0, 0, 0,
                                     0xff, 0xf1, 0x0b, 0x00, 0,    0,    0,    0,    0,  0, 0, 0};
  EXPECT_EQ(std::memcmp(vector, expected, sizeof expected), 0);
  delete[] vector;
}

ConfigHandler* processEmulationHandler() { return ConfigHandlerList::handlerOf(CONFIG_HANDLER_PROCESS_EMULATION); }

TEST(ProcessEmulationSwitches, TheTableHoldsTheEighteenRecordsInOrder) {
  ConfigHandler* handler = processEmulationHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->secondTable, nullptr);
  const struct {
    const char* name;
    const void* variable;
    std::uint64_t mask;
  } records[] = {
      {"FU_OPT_CRASH_CATCH", &FU_OPT_CRASH_CATCH, 0},
      {"FU_OPT_STRACE", &FU_OPT_STRACE, 0},
      {"FU_OPT_STRACE_CUSTOM", &FU_OPT_STRACE_CUSTOM, 0},
      {"FU_OPT_STRACE_COLOUR", &FU_OPT_STRACE_COLOUR, 0},
      {"FU_OPT_STRACE_PID", &FU_OPT_STRACE_PID, 0},
      {"FU_OPT_STRACE_NEWLINE", &FU_OPT_STRACE_NEWLINE, 0},
      {"SUBJECT_WORLD_ROOT", &SUBJECT_WORLD_ROOT, 1},
      {"FU_DUMP_STRACE_FOR", FU_DUMP_STRACE_FOR, 0},
      {"FU_INTERPRETER_FSROOT", &FU_INTERPRETER_FSROOT, 0},
      {"FU_LD_LIBRARY_PATH", &FU_LD_LIBRARY_PATH, 0},
      {"FU_LD_PRELOAD_OVERRIDE", &FU_LD_PRELOAD_OVERRIDE, 0},
      {"FU_PROC_MS_TIMEOUT", &FU_PROC_MS_TIMEOUT, 0},
      {"BRANNOK_VEXA_LOCATION", &BRANNOK_VEXA_LOCATION, 1},
      {"NO_SECURE_PATHS", &NO_SECURE_PATHS, 0},
      {"MERGE_PASSWD_FILES", &MERGE_PASSWD_FILES, 1},
      {"HAVE_SEPARATE_PASSWORDS", &HAVE_SEPARATE_PASSWORDS, 1},
      {"HAVE_SEPARATE_RESOLV_CONF_FILES", &HAVE_SEPARATE_RESOLV_CONF_FILES, 1},
      {"SUBJECT_KERNEL_RELEASE", &SUBJECT_KERNEL_RELEASE, 1},
  };
  const ConfigSwitchRecord* table = handler->table;
  unsigned count = 0;
  while (table[count].name != nullptr) ++count;
  // The count is asserted before the loop because records has exactly 18 rows; a longer table
  // would make the loop index past its end.
  ASSERT_EQ(count, 18u);  // the cropping switches belong to another table
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE(records[i].name);
    EXPECT_STREQ(table[i].name, records[i].name);
    EXPECT_EQ(table[i].variable, records[i].variable);
    EXPECT_EQ(table[i].sourcesMask, records[i].mask);
  }
  // Kinds, by the functor each record uses.
  const ConfigHandler::ConfigSwitchFunctor* boolKind = &ConfigHandler::boolFunctor;
  const ConfigHandler::ConfigSwitchFunctor* intKind = &ConfigHandler::intFunctor;
  // The numbers are positions in the records array above, so adding or moving a record means
  // changing these lists as well.
  for (int i : {0, 3, 4, 5, 13, 14, 15, 16}) EXPECT_EQ(table[i].functor, boolKind) << table[i].name;
  for (int i : {1, 11}) EXPECT_EQ(table[i].functor, intKind) << table[i].name;
  for (int i : {6, 8, 9, 10, 12, 17}) {
    EXPECT_NE(dynamic_cast<ConfigHandler::StringConfigSwitchFunctor*>(table[i].functor), nullptr) << table[i].name;
  }
  EXPECT_NE(dynamic_cast<StraceCustomConfigFunctor*>(table[2].functor), nullptr);
  auto* bits = dynamic_cast<ConfigHandler::Bitfield64ConfigSwitchFunctor*>(table[7].functor);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->bitCount, 333);
  // The bitfield needs 333 bits. Five 64-bit words hold only 320, so six are required.
  EXPECT_EQ(sizeof FU_DUMP_STRACE_FOR, 6 * sizeof(std::uint64_t));
  // Index 18 is the terminating entry, the one with a null name that stopped the count.
  EXPECT_EQ(table[18].functor, &ConfigHandler::nullFunctor);

  // Defaults.
  EXPECT_TRUE(FU_OPT_CRASH_CATCH);
  EXPECT_EQ(FU_PROC_MS_TIMEOUT, 100u);
  EXPECT_STREQ(BRANNOK_VEXA_LOCATION, "/opt/brannok-vexa");
  EXPECT_STREQ(SUBJECT_WORLD_ROOT, "");
  EXPECT_STREQ(SUBJECT_KERNEL_RELEASE, "");
  // The two FU_LD_ strings start as null while the others checked here start as empty text, so
  // code that reads them has to tell the two cases apart.
  EXPECT_EQ(FU_LD_LIBRARY_PATH, nullptr);
  EXPECT_EQ(FU_LD_PRELOAD_OVERRIDE, nullptr);
  EXPECT_FALSE(MERGE_PASSWD_FILES);
}

TEST(ProcessEmulationSwitches, OnlyFileSwitchesTakeFileLines) {
  ConfigHandler* handler = processEmulationHandler();
  ASSERT_NE(handler, nullptr);
  // This switch has sourcesMask 1 in the table and accepts a value from the file source.
  // FU_OPT_STRACE has mask 0, so the same kind of call further down leaves it at 0.
  handler->set("SUBJECT_WORLD_ROOT", "/i386", CONFIG_SOURCE_FILE);
  EXPECT_STREQ(SUBJECT_WORLD_ROOT, "/i386");
  // Releasing through the record's functor returns the variable to its empty default, which the
  // table test also expects.
  handler->find("SUBJECT_WORLD_ROOT")->functor->release(&SUBJECT_WORLD_ROOT);
  EXPECT_STREQ(SUBJECT_WORLD_ROOT, "");
  handler->set("SUBJECT_KERNEL_RELEASE", "2.6.27", CONFIG_SOURCE_FILE);
  EXPECT_STREQ(SUBJECT_KERNEL_RELEASE, "2.6.27");
  handler->find("SUBJECT_KERNEL_RELEASE")->functor->release(&SUBJECT_KERNEL_RELEASE);
  EXPECT_STREQ(SUBJECT_KERNEL_RELEASE, "");
  FU_OPT_STRACE = 0;
  handler->set("FU_OPT_STRACE", "5", CONFIG_SOURCE_FILE);
  EXPECT_EQ(FU_OPT_STRACE, 0u);
}

// The link takes a plain function pointer, which can't capture anything, so the path for each case
// travels through this global.
const char* subjectPath = nullptr;
const char* currentSubjectPath() { return subjectPath; }

TEST(ProcessEmulationSwitches, StraceCustomSetsTheLevelForMatchingPrograms) {
  ScopedLink<const char* (*)()> path(FuseLinks::subjectProgramPath, &currentSubjectPath);
  ConfigHandler::ConfigSwitchFunctor* functor = processEmulationHandler()->find("FU_OPT_STRACE_CUSTOM")->functor;
  const struct {
    const char* program;
    const char* text;
    std::uint32_t level;
  } cases[] = {
      {"/bin/ls", "ls=2,bash", 2},        // the item without a value is skipped
      {"/usr/bin/lsof", "ls=2,bash", 2},  // a substring matches
      {"/bin/bash", "bash=1,sh=3", 3},    // a later matching pair wins
      {"/bin/true", "ls=2,bash=4", 7},    // no match changes nothing
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.program);
    subjectPath = row.program;
    // The level starts at 7, a value that no pair in the cases sets, so an untouched level can be
    // told from an assigned one. For /bin/bash the pair bash=1 sets 1 first, then sh=3 also
    // matches as a substring and leaves 3.
    FU_OPT_STRACE = 7;
    // The functor is handed its own variable but leaves it null; its effect is on FU_OPT_STRACE.
    // It reports CONFIG_HANDLED even when no item matches.
    EXPECT_EQ(functor->set(row.text, &FU_OPT_STRACE_CUSTOM), CONFIG_HANDLED);
    EXPECT_EQ(FU_OPT_STRACE, row.level);
    EXPECT_EQ(FU_OPT_STRACE_CUSTOM, nullptr);  // never written
  }
  subjectPath = nullptr;
  FU_OPT_STRACE = 0;
}

int startedWith = 0;
// Stands in for the translator's start function. It keeps argc to show that the arguments arrive,
// and returns a recognisable 42 to show that the result is passed back.
int recordingStart(int argc, char**, char**) {
  startedWith = argc;
  return 42;
}

TEST(ProcessEmulation, RunTranslatorRecordsTheFirstThreadAndReturnsTheStartResult) {
  ScopedLink<int (*)(int, char**, char**)> start(FuseLinks::startTranslator, &recordingStart);
  // Zero is no valid thread id, so the later comparison with gettid() shows that runTranslator
  // stored the id of the calling thread.
  mainThreadTid = 0;
  char* argv[] = {nullptr};
  EXPECT_EQ(Fuse::runTranslator(3, argv, argv), 42);
  EXPECT_EQ(startedWith, 3);
  EXPECT_EQ(mainThreadTid, static_cast<int>(gettid()));
}

TEST(ProcessEmulation, SubjectBinaryKind) {
  Fuse fuse;
  EXPECT_TRUE(fuse.isSubjectBinaryKind(8));
  EXPECT_FALSE(fuse.isSubjectBinaryKind(7));
}

// An orphaned listener ends its thread's channel through its deleting destructor, once.
TEST(ProcessEmulation, DestroyServerChannelDeletesTheThreadsChannelOnce) {
  // The counter is static because a local class can't use the automatic variables of the function
  // around it.
  static int destroyed = 0;
  struct CountingChannel : QuenlarkServerChannel {
    ~CountingChannel() override { ++destroyed; }
  };
  ThreadContext* context = new ThreadContext();
  context->serverChannel = new CountingChannel();
  // The call must clear the context's pointer after deleting the channel. The second call relies
  // on that null; otherwise it would delete the same object again.
  Fuse::destroyServerChannel(nullptr, nullptr, context);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(context->serverChannel, nullptr);
  Fuse::destroyServerChannel(nullptr, nullptr, context);  // no channel: nothing
  EXPECT_EQ(destroyed, 1);
  delete context;
}

}  // namespace
