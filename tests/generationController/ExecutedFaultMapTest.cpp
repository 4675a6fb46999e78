// Blocks translated under the options of full precision and stopped at each of their fault
// points by a test signal: the trap word planted there, or for a string loop the fault of
// its store at a page without access, part of the way through. In the signal handler the
// pinned registers and then the block's fault map give the register file; it must equal the
// reference evaluator's state at the x86 instruction the map names, from the IR of the
// instructions before it: the general registers, and the arithmetic flags that the state's
// tag and lazy words stand for.
#include <sys/mman.h>

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "GenControllerFixture.h"
#include "IREvaluator.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "irConstructor/Sx86/flags/X86LazyFlags.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/exceptions/common/DecodedFaultMap.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationController/common/TargetRegisters.h"
#include "utilities/Tlinux/HostTrap.h"

namespace {

using namespace gencontrollertest;

constexpr std::uint32_t GENERAL_REGISTERS = 8;
constexpr std::uint32_t ECX_ID = 1, ESI_ID = 6, EDI_ID = 7;
constexpr const char* NAMES[GENERAL_REGISTERS] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
// The page after the oracle's window: mapped without access, where a store faults.
constexpr std::uint32_t GUARD = ORACLE_WINDOW + ORACLE_WINDOW_BYTES;
// CF, PF, AF, ZF, SF and OF in EFLAGS.
constexpr std::uint32_t ARITHMETIC_FLAGS = 0x8D5;

// The arithmetic flags of a register file and the tag whose lazy state it completes.
std::uint32_t arithmeticFlags(std::vector<std::uint32_t> registers, std::uint64_t tag) {
  X86LazyFlags::rectify(registers.data(), &tag);
  return packEflags(registers.data(), tag, 16) & ARITHMETIC_FLAGS;
}

Bytes le32(std::uint32_t value) {
  return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the signal handler found: the map's state and the register file it made.
struct Caught {
  ThreadContext* thread = nullptr;
  DecodedFaultMap* map = nullptr;
  sigjmp_buf jump;
  std::uint64_t nip = 0;
  SubjectExecutionState state;
};
Caught caught;

void onTestSignal(int, siginfo_t* info, void* frame) {
  ExceptionState host;
  std::memcpy(static_cast<ucontext_t*>(&host), frame, sizeof(ucontext_t));
  copyTargetRegistersToSubjectState(&host, caught.thread);
  caught.state = TargetCodeFaultMapper::mapFaultToSubject(caught.thread, &host, caught.map, info);
  caught.nip = host.getNip();
  siglongjmp(caught.jump, 1);
}

// The kinds of location where a block's register maps find subject registers.
enum Location : std::uint8_t { IN_HOST_REGISTER = 1, SPILLED = 2, IN_COUNT_REGISTER = 4, ANY_LOCATIONS = 0x80 };

// The fault mapper, noting where the register maps it writes find subject registers.
class NotingFaultMapper : public TargetCodeFaultMapper {
 public:
  void blockCompleted(TargetCodeBuffer* buffer) override {
    for (LiteListNode<SubjectToRegisterMap*>* node = mapRecords.head; node != nullptr; node = node->next) {
      const SubjectToRegisterMap* record = node->item;
      if (record->type != RECTIFY_LOCATION && record->type != RECTIFY_LOCATION_PLUS_CONSTANT) continue;
      const std::uint32_t location = record->immediates[0];
      if (location == NO_TARGET_REGISTER)
        inCountRegister = true;
      else if (location >= REGISTER_FILE_LOCATION)
        spilled = true;
      else
        inHostRegister = true;
    }
    TargetCodeFaultMapper::blockCompleted(buffer);
  }
  std::uint8_t locations() const {
    return static_cast<std::uint8_t>((inHostRegister ? IN_HOST_REGISTER : 0) | (spilled ? SPILLED : 0) |
                                     (inCountRegister ? IN_COUNT_REGISTER : 0));
  }
  bool inHostRegister = false, spilled = false, inCountRegister = false;
};

// One block: its instructions, placed at the window's start and ended by a jump to EXIT.
struct BlockCase {
  const char* name;
  std::vector<Bytes> instructions;
  std::vector<std::uint32_t> registers;  // EAX to EDI at entry
  // The kinds of location the register maps use, or ANY_LOCATIONS where the case is not
  // about them.
  std::uint8_t locations;
  // A run from faultRegisters whose string loop stores into the page without access after
  // faultElements elements, 0 for none.
  std::vector<std::uint32_t> faultRegisters = {};
  std::uint32_t faultElements = 0;
};

class ExecutedFaultMapTest : public GenControllerTest {
 protected:
  ExecutedFaultMapTest()
      : guard(mmap(reinterpret_cast<void*>(std::uintptr_t{GUARD}), 4096, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)),
        preciseBefore(preciseMechanismActive),
        modeBefore(partitionManagerMode),
        dynamicBefore(DYNAMIC_PRECISE_EXCEPTIONS),
        dividesInSubstitutesBefore(FE_INT_DIVS_IN_SUBSTITUTES),
        dividesInOwnBlockBefore(FE_INT_DIVS_IN_OWN_BLOCK) {
    // Every translation takes the options of full precision from the mechanism's table.
    preciseMechanismActive = true;
    partitionManagerMode = 63;
    DYNAMIC_PRECISE_EXCEPTIONS = true;
    struct sigaction action {};
    action.sa_sigaction = &onTestSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGTRAP, &action, &trapBefore);
    sigaction(SIGSEGV, &action, &segvBefore);
    caught.thread = context;
    caught.map = map.get();
    observerBefore = controller->generation.observer;
    controller->generation.observer = &noting;
  }
  ~ExecutedFaultMapTest() override {
    controller->generation.observer = observerBefore;
    sigaction(SIGTRAP, &trapBefore, nullptr);
    sigaction(SIGSEGV, &segvBefore, nullptr);
    preciseMechanismActive = preciseBefore;
    partitionManagerMode = modeBefore;
    DYNAMIC_PRECISE_EXCEPTIONS = dynamicBefore;
    FE_INT_DIVS_IN_SUBSTITUTES = dividesInSubstitutesBefore;
    FE_INT_DIVS_IN_OWN_BLOCK = dividesInOwnBlockBefore;
    munmap(guard, 4096);
  }

  // The instructions' addresses, the block's end last.
  static std::vector<std::uint32_t> startsOf(const BlockCase& c) {
    std::vector<std::uint32_t> starts{ORACLE_WINDOW};
    for (const Bytes& instruction : c.instructions) starts.push_back(starts.back() + instruction.size());
    return starts;
  }

  // The window's code and data and the register file as at every run's entry.
  void enter(const std::vector<std::uint32_t>& registers) {
    std::memcpy(window, code.data(), code.size());
    std::memcpy(window + 0x1000, data.data(), data.size());
    std::fill(context->registers, context->registers + LAST_VALUE_RegisterID, 0);
    for (std::uint32_t i = 0; i < GENERAL_REGISTERS; ++i) context->registers[i] = registers[i];
  }

  // The reference: the IR of the block's first `count` instructions evaluated from the
  // entry state; *flags receives the arithmetic flags there.
  std::vector<std::uint32_t> evaluated(BasicBlock* block, const std::vector<std::uint32_t>& entry,
                                       std::uint32_t count, std::uint32_t* flags = nullptr) {
    enter(entry);
    std::vector<std::uint32_t> registers(context->registers, context->registers + LAST_VALUE_RegisterID);
    if (flags != nullptr) *flags = arithmeticFlags(registers, block->compatibilityTag.value());
    if (count == 0) return registers;
    X86IRConstructorContext* front = controller->getIRConstructorContext();
    front->maximumInstructions = count;
    IR* ir = controller->generation.ir;
    EXPECT_TRUE(controller->buildBlockIR(context, block, ir, nullptr));
    IREvaluator evaluator;
    const BlockOutcome outcome = evaluator.evaluateBlock(ir, registers);
    controller->discardAttempt(ir);
    front->maximumInstructions = MAX_SUBJECT_INSTRS_PER_BLOCK;
    EXPECT_FALSE(outcome.faulted) << count;
    EXPECT_TRUE(outcome.exited) << count;
    if (flags != nullptr) *flags = arithmeticFlags(outcome.registers, outcome.nextTag);
    return outcome.registers;
  }

  void checkBlock(const BlockCase& c);

  // Runs the block from the entry registers until the test signal; false when it left
  // without one.
  bool runToSignal(BasicBlock* block, const std::vector<std::uint32_t>& registers) {
    enter(registers);
    if (sigsetjmp(caught.jump, 1) != 0) return true;
    runBlock(block);
    return false;
  }

  static std::uint32_t indexOf(const std::vector<std::uint32_t>& starts, std::uint32_t address) {
    std::uint32_t index = 0;
    while (index < starts.size() && starts[index] != address) ++index;
    EXPECT_LT(index, starts.size()) << std::hex << address;
    return index;
  }

  // The general registers the handler left in the register file.
  std::vector<std::uint32_t> mapped() const {
    return std::vector<std::uint32_t>(context->registers, context->registers + GENERAL_REGISTERS);
  }

  static void expectMapped(const std::vector<std::uint32_t>& mapped, const std::vector<std::uint32_t>& expected,
                           std::uint32_t index, std::uint64_t offset) {
    for (std::uint32_t r = 0; r < GENERAL_REGISTERS; ++r)
      EXPECT_EQ(mapped[r], expected[r])
          << NAMES[r] << " at instruction " << index << ", host code +0x" << std::hex << offset;
  }

  NotingFaultMapper noting;
  GenerationObserver* observerBefore = nullptr;
  std::unique_ptr<DecodedFaultMap> map = std::make_unique<DecodedFaultMap>();
  Bytes code;
  Bytes data;
  void* guard;
  bool preciseBefore;
  std::uint32_t modeBefore;
  bool dynamicBefore;
  bool dividesInSubstitutesBefore;
  bool dividesInOwnBlockBefore;
  struct sigaction trapBefore {};
  struct sigaction segvBefore {};
};

void ExecutedFaultMapTest::checkBlock(const BlockCase& c) {
  SCOPED_TRACE(c.name);
  code.clear();
  for (const Bytes& instruction : c.instructions) code = code + instruction;
  const std::vector<std::uint32_t> starts = startsOf(c);
  const std::int32_t rel = static_cast<std::int32_t>(EXIT - (starts.back() + 5));
  code = code + Bytes{0xE9} + le32(static_cast<std::uint32_t>(rel));
  data.assign(0x1000, 0);
  for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  enter(c.registers);

  BasicBlock* block = newBlock();
  TranslationOptions options(context);
  noting.inHostRegister = noting.spilled = noting.inCountRegister = false;
  GenController::translateBlock(context, block);
  if (c.locations != ANY_LOCATIONS) {
    EXPECT_EQ(noting.locations(), c.locations);
  }
  const TargetAddress start = codeOf(block);
  TargetCodeFaultMapper::decodeFaultMap(start, map.get());
  ASSERT_TRUE(map->decoded);
  std::vector<FaultPointEntry> entries;
  for (std::uint32_t i = map->ringStart; i != map->ringEnd; i = (i + 1) % DecodedFaultMap::RING_SIZE)
    entries.push_back(map->ring[i]);

  std::uint32_t reached = 0;
  for (const FaultPointEntry& entry : entries) {
    auto* word = reinterpret_cast<std::uint32_t*>(entry.target);
    const std::uint32_t saved = *word;
    *word = HOST_TRAP_INSTRUCTION;
    flushInstructionCache(entry.target, 4);
    const bool signalled = runToSignal(block, c.registers);
    *word = saved;
    flushInstructionCache(entry.target, 4);
    if (!signalled) continue;  // code of a path this entry state does not take
    reached += 1;
    EXPECT_EQ(caught.nip, entry.target);
    EXPECT_EQ(caught.state.address, entry.address);
    const std::uint32_t index = indexOf(starts, entry.address);
    const std::vector<std::uint32_t> registers = mapped();
    const std::uint32_t flags =
        arithmeticFlags({context->registers, context->registers + LAST_VALUE_RegisterID}, caught.state.tag.value());
    std::uint32_t expectedFlags = 0;
    expectMapped(registers, evaluated(block, c.registers, index, &expectedFlags), index, entry.target - start);
    EXPECT_EQ(flags, expectedFlags) << "eflags at instruction " << index << ", host code +0x" << std::hex
                                    << entry.target - start;
  }
  EXPECT_GT(reached, 0u);

  if (c.faultElements == 0) return;
  // The string loop's store faults part of the way: the instruction stands with the
  // elements done counted off ECX and added to ESI and EDI.
  ASSERT_TRUE(runToSignal(block, c.faultRegisters)) << "the store did not fault";
  const std::uint32_t index = indexOf(starts, caught.state.address);
  const std::vector<std::uint32_t> registers = mapped();
  std::vector<std::uint32_t> expected = evaluated(block, c.faultRegisters, index);
  expected[ECX_ID] -= c.faultElements;
  expected[ESI_ID] += 4 * c.faultElements;
  expected[EDI_ID] += 4 * c.faultElements;
  expectMapped(registers, expected, index, caught.nip - start);
}

// Loads into every general register but ESP at 32 and 16 bits and into the eight byte
// registers, rounds times, each from the next word: a register written again keeps its
// earlier value in a definition the maps read, and the values kept outnumber the
// allocator's registers.
std::vector<Bytes> loadRounds(std::uint32_t at, std::uint32_t rounds) {
  std::vector<Bytes> instructions;
  for (std::uint32_t round = 0; round < rounds; ++round) {
    for (std::uint8_t r : {0, 1, 2, 3, 5, 6, 7}) {
      instructions.push_back(Bytes{0x8B, static_cast<std::uint8_t>(0x05 | r << 3)} + le32(at));
      at += 4;
    }
    for (std::uint8_t r : {0, 1, 2, 3, 5, 6, 7}) {
      instructions.push_back(Bytes{0x66, 0x8B, static_cast<std::uint8_t>(0x05 | r << 3)} + le32(at));
      at += 4;
    }
    for (std::uint8_t r = 0; r < 8; ++r) {
      instructions.push_back(Bytes{0x8A, static_cast<std::uint8_t>(0x05 | r << 3)} + le32(at));
      at += 4;
    }
  }
  return instructions;
}

TEST_F(ExecutedFaultMapTest, EachFaultPointMapsToTheEvaluatorsState) {
  constexpr std::uint32_t D = DATA;
  const BlockCase cases[] = {
      {"registers",
       {Bytes{0x8B, 0x05} + le32(D), {0x01, 0xC8}, Bytes{0x89, 0x05} + le32(D + 4), Bytes{0x8B, 0x15} + le32(D + 8),
        {0x8D, 0x5C, 0x50, 0x05}, Bytes{0x89, 0x1D} + le32(D + 12), Bytes{0x01, 0x15} + le32(D + 16),
        Bytes{0x0F, 0xAF, 0x0D} + le32(D + 20), {0x53}, {0x5E}, {0x8B, 0x7C, 0x24, 0xFC}, {0x29, 0xFE},
        Bytes{0xFF, 0x05} + le32(D + 24)},
       {1, 2, 3, 4, D + 0x800, 6, 7, 8},
       IN_HOST_REGISTER},
      // More earlier values kept for the maps than the allocator has registers.
      {"spilled", loadRounds(D, 2), {1, 2, 3, 4, D + 0x800, 6, 7, 8}, IN_HOST_REGISTER | SPILLED},
      // Flags set just before accesses, each access's fault point after them in the block:
      // ZF of a compare, CF of an add under a pending increment, a subtraction's ZF before a
      // read-modify-write increment.
      {"flags before accesses",
       {{0x39, 0xF6}, Bytes{0x8B, 0x15} + le32(D), {0x01, 0xC8}, Bytes{0x89, 0x05} + le32(D + 4), {0x42},
        Bytes{0x8B, 0x1D} + le32(D + 8), {0x29, 0xDB}, Bytes{0xFF, 0x05} + le32(D + 12),
        Bytes{0x8B, 0x0D} + le32(D + 16)},
       {0xF0000000, 0x20000000, 3, 4, D + 0x800, 6, 7, 8},
       ANY_LOCATIONS},
      {"string loop",
       {{0x83, 0xC1, 0x03}, {0x8D, 0x76, 0x08}, {0xF3, 0xA5}, {0x41}},
       {1, 13, 3, 4, D + 0x800, 6, D, D + 0x100},
       IN_HOST_REGISTER | IN_COUNT_REGISTER,
       {1, 13, 3, 4, D + 0x800, 6, D, GUARD - 4 * 5},
       5},
  };
  for (const BlockCase& c : cases) checkBlock(c);
}

// Instructions of several accesses, each between two others: a fault at any access but the
// first (POPAD's later loads, a store behind a loaded value, ENTER's later pushes) finds the
// registers as they were before the instruction.
TEST_F(ExecutedFaultMapTest, AnInstructionOfSeveralAccessesMapsToItsStart) {
  constexpr std::uint32_t D = DATA;
  const std::vector<std::uint32_t> entry = {1, 2, 3, 4, D + 0x800, D + 0x900, D + 0x40, D + 0x140};
  const Bytes add = {0x01, 0xC8};  // add eax,ecx
  const std::pair<const char*, Bytes> instructions[] = {
      {"popad", {0x61}},
      {"popa", {0x66, 0x61}},
      {"pushad", {0x60}},
      {"leave", {0xC9}},
      {"enter 8,2", {0xC8, 0x08, 0x00, 0x02}},
      {"pop [esp+4]", {0x8F, 0x44, 0x24, 0x04}},
      {"push [D]", Bytes{0xFF, 0x35} + le32(D)},
      {"xadd [D],ecx", Bytes{0x0F, 0xC1, 0x0D} + le32(D)},
      {"cmpxchg [D],ecx", Bytes{0x0F, 0xB1, 0x0D} + le32(D)},
      {"xchg [D],ecx", Bytes{0x87, 0x0D} + le32(D)},
      {"movsd", {0xA5}},
      {"cmpsd", {0xA7}},
      {"lodsd", {0xAD}},
      {"cmpxchg8b [D]", Bytes{0x0F, 0xC7, 0x0D} + le32(D)},
      {"les eax,[D]", Bytes{0xC4, 0x05} + le32(D)},
  };
  for (const auto& [name, instruction] : instructions)
    checkBlock({name, {instruction, add, instruction}, entry, ANY_LOCATIONS});
}

}  // namespace
