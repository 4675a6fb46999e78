/*
 * Checks how SubjectConventions saves an x86 subject's state for a signal handler and gets it
 * back. A test loads known registers and tag bits into a ThreadContext, lets the conventions write
 * a frame into memory mapped at the subject's own addresses, and compares bytes at fixed offsets
 * or restores the frame and compares registers. Other tests cover the tracer's register images,
 * the i387 area and the auxiliary entries. The fixture replaces the range and stack growth links
 * with recorders and puts the process-wide switches back afterwards, because the code under test
 * reads them as globals. The state must be loaded again before a further frame is set up, since a
 * successful setup changes ESP, EAX, EDX and ECX.
 */
#include <sys/mman.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Slinux-Sx86/SignalReturnPage.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux-Sx86/X87StateImage.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace signalFramesTest {

namespace {

typedef X86CompatibilityTag Tag;

// Subject memory for the frames: the test's own mapping at its subject addresses.
constexpr std::uint32_t SUBJECT = 0x31000000;
// 256 KiB leaves room for the lowest frame, at 0x31017c6c, and for the alternate stack, which ends
// at 0x31034000.
constexpr std::uint32_t SUBJECT_SIZE = 0x40000;
// Memory is filled with this byte before a setup, so a field that must stay unwritten is expected
// as 0xee repeated, for example 0xeeee for two bytes.
constexpr std::uint8_t CANARY = 0xee;

// Deliberately not aligned, so the rounding in the frame address has an effect. For the plain
// frame, 0x3101ffed - 728 is 0x3101fd15, which rounds down to 0x3101fd10, and 4 less is
// 0x3101fd0c.
constexpr std::uint32_t ESP = 0x3101ffed;
constexpr std::uint32_t EIP = 0x08049abc;
constexpr std::uint32_t PLAIN_FRAME = 0x3101fd0c;  // ((ESP - 732 + 4) & ~15) - 4
constexpr std::uint32_t RT_FRAME = 0x3101fc6c;     // ((ESP - 892 + 4) & ~15) - 4
constexpr std::uint32_t RESTORER = 0x08048500;
constexpr std::uint32_t FAULT_ADDRESS = 0x0804c123;

const std::uint32_t SWAP_MODES[] = {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED};

// A subject address is used as the host address unchanged, which is why the mapping has to lie at
// exactly SUBJECT.
std::uint8_t* host(std::uint32_t address) { return reinterpret_cast<std::uint8_t*>(std::uintptr_t{address}); }

// Puts the value together byte by byte, so the result depends neither on the host's byte order nor
// on alignment. Up to 8 bytes fit.
std::uint64_t littleEndianAt(std::uint32_t address, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{host(address)[i]} << (8 * i);
  return value;
}

// One expected field of an image: offset, width in bytes, little-endian value.
struct Field {
  std::uint32_t offset;
  unsigned bytes;
  std::uint64_t value;
};

// Uses EXPECT, not ASSERT, so one run lists all the wrong offsets of an image. Offsets count from
// base, which lets the same field list serve inside both frames.
void expectFields(std::uint32_t base, const std::vector<Field>& fields, const char* what) {
  for (const Field& field : fields) {
    EXPECT_EQ(littleEndianAt(base + field.offset, field.bytes), field.value)
        << what << " at +" << field.offset << " (swapMode " << swapMode << ")";
  }
}

// The values index MODE_NAMES, so a new mode needs its name at the same position there.
enum X87Mode { DOUBLE_MODE, EXTENDED_MODE, MMX_MODE };

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// These helpers number registers by physical slot, not by stack position: ST(i) lives in slot (TOP
// + i) mod 8. With TOP 5, ST(0) is slot 5 and ST(3) is slot 0.
std::uint64_t inUse(unsigned physical) { return 1ull << (Tag::IN_USE_SHIFT + physical); }
std::uint64_t shadowBit(unsigned physical) { return 1ull << (Tag::EXACT_INTEGER_SHIFT + physical); }
std::uint64_t withTop(unsigned top) { return std::uint64_t{top} << Tag::TOP_SHIFT; }

// The 16 bytes of XMM register i in x86 memory order: 16i, 16i + 1, ...
void setXmmBytes(ThreadContext* context, unsigned i) {
  std::uint8_t bytes[16];
  for (unsigned k = 0; k < 16; ++k) {
    // Byte-swapped files keep memory order, natural ones the most significant byte first.
    const unsigned memoryIndex = swapMode == SWAP_MODE_SWAPPED ? k : 15 - k;
    bytes[k] = static_cast<std::uint8_t>(16 * i + memoryIndex);
  }
  // The area is indexed in 32-bit words, so one 16-byte register takes four of them.
  std::memcpy(context->xmmArea + REG_XMM0 + 4 * i, bytes, 16);
}

// The value littleEndianAt reads for one half of what setXmmBytes stored: register 1, half 0 gives
// 0x1716151413121110.
std::uint64_t xmmHalf(unsigned i, unsigned half) {
  std::uint64_t value = 0;
  for (unsigned k = 0; k < 8; ++k) value |= std::uint64_t{16 * i + 8 * half + k} << (8 * k);
  return value;
}

// Owns the mapping and the context of one test. The conventions reach the outside through
// FuseLinks, so the two scoped links below decide whether a frame's bytes count as mapped and
// whether the stack may grow.
class SignalFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // MAP_FIXED_NOREPLACE makes the call fail, or return another address, when something already
    // occupies the range, instead of replacing it. The test program then stops, because the fill
    // that follows would write to memory the test does not own.
    void* got = mmap(host(SUBJECT), SUBJECT_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != host(SUBJECT)) std::abort();
    std::memset(host(SUBJECT), CANARY, SUBJECT_SIZE);
    context = new ThreadContext();
    context->initialise();
    std::memset(&action, 0, sizeof action);
    action.flags = 0x04000000;  // SA_RESTORER
    action.restorer = RESTORER;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    // The address has bits above 32, so a frame that holds 0x0804c123 shows that just the low word
    // goes to the subject.
    info.si_addr = reinterpret_cast<void*>(0x500000000ull + FAULT_ADDRESS);
    // This stack range lies far above ESP, so by default a frame below ESP asks for no growth.
    // Tests of the growth set a range around ESP.
    Fuse::setSubjectStackTop(0xbffe0000);
    Fuse::setSubjectStackLimit(0xbfde0000);
    preciseMechanismActive = true;
    X87_PRECISION_TYPE = 0;
    rangeAnswer = true;
    growthAnswer = true;
    asked.clear();
  }
  void TearDown() override {
    delete context;
    munmap(host(SUBJECT), SUBJECT_SIZE);
    // The saved values are written back even for switches a test did not touch, so no test has to
    // tidy up its own changes.
    swapMode = saved.swapMode;
    preciseMechanismActive = saved.precise;
    X87_PRECISION_TYPE = saved.precision;
    MMX_ENABLED = saved.mmx;
    SSE_ENABLED = saved.sse;
    SSE2_ENABLED = saved.sse2;
    Fuse::setSubjectStackTop(saved.top);
    Fuse::setSubjectStackLimit(saved.limit);
  }

  void reg(RegisterID id, std::uint32_t value) { writeRegisterWord(context->registers, id, value); }
  std::uint32_t reg(RegisterID id) { return readRegisterWord(context->registers, id); }
  void slot64(std::uint32_t id, std::uint64_t value) { writeRegister64(context->registers, id, value); }

  // The integer state: general registers, selectors and flags; DF goes into the tag.
  std::uint64_t loadIntegerState() {
    // The values are distinct per register, so a field that took the wrong one is noticed. The
    // flags together make the image 0x240e53: CF, AF, ZF, DF, OF, AC and ID from here, plus bit 1
    // and IF.
    const struct {
      RegisterID id;
      std::uint32_t value;
    } words[] = {
        {REG_EAX, 0xa0a0a0a0},
        {REG_ECX, 0xc1c1c1c1},
        {REG_EDX, 0xd2d2d2d2},
        {REG_EBX, 0xb3b3b3b3},
        {REG_ESP, ESP},
        {REG_EBP, 0xb5b5b5b5},
        {REG_ESI, 0x5e5e5e5e},
        {REG_EDI, 0xd1d1d1d1},
        {REG_GS, 0x63},
        {REG_FS, 0x6b},
        {REG_ES, 0x7b},
        {REG_DS, 0x2b},
        {REG_CS, 0x23},
        {REG_SS, 0x33},
        {REG_CF, 1},
        {REG_PF, 0},
        {REG_AF, 1},
        {REG_ZF, 1},
        {REG_SF, 0},
        {REG_OF, 1},
        {REG_AC, 1},
        {REG_ID, 1},
        {REG_ORIG_EAX, 0xffffffff},
    };
    for (const auto& word : words) reg(word.id, word.value);
    // DF is not among the registers above; it travels in the tag, so the caller has to merge this
    // bit into the state it passes on.
    return Tag::DIRECTION;
  }

  // The x87 and SSE state of one mode; returns its tag bits.
  std::uint64_t loadFloatingState(X87Mode mode) {
    reg(REG_FPCW, 0x27f);
    // C0, C2 and C3 are set and C1 is clear. In the status word they are bits 8, 10 and 14, which
    // gives 0x4500, and the stack fault adds 0x40.
    reg(REG_FPC0, 1);
    reg(REG_FPC1, 0);
    reg(REG_FPC2, 1);
    reg(REG_FPC3, 1);
    writeRegisterWord(context->xmmArea, REG_MXCSR, 0x1fa0);
    for (unsigned i = 0; i < 8; ++i) setXmmBytes(context, i);
    switch (mode) {
      case DOUBLE_MODE:
        // ST(0) 1.5, ST(1) 0.0, ST(2) the integer 0x123456789 (shadowed), ST(3) +inf.
        slot64(REG_FP0 + 2 * 5, bitsOf(1.5));
        slot64(REG_FP0 + 2 * 6, bitsOf(0.0));
        // The double nearest to 0x123456789, which holds it exactly. The next line stores the same
        // number as an integer, and shadowBit(7) in the tag says that this copy counts.
        slot64(REG_FP0 + 2 * 7, 0x41f2345678900000ull);
        slot64(REG_FP_INT_0_L + 2 * 7, 0x123456789ull);
        slot64(REG_FP0 + 2 * 0, 0x7ff0000000000000ull);
        return withTop(5) | inUse(5) | inUse(6) | inUse(7) | inUse(0) | shadowBit(7) | Tag::X87_STACK_FAULT;
      case EXTENDED_MODE:
        // ST(0) pi, ST(1) zero, ST(2) a denormal, ST(3) a NaN, ST(4) a pseudo-infinity.
        writeX87Slot80(context->registers, 2, floatx80{0xc90fdaa22168c235ull, 0x4000});
        writeX87Slot80(context->registers, 3, floatx80{0, 0x8000});
        writeX87Slot80(context->registers, 4, floatx80{1, 0});
        writeX87Slot80(context->registers, 5, floatx80{0xc000000000000000ull, 0x7fff});
        writeX87Slot80(context->registers, 6, floatx80{0, 0x7fff});
        return Tag::F80 | withTop(2) | inUse(2) | inUse(3) | inUse(4) | inUse(5) | inUse(6) | Tag::X87_STACK_FAULT;
      case MMX_MODE:
        slot64(REG_MM0, 0x0102030405060708ull);
        // This value gets no shadow bit of its own in the tag. The save area is therefore expected
        // to hold zeros for it, and only register 0 appears in the image.
        slot64(REG_MM0 + 4, 0x1112131415161718ull);
        return Tag::MMX | 0xffull << Tag::IN_USE_SHIFT | shadowBit(0) | Tag::X87_STACK_FAULT;
    }
    return 0;
  }

  // The registers go into the context, while the tag and EIP exist only in the returned object. A
  // setup call needs both halves from the same load.
  SubjectExecutionState loadState(X87Mode mode) {
    const std::uint64_t tag = loadIntegerState() | loadFloatingState(mode);
    return SubjectExecutionState(Tag(tag), EIP);
  }

  // The save area's fields for loadState(mode).
  static std::vector<Field> saveAreaFields(X87Mode mode) {
    // The upper half of the control word is expected as 0xffff. The save area holds a second, FXSR
    // part from offset 112: MXCSR lies 24 bytes into it, at 136, and the XMM registers 160 bytes
    // into it, at 272.
    std::vector<Field> fields = {{0, 4, 0xffff027f}, {136, 4, 0x1fa0}};
    for (unsigned i = 0; i < 8; ++i) {
      fields.push_back({272 + 16 * i, 8, xmmHalf(i, 0)});
      fields.push_back({280 + 16 * i, 8, xmmHalf(i, 1)});
    }
    // Status words: C0, C2, C3 and the stack fault, with each mode's TOP.
    const std::uint64_t conditions = 0x4540;
    struct Register {
      std::uint64_t significand;
      std::uint16_t exponent;
    };
    std::vector<Register> stack;
    std::uint32_t status = 0;
    std::uint32_t tagWord = 0;
    switch (mode) {
      case DOUBLE_MODE:
        // 0x4540 with TOP 5 in bits 11 to 13 gives 0x6d40.
        status = conditions | 5 << 11;
        // Two bits per physical slot, slot 0 lowest: 0 valid, 1 zero, 2 special, 3 empty. 0x13fe
        // is 00 01 00 11 11 11 11 10 from slot 7 down to slot 0.
        tagWord = 0x13fe;  // physical 0 special, 1-4 empty, 5 valid, 6 zero, 7 valid
        // The image lists registers from ST(0) on, unlike the tag word. The integer 0x123456789
        // has 33 bits, so its exponent is 0x3fff + 32 = 0x401f and its significand is the number
        // shifted left by 31.
        stack = std::vector<Register>{{0xc000000000000000ull, 0x3fff},
                                      {0, 0},
                                      {0x91a2b3c480000000ull, 0x401f},
                                      {0x8000000000000000ull, 0x7fff},
                                      {0, 0},
                                      {0, 0},
                                      {0, 0},
                                      {0, 0}};
        break;
      case EXTENDED_MODE:
        status = conditions | 2 << 11;
        tagWord = 0xc84f;  // 0, 1, 7 empty; 2 valid, 3 zero, 4 valid, 5 special, 6 valid
        stack = std::vector<Register>{{0xc90fdaa22168c235ull, 0x4000},
                                      {0, 0x8000},
                                      {1, 0},
                                      {0xc000000000000000ull, 0x7fff},
                                      {0, 0x7fff},
                                      {0, 0},
                                      {0, 0},
                                      {0, 0}};
        break;
      case MMX_MODE:
        status = conditions;
        // Slot 0 has the value 2 and the other slots 0, since in this mode no slot counts as
        // empty.
        tagWord = 0x0002;  // MMX register 0 written, the others valid
        stack = std::vector<Register>{
            {0x0102030405060708ull, 0xffff}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        break;
    }
    fields.push_back({4, 4, 0xffff0000u | status});
    fields.push_back({8, 4, 0xffff0000u | tagWord});
    // The status word appears a second time here in 16 bits, without the 0xffff above it. The two
    // bytes after it are the magic, which is 0 while MMX and SSE are on.
    fields.push_back({108, 2, status});
    fields.push_back({110, 2, 0});
    for (unsigned i = 0; i < 8; ++i) {
      // A stack register takes 10 bytes without padding, so ST(7) starts at 28 + 70 = 98 and the
      // list ends at 108.
      fields.push_back({28 + 10 * i, 8, stack[i].significand});
      fields.push_back({36 + 10 * i, 2, stack[i].exponent});
    }
    // Untouched: the pointers, the FXSR environment and the tail.
    for (std::uint32_t offset : {12u, 112u, 140u, 400u, 620u}) {
      fields.push_back({offset, 4, 0xeeeeeeee});
    }
    return fields;
  }

  // The sigcontext's fields for loadState with the frame's save area and mask word.
  static std::vector<Field> sigcontextFields(std::uint32_t saveArea, std::uint32_t maskWord) {
    // Selectors are 16 bits wide and the two bytes above them stay untouched, as the 0xeeee
    // entries at 2 and 62 show. ESP is expected twice, at 28 and 68. The 14 and 6 are the two last
    // arguments of the setup calls.
    return {
        {0, 2, 0x63},        {2, 2, 0xeeee},      {4, 2, 0x6b},        {8, 2, 0x7b},
        {12, 2, 0x2b},       {16, 4, 0xd1d1d1d1}, {20, 4, 0x5e5e5e5e}, {24, 4, 0xb5b5b5b5},
        {28, 4, ESP},        {32, 4, 0xb3b3b3b3}, {36, 4, 0xd2d2d2d2}, {40, 4, 0xc1c1c1c1},
        {44, 4, 0xa0a0a0a0}, {48, 4, 14},         {52, 4, 6},          {56, 4, EIP},
        {60, 2, 0x23},       {62, 2, 0xeeee},     {64, 4, 0x240e53},   {68, 4, ESP},
        {72, 2, 0x33},       {76, 4, saveArea},   {80, 4, maskWord},   {84, 4, FAULT_ADDRESS},
    };
  }

  // Static, because the link holds a plain function address and passes no fixture. What it learns
  // therefore goes into static members, which SetUp clears for the next test.
  static bool recordRange(ThreadContext*, SubjectAddress address, std::uint32_t length, bool read, bool write) {
    // Both accesses have to be asked for together; a check for reading or writing alone is
    // recorded as false.
    asked.push_back({'r', address, length, read && write});
    return rangeAnswer;
  }
  static bool recordGrowth(ThreadContext*, SubjectAddress address) {
    // Growth requests have no length, so 0 is stored. The flag is true for them only so that one
    // loop can check all entries.
    asked.push_back({'g', address, 0, true});
    return growthAnswer;
  }
  struct Asked {
    char what;
    std::uint32_t address;
    std::uint32_t length;
    bool readWrite;
  };
  static inline std::vector<Asked> asked;
  static inline bool rangeAnswer = true;
  static inline bool growthAnswer = true;

  // The initialisers run when the fixture is constructed, before SetUp changes the switches, and
  // so catch the values the test found.
  struct Saved {
    // The qualification is needed because the member has the same name as the global and would
    // otherwise initialise itself from its own undefined value.
    std::uint32_t swapMode = ::swapMode;
    bool precise = preciseMechanismActive;
    std::uint32_t precision = X87_PRECISION_TYPE;
    bool mmx = MMX_ENABLED;
    bool sse = SSE_ENABLED;
    bool sse2 = SSE2_ENABLED;
    std::uint64_t top = Fuse::getSubjectStackTop();
    std::uint64_t limit = Fuse::getSubjectStackLimit();
  } saved;
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> range{FuseLinks::isSubjectRangeAccessibleUnlocked,
                                                                          &recordRange};
  ScopedLink<decltype(FuseLinks::tryToAllocateMoreSubjectStack)> growth{FuseLinks::tryToAllocateMoreSubjectStack,
                                                                        &recordGrowth};
  SubjectConventions conventions;
  ThreadContext* context = nullptr;
  SubjectSignalAction action;
  siginfo_t info;
};

// The order of this list is free, since names are looked up by the enumerator's value and not by
// the position here.
const X87Mode MODES[] = {DOUBLE_MODE, EXTENDED_MODE, MMX_MODE};
const char* const MODE_NAMES[] = {"double", "80-bit", "MMX"};

TEST_F(SignalFrames, ThePlainFrameHoldsTheStateAtItsOffsets) {
  for (std::uint32_t mode : SWAP_MODES) {
    for (X87Mode x87 : MODES) {
      SCOPED_TRACE(MODE_NAMES[x87]);
      swapMode = mode;
      // The frame of the previous round lies at the same address, so without a new fill its bytes
      // could pass for fields that this round failed to write.
      std::memset(host(SUBJECT), CANARY, SUBJECT_SIZE);
      const SubjectExecutionState state = loadState(x87);
      const SubjectAddress frame =
          conventions.setupFrame(nullptr, context, state, &info, &action, 0x8000000300004001ull, 14, 6);
      ASSERT_EQ(frame, PLAIN_FRAME);
      // The subject's 64-bit mask is split: the low word 0x00004001 goes into the sigcontext at
      // +80, the high word 0x80000003 behind the save area at 720. The parts add up as 8 + 88 +
      // 624 + 4 + 8 = 732 bytes.
      expectFields(frame, {{0, 4, RESTORER}, {4, 4, SIGSEGV}, {720, 4, 0x80000003}, {724, 8, 0x80cd00000077b858ull}},
                   "frame");
      // The bytes right after and right before the frame show that the setup stays within its 732
      // bytes.
      EXPECT_EQ(host(frame)[732], CANARY);
      EXPECT_EQ(host(frame - 1)[0], CANARY);
      expectFields(frame + 8, sigcontextFields(frame + 96, 0x00004001), "sigcontext");
      expectFields(frame + 96, saveAreaFields(x87), "save area");
      EXPECT_EQ(reg(REG_ESP), frame);
      // The handler also receives its arguments in registers: the signal in EAX, with EDX and ECX
      // zero because a plain frame has no siginfo or ucontext.
      EXPECT_EQ(reg(REG_EAX), std::uint32_t{SIGSEGV});
      EXPECT_EQ(reg(REG_EDX), 0u);
      EXPECT_EQ(reg(REG_ECX), 0u);
    }
  }
}

TEST_F(SignalFrames, TheRtFrameHoldsSiginfoUcontextAndState) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    std::memset(host(SUBJECT), CANARY, SUBJECT_SIZE);
    context->setSubjectSignalStackPointer(0x30ff0000);
    // The disabled alternate stack is still reported in the frame, with flag value 2 at offset
    // 156. The frame itself stays below ESP, as the action does not ask for the alternate stack.
    context->setSubjectSignalStackFlags(SubjectSignalStack::SUBJECT_SS_DISABLE);
    context->setSubjectSignalStackSize(0x2000);
    const SubjectExecutionState state = loadState(DOUBLE_MODE);
    const SubjectAddress frame =
        conventions.setupRtFrame(nullptr, context, state, &info, &action, 0x8000000300004001ull, 14, 6);
    ASSERT_EQ(frame, RT_FRAME);
    // The siginfo takes 16 to 143 and the ucontext starts at 144, with its sigcontext at 164. The
    // signal mask follows as two words at 252 and 256, then the save area from 260 to 883. The
    // return code has seven bytes, so 891 stays untouched although it belongs to the frame.
    expectFields(frame,
                 {{0, 4, RESTORER},
                  {4, 4, SIGSEGV},
                  {8, 4, frame + 16},
                  {12, 4, frame + 144},
                  {16, 4, SIGSEGV},
                  {20, 4, 0},
                  {24, 4, SEGV_MAPERR},
                  {28, 4, FAULT_ADDRESS},
                  {32, 8, 0xeeeeeeeeeeeeeeeeull},
                  {136, 8, 0xeeeeeeeeeeeeeeeeull},
                  {144, 4, 0},
                  {148, 4, 0},
                  {152, 4, 0x30ff0000},
                  {156, 4, 2},
                  {160, 4, 0x2000},
                  {252, 4, 0x00004001},
                  {256, 4, 0x80000003},
                  {884, 7, 0x80cd000000adb8ull},
                  {891, 1, CANARY},
                  {892, 1, CANARY}},
                 "rt frame");
    expectFields(frame + 164, sigcontextFields(frame + 260, 0x00004001), "sigcontext");
    expectFields(frame + 260, saveAreaFields(DOUBLE_MODE), "save area");
    EXPECT_EQ(reg(REG_ESP), frame);
    EXPECT_EQ(reg(REG_EAX), std::uint32_t{SIGSEGV});
    // The same two addresses as in the frame's words at 8 and 12, for handlers that take their
    // arguments in registers.
    EXPECT_EQ(reg(REG_EDX), frame + 16);
    EXPECT_EQ(reg(REG_ECX), frame + 144);
  }
}

TEST_F(SignalFrames, FaultAddressFlagsAndMagicFollowTheSignalAndTheSwitches) {
  // cr2 only for SIGBUS and SIGSEGV.
  const struct {
    int signal;
    bool faultAddress;
  } signals[] = {{SIGSEGV, true}, {SIGBUS, true}, {SIGILL, false}, {SIGUSR1, false}, {SIGFPE, false}};
  for (const auto& c : signals) {
    std::memset(host(SUBJECT), CANARY, SUBJECT_SIZE);
    info.si_signo = c.signal;
    // Writes only at SUBJECT, without placing a frame, so ESP plays no part here beyond being one
    // of the saved registers.
    conventions.setupSigcontext(context, loadState(DOUBLE_MODE), SUBJECT, 0, 0, &info);
    EXPECT_EQ(littleEndianAt(SUBJECT + 84, 4), c.faultAddress ? FAULT_ADDRESS : 0xeeeeeeeeu) << c.signal;
  }
  // A new process's flags: bit 1, IF and ID.
  std::memset(context->registers, 0, sizeof context->registers);
  conventions.setInitialRegisters(context, ESP);
  conventions.setupSigcontext(context, SubjectExecutionState(Tag(0), EIP), SUBJECT, 0, 0, &info);
  EXPECT_EQ(littleEndianAt(SUBJECT + 64, 4), 0x200202u);
  // The magic marks a plain save area only when MMX and SSE are both off.
  const struct {
    bool mmx;
    bool sse;
    std::uint16_t magic;
  } switches[] = {{true, true, 0}, {true, false, 0}, {false, true, 0}, {false, false, 0xffff}};
  for (const auto& c : switches) {
    MMX_ENABLED = c.mmx;
    SSE_ENABLED = c.sse;
    // The magic follows the switches at the time of the call, not the state: the same registers
    // are saved in all four rounds.
    conventions.setupFPState(context, loadState(DOUBLE_MODE), SUBJECT);
    EXPECT_EQ(littleEndianAt(SUBJECT + 110, 2), c.magic) << c.mmx << c.sse;
  }
}

// The frame's own code lies on a stack the subject may not execute: the handler returns
// through the signal return page, and the frame still holds the return code as the kernel's do.
TEST_F(SignalFrames, AHandlerWithoutRestorerReturnsThroughTheSignalReturnPage) {
  action.flags = 0;
  // With neither the flag nor an address, the conventions have to supply the return address
  // themselves.
  action.restorer = 0;
  const SubjectAddress plain =
      conventions.setupFrame(nullptr, context, loadState(DOUBLE_MODE), &info, &action, 0, 0, 0);
  EXPECT_EQ(littleEndianAt(plain, 4), signalReturnPage::PLAIN_RETURN);
  // The code in the frame is compared with the page's own bytes, so the two copies cannot drift
  // apart unnoticed.
  EXPECT_EQ(std::memcmp(host(plain + 724), signalReturnPage::PLAIN_RETURN_BYTES, sizeof signalReturnPage::PLAIN_RETURN_BYTES), 0);
  reg(REG_ESP, ESP);
  const SubjectAddress rt = conventions.setupRtFrame(nullptr, context, loadState(DOUBLE_MODE), &info, &action, 0, 0, 0);
  EXPECT_EQ(littleEndianAt(rt, 4), signalReturnPage::RT_RETURN);
  EXPECT_EQ(std::memcmp(host(rt + 884), signalReturnPage::RT_RETURN_BYTES, sizeof signalReturnPage::RT_RETURN_BYTES), 0);
}

// Each row fixes the place of an 892-byte frame, whether growth is requested, and the order of the
// questions. Only the place is computed, and no frame is written.
TEST_F(SignalFrames, AllocateFramePlacesTheFrameAndGrowsTheStack) {
  constexpr std::uint32_t SIZE = 892;
  constexpr std::uint32_t ALTERNATE = 0x31030000;
  constexpr std::uint32_t ALTERNATE_SIZE = 0x4000;
  const struct {
    const char* name;
    bool precise;
    bool onStack;
    std::uint32_t stackFlags;
    std::uint32_t esp;
    std::uint32_t stackTop;
    std::uint32_t stackLimit;
    bool growthWorks;
    bool rangeMapped;
    std::uint32_t expected;
    std::uint32_t grownTo;  // 0: no growth asked for
  } cases[] = {
      {"below ESP", true, false, 0, ESP, 0xbffe0000, 0xbfde0000, true, true, RT_FRAME, 0},
      {"classic: below ESP - 32768", false, false, 0, ESP, 0xbffe0000, 0xbfde0000, true, true, 0x31017c6c, 0},
      {"alternate stack: at its top", true, true, 0, ESP, 0xbffe0000, 0xbfde0000, true, true, 0x31033c7c, 0},
      {"classic, alternate stack: at its top", false, true, 0, ESP, 0xbffe0000, 0xbfde0000, true, true, 0x31033c7c, 0},
      {"already on the alternate stack: below ESP", true, true, 0, 0x31032001, 0xbffe0000, 0xbfde0000, true, true,
       0x31031c7c, 0},
      {"at the alternate stack's base: below ESP", true, true, 0, ALTERNATE, 0xbffe0000, 0xbfde0000, true, true,
       0x3102fc7c, 0},
      {"alternate stack disabled: below ESP", true, true, 2, ESP, 0xbffe0000, 0xbfde0000, true, true, RT_FRAME, 0},
      {"below the stack limit: the stack grows", true, false, 0, ESP, 0x31030000, 0x3101fe00, true, true, RT_FRAME,
       RT_FRAME},
      {"classic near the limit: the stack grows", false, false, 0, ESP, 0x31030000, 0x3101fe00, true, true, 0x31017c6c,
       0x31017c6c},
      {"growth refused", true, false, 0, ESP, 0x31030000, 0x3101fe00, false, true, 0, RT_FRAME},
      {"ESP above the stack: no growth", true, false, 0, ESP, 0x3101f000, 0x3101e000, true, true, RT_FRAME, 0},
      {"not mapped", true, false, 0, ESP, 0xbffe0000, 0xbfde0000, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    preciseMechanismActive = c.precise;
    action.flags = c.onStack ? SUBJECT_SA_ONSTACK : 0;
    context->setSubjectSignalStackPointer(ALTERNATE);
    context->setSubjectSignalStackFlags(c.stackFlags);
    context->setSubjectSignalStackSize(ALTERNATE_SIZE);
    reg(REG_ESP, c.esp);
    Fuse::setSubjectStackTop(c.stackTop);
    Fuse::setSubjectStackLimit(c.stackLimit);
    growthAnswer = c.growthWorks;
    rangeAnswer = c.rangeMapped;
    const SubjectAddress frame = conventions.allocateFrame(nullptr, context, SubjectExecutionState(), &action, SIZE);
    EXPECT_EQ(frame, c.expected);
    if (frame != 0) {
      // At the handler's entry the return address is on the stack, so ESP + 4 is the value that
      // has to be a multiple of 16.
      EXPECT_EQ((frame + 4) % 16, 0u);
    }
    std::vector<Asked> expected;
    // The order matters: the stack is grown first and the range is checked afterwards, because the
    // new part becomes accessible only through the growth.
    if (c.grownTo != 0) expected.push_back({'g', c.grownTo, 0, true});
    // After a refused growth the range is not asked about at all. When the range is not mapped the
    // result is 0, so the address that was asked about has to be named separately.
    if (c.growthWorks || c.grownTo == 0) {
      expected.push_back({'r', c.expected != 0 ? c.expected : RT_FRAME, SIZE, true});
    }
    ASSERT_EQ(asked.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(asked[i].what, expected[i].what);
      EXPECT_EQ(asked[i].address, expected[i].address);
      EXPECT_EQ(asked[i].length, expected[i].length);
      EXPECT_TRUE(asked[i].readWrite);
    }
  }
}

// The process's own services behind the frame: the subject's area list, the stack growth
// and its RLIMIT_STACK (the host mapping of the new stack part is the test's own memory).
TEST_F(SignalFrames, TheFrameGoesWhereTheAreasAndTheStackLimitAllow) {
  // These links lie on top of the fixture's recorders for this test. They are destroyed before the
  // fixture is, so the recorders come back first and the original functions after them.
  ScopedLink<decltype(FuseLinks::isSubjectRangeAccessibleUnlocked)> realRange{
      FuseLinks::isSubjectRangeAccessibleUnlocked, &isSubjectRangeAccessibleUnlocked};
  ScopedLink<decltype(FuseLinks::tryToAllocateMoreSubjectStack)> realGrowth{FuseLinks::tryToAllocateMoreSubjectStack,
                                                                            &Fuse::tryToAllocateMoreSubjectStack};
  // Static, because a lambda that becomes a plain function address cannot capture locals. Both are
  // set again for each case.
  static std::uint64_t stackLimitBytes;
  static std::vector<std::uint64_t> commits;
  ScopedLink<decltype(FuseLinks::readStackLimit)> stackLimit{FuseLinks::readStackLimit, [](struct rlimit* limit) {
                                                               limit->rlim_cur = limit->rlim_max = stackLimitBytes;
                                                               return 0;
                                                             }};
  ScopedLink<decltype(FuseLinks::commitSubjectMemory)> commit{
      FuseLinks::commitSubjectMemory, [](BaseThreadContext*, std::uint64_t start, std::uint64_t length, Protection,
                                         MemoryMapError& error, MemoryMapType) {
        // Nothing is mapped here. The start and length are noted in pairs, and the start is
        // returned with error 0 so that the caller sees success.
        commits.push_back(start);
        commits.push_back(length);
        error = 0;
        return start;
      }};
  constexpr std::uint32_t TOP = 0x31030000;
  constexpr std::uint32_t LIMIT = 0x31020000;
  constexpr std::uint32_t ABOVE_LIMIT = 0x31020100;
  constexpr std::uint32_t FRAME = 0x3101fd7c;  // ((ABOVE_LIMIT - 892 + 4) & ~15) - 4
  const struct {
    const char* name;
    bool writable;
    std::uint64_t rlimit;
    std::uint32_t esp;
    std::uint32_t expected;
    std::uint32_t limitAfter;
  } cases[] = {
      {"the stack grows to the 64 KiB below the frame", true, 0x800000, ABOVE_LIMIT, FRAME, 0x31010000},
      {"RLIMIT_STACK ends above the frame", true, 0x10000, ABOVE_LIMIT, 0, LIMIT},
      {"a read-only stack", false, 0x800000, 0x31028000, 0, LIMIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RangeMemoryManager::resetForTesting();
    // Records exactly the present stack as an area. The range below LIMIT is not in the list, so
    // the frame of the first case is acceptable only after the growth.
    RangeMemoryManager::recordMappingInRange(LIMIT, TOP - LIMIT, true, c.writable, false, MEMORY_MAP_STACK, false,
                                             nullptr, 0, 0, -1, 0);
    Fuse::setSubjectStackTop(TOP);
    Fuse::setSubjectStackLimit(LIMIT);
    stackLimitBytes = c.rlimit;
    commits.clear();
    const SubjectExecutionState state = loadState(DOUBLE_MODE);
    // Has to follow loadState, which sets ESP to the fixture's own value.
    reg(REG_ESP, c.esp);
    EXPECT_EQ(conventions.setupRtFrame(nullptr, context, state, &info, &action, 0, 0, 0), c.expected);
    EXPECT_EQ(Fuse::getSubjectStackLimit(), c.limitAfter);
    if (c.limitAfter != LIMIT) {
      EXPECT_EQ(commits, (std::vector<std::uint64_t>{c.limitAfter, LIMIT - c.limitAfter}));
      EXPECT_EQ(reg(REG_ESP), FRAME);
    } else {
      EXPECT_TRUE(commits.empty());
    }
  }
  // The area list belongs to the process, so the stack recorded here must not remain for later
  // tests.
  RangeMemoryManager::resetForTesting();
}

TEST_F(SignalFrames, NoRoomWritesNothing) {
  const SubjectExecutionState state = loadState(DOUBLE_MODE);
  for (bool growthRefused : {false, true}) {
    // Either the frame's bytes are not mapped, or the stack it needs cannot grow.
    rangeAnswer = growthRefused;
    growthAnswer = !growthRefused;
    if (growthRefused) {
      Fuse::setSubjectStackTop(0x31030000);
      // Both frames, at 0x3101fd0c and 0x3101fc6c, start below this limit while ESP is above it,
      // so both setups have to ask for growth.
      Fuse::setSubjectStackLimit(0x3101fe00);
    }
    std::uint32_t before[LAST_VALUE_RegisterID];
    // A failed setup must also leave the registers alone. ESP and the argument registers may
    // change only once the frame's place is certain.
    std::memcpy(before, context->registers, sizeof before);
    EXPECT_EQ(conventions.setupFrame(nullptr, context, state, &info, &action, 0, 14, 6), 0u);
    EXPECT_EQ(conventions.setupRtFrame(nullptr, context, state, &info, &action, 0, 14, 6), 0u);
    EXPECT_EQ(std::memcmp(before, context->registers, sizeof before), 0);
    for (std::uint32_t offset = 0; offset < SUBJECT_SIZE; ++offset) {
      if (host(SUBJECT)[offset] != CANARY) {
        ADD_FAILURE() << "byte written at " << std::hex << SUBJECT + offset;
        // Stops at the first changed byte, as up to 262144 failures would otherwise be reported.
        break;
      }
    }
  }
}

// A handler's return: the frame is read back from below ESP.
TEST_F(SignalFrames, RestoringEitherFrameGivesTheStateBack) {
  for (std::uint32_t mode : SWAP_MODES) {
    for (bool rt : {false, true}) {
      for (X87Mode x87 : {DOUBLE_MODE, EXTENDED_MODE}) {
        SCOPED_TRACE(std::string(rt ? "rt " : "plain ") + MODE_NAMES[x87] + " swapMode " + std::to_string(mode));
        swapMode = mode;
        // The restore chooses its precision from this switch and not from the frame, so it has to
        // match the state that was saved.
        X87_PRECISION_TYPE = x87 == EXTENDED_MODE ? 1 : 0;
        const SubjectExecutionState state = loadState(x87);
        std::uint32_t before[LAST_VALUE_RegisterID];
        std::memcpy(before, context->registers, sizeof before);
        const SubjectAddress frame = rt ? conventions.setupRtFrame(nullptr, context, state, &info, &action, 0, 14, 6)
                                        : conventions.setupFrame(nullptr, context, state, &info, &action, 0, 14, 6);
        ASSERT_NE(frame, 0u);
        // From here on, a register with the right value can only have got it from the frame.
        std::memset(context->registers, 0, sizeof context->registers);
        // The selectors that are not the flat ones name 32-bit data descriptors whose bases
        // the restore looks up.
        std::memset(context->gdt, 0, sizeof context->gdt);
        for (std::uint32_t selector : {0x33u, 0x63u, 0x6bu, 0x7bu}) {
          // A selector's low three bits are not part of the index: 0x33 names entry 6 and 0x7b
          // entry 15. With bases of 0x1000 times the index, the expected results are 0x6000,
          // 0xc000, 0xd000 and 0xf000.
          const std::uint32_t entry = selector >> 3;
          // The entry's words are swapped when they are stored, since the table holds them in the
          // subject's byte order.
          context->gdt[entry][0] = __builtin_bswap32(entry);
          context->gdt[entry][1] = __builtin_bswap32(0x1000 * entry);
          context->gdt[entry][2] = __builtin_bswap32(0xfffff);
          context->gdt[entry][3] = __builtin_bswap32(0x51);  // 32-bit, limit in pages, usable
        }
        writeRegister64(context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(context->gdt));
        // By the time the frame is restored, the handler's return has taken the 4-byte return
        // address off the stack, and the plain frame's return has taken the signal number too. The
        // restore subtracts the same 4 or 8 to find the frame.
        reg(REG_ESP, frame + (rt ? 4 : 8));
        const SubjectExecutionState back =
            rt ? conventions.restoreRtSigframe(context) : conventions.restoreSigframe(context);
        EXPECT_EQ(back.address, EIP);
        // In double mode 0.0 is an exact integer too and gets its shadow; ES and SS are not
        // the flat selectors, so their bases count.
        EXPECT_EQ(back.tag.value(), state.tag.value() | (x87 == DOUBLE_MODE ? shadowBit(6) : 0) |
                                        X86CompatibilityTag::ES_BASE | X86CompatibilityTag::SS_BASE);
        EXPECT_EQ(reg(REG_SS_BASE), 0x6000u);
        EXPECT_EQ(reg(REG_GS_BASE), 0xc000u);
        EXPECT_EQ(reg(REG_FS_BASE), 0xd000u);
        EXPECT_EQ(reg(REG_ES_BASE), 0xf000u);
        EXPECT_EQ(reg(REG_DS_BASE), 0u);
        EXPECT_EQ(reg(REG_CS_BASE), 0u);
        const RegisterID restored[] = {REG_EAX, REG_ECX,  REG_EDX,  REG_EBX,  REG_ESP,  REG_EBP,  REG_ESI,
                                       REG_EDI, REG_GS,   REG_FS,   REG_ES,   REG_DS,   REG_CS,   REG_SS,
                                       REG_CF,  REG_PF,   REG_AF,   REG_ZF,   REG_SF,   REG_OF,   REG_AC,
                                       REG_ID,  REG_FPCW, REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_MXCSR};
        // Compares raw words with the copy taken before the setup, which itself changed EAX, ECX,
        // EDX and ESP. The interrupted values have to return, not the handler's.
        for (RegisterID id : restored) EXPECT_EQ(context->registers[id], before[id]) << id;
        EXPECT_EQ(std::memcmp(context->registers + REG_XMM0, before + REG_XMM0, 8 * 16), 0);
        if (x87 == EXTENDED_MODE) {
          // Only the five slots marked in use are compared. An 80-bit slot takes four words, twice
          // as many as in double mode.
          for (unsigned physical = 2; physical <= 6; ++physical) {
            EXPECT_EQ(std::memcmp(context->registers + REG_FP0_80BIT + 4 * physical,
                                  before + REG_FP0_80BIT + 4 * physical, 16),
                      0)
                << physical;
          }
        } else {
          for (unsigned physical : {5u, 6u, 7u, 0u}) {
            EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * physical),
                      readRegister64(before, REG_FP0 + 2 * physical))
                << physical;
          }
          EXPECT_EQ(readRegister64(context->registers, REG_FP_INT_0_L + 2 * 7), 0x123456789ull);
          EXPECT_EQ(readRegister64(context->registers, REG_FP_INT_0_L + 2 * 6), 0u);  // 0.0 is exact too
        }
        // The orig_eax of the interrupted call is not part of the frame.
        EXPECT_EQ(reg(REG_ORIG_EAX), 0u);
      }
    }
  }
}

// A restored double gets an integer copy only when a 64-bit integer can hold it exactly. Of the
// three values 3.0 qualifies, 0.5 has a fraction, and -1e300 is whole but far too large.
TEST_F(SignalFrames, DoubleModeValuesGetTheirIntegerShadowOnlyWhenExact) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    loadIntegerState();
    slot64(REG_FP0 + 2 * 5, bitsOf(3.0));
    slot64(REG_FP0 + 2 * 6, bitsOf(0.5));
    slot64(REG_FP0 + 2 * 7, bitsOf(-1e300));
    const std::uint64_t tag = withTop(5) | inUse(5) | inUse(6) | inUse(7);
    conventions.setupFPState(context, SubjectExecutionState(Tag(tag), EIP), SUBJECT);
    // The integer copies are wiped, so the 3 found below must have been computed during the
    // restore.
    std::memset(context->registers + REG_FP_INT_0_L, 0, 48 * sizeof(std::uint32_t));
    // The tag starts with two shadow bits that do not fit the saved values. The restore has to
    // clear both, or old integer copies would be taken for the registers' contents.
    SubjectExecutionState back(Tag(shadowBit(6) | shadowBit(2)), 0);
    conventions.restoreFPState(context, &back, SUBJECT);
    EXPECT_EQ(back.tag.value(), tag | shadowBit(5));
    EXPECT_EQ(readRegister64(context->registers, REG_FP_INT_0_L + 2 * 5), 3u);
    EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * 5), bitsOf(3.0));
    EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * 6), bitsOf(0.5));
    EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * 7), bitsOf(-1e300));
  }
}

// The frame is written from a 64-bit state in all rows, so the precision afterwards depends on the
// switch. For 64BIT_PLUS it also depends on the stack: with a slot in use the result is 80-bit,
// with an empty stack it is not.
TEST_F(SignalFrames, PrecisionAfterRestoreFollowsTheSwitchAndTheStack) {
  const struct {
    const char* name;
    std::uint32_t precision;
    bool empty;
    bool extended;
  } cases[] = {
      {"64BIT", 0, false, false},
      {"80BIT", 1, false, true},
      {"80BIT, empty", 1, true, true},
      {"64BIT_PLUS, in use", 2, false, true},
      {"64BIT_PLUS, empty", 3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X87_PRECISION_TYPE = c.precision;
    loadIntegerState();
    slot64(REG_FP0 + 2 * 7, bitsOf(2.25));
    const std::uint64_t tag = withTop(7) | (c.empty ? 0 : inUse(7));
    const SubjectAddress frame =
        conventions.setupFrame(nullptr, context, SubjectExecutionState(Tag(tag), EIP), &info, &action, 0, 0, 0);
    reg(REG_ESP, frame + 8);
    const SubjectExecutionState back = conventions.restoreSigframe(context);
    EXPECT_EQ((back.tag.value() & Tag::F80) != 0, c.extended);
    if (c.extended && !c.empty) {
      const floatx80 value = readX87Slot80(context->registers, 7);
      // 2.25 is 1.001 in binary times 2, so the significand starts with the bits 1001, which is
      // 0x9, and the exponent is 0x3fff + 1.
      EXPECT_EQ(value.low, 0x9000000000000000ull);
      EXPECT_EQ(value.high, 0x4000);
    }
  }
}

// The frame's mask comes back under the precise mechanism, for a handler delivered at an
// exact state and where no handler runs on the context; never with SIGKILL, SIGSTOP or the
// signals the translator keeps (SIGSEGV here). A handler run at once inside a host signal
// handler keeps the classic mechanism's mask.
TEST_F(SignalFrames, TheFramesMaskComesBackWhereTheHandlerRanAtAnExactState) {
  struct Case {
    const char* what;
    bool precise;
    bool handlerContext;
    bool exact;
    bool restored;
  } const cases[] = {
      {"precise", true, true, false, true},
      {"classic, handler at an exact state", false, true, true, true},
      {"classic, handler run at once", false, true, false, false},
      {"classic, no handler on the context", false, false, false, true},
  };
  for (bool rt : {false, true}) {
    for (const Case& c : cases) {
      preciseMechanismActive = c.precise;
      // A context that names itself here stands for one on which a handler runs, and null for one
      // without a handler.
      context->originalContext = c.handlerContext ? context : nullptr;
      context->handlerDeliveredExactly = c.exact ? 1 : 0;
      reg(REG_ESP, ESP);
      const SubjectExecutionState state = loadState(DOUBLE_MODE);
      // Signal n is bit n - 1: SIGKILL, 9, is 0x100 and SIGSEGV, 11, is 0x400. Taking both from
      // 0x4501 leaves the 0x4001 expected below.
      const std::uint64_t mask = 0x8000000300004501ull;  // with SIGKILL and SIGSEGV
      const SubjectAddress frame = rt ? conventions.setupRtFrame(nullptr, context, state, &info, &action, mask, 0, 0)
                                      : conventions.setupFrame(nullptr, context, state, &info, &action, mask, 0, 0);
      // All ones before the restore, so a mask that was left alone looks different from one that
      // was restored.
      std::memset(&context->subjectSignalMask, 0xff, sizeof context->subjectSignalMask);
      reg(REG_ESP, frame + (rt ? 4 : 8));
      rt ? conventions.restoreRtSigframe(context) : conventions.restoreSigframe(context);
      sigset_t expected;
      if (c.restored) {
        std::memset(&expected, 0, sizeof expected);
        // The frame carries 64 bits and the comparison covers the whole set, so a restore also has
        // to clear the words beyond the first.
        expected.__val[0] = 0x8000000300004001ull;
      } else {
        std::memset(&expected, 0xff, sizeof expected);
      }
      EXPECT_EQ(std::memcmp(&context->subjectSignalMask, &expected, sizeof expected), 0) << rt << " " << c.what;
    }
  }
  context->originalContext = nullptr;
  context->handlerDeliveredExactly = 0;
}

TEST_F(SignalFrames, UserRegsImageHoldsItsSeventeenWordsInOrder) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    const SubjectExecutionState state = loadState(DOUBLE_MODE);
    // Unlike the frames, this image is compared as native 32-bit words in both swap modes.
    UserRegsImage image;
    conventions.putUserRegs(&image, context, state);
    const std::uint32_t expected[17] = {0xb3b3b3b3, 0xc1c1c1c1, 0xd2d2d2d2, 0x5e5e5e5e, 0xd1d1d1d1, 0xb5b5b5b5,
                                        0xa0a0a0a0, 0x2b,       0x7b,       0x6b,       0x63,       0xffffffff,
                                        EIP,        0x23,       0x240e53,   ESP,        0x33};
    EXPECT_EQ(std::memcmp(&image, expected, sizeof expected), 0);

    // A tracer's changes: the general registers, orig_eax, EIP and the flags apply; the
    // selectors do not; the lazy-flag header is cleared.
    const std::uint32_t changed[17] = {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 8, 0x08050000, 0, 0x200c97, 9, 0};
    std::memcpy(&image, changed, sizeof changed);
    // Starts with lazy-flag bits set, TOP 3 and no DF. The header must go because the flags now
    // come from the image, while TOP belongs to the x87 state and must survive.
    SubjectExecutionState back(Tag(0x7full << 34 | withTop(3)), 0);
    conventions.getUserRegs(&image, context, &back);
    const RegisterID order[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP, REG_EAX};
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(reg(order[i]), i + 1);
    EXPECT_EQ(reg(REG_ORIG_EAX), 8u);
    EXPECT_EQ(reg(REG_ESP), 9u);
    // EIP has no register of its own and is returned through the state object, as DF is through
    // its tag.
    EXPECT_EQ(back.address, 0x08050000u);
    EXPECT_EQ(back.tag.value(), withTop(3) | Tag::DIRECTION);
    // 0x200c97: ID, OF, DF, SF, AF, PF, CF set; ZF and AC clear.
    const struct {
      RegisterID id;
      std::uint32_t value;
    } flags[] = {{REG_CF, 1}, {REG_PF, 1}, {REG_AF, 1}, {REG_ZF, 0},
                 {REG_SF, 1}, {REG_OF, 1}, {REG_AC, 0}, {REG_ID, 1}};
    for (const auto& flag : flags) EXPECT_EQ(reg(flag.id), flag.value) << flag.id;
    EXPECT_EQ(reg(REG_GS), 0x63u);
    EXPECT_EQ(reg(REG_CS), 0x23u);
  }
}

TEST_F(SignalFrames, FPRegisterRecordReadsAndAppliesTheX87Stack) {
  for (std::uint32_t mode : SWAP_MODES) {
    swapMode = mode;
    const SubjectExecutionState state = loadState(DOUBLE_MODE);
    FPRegisterRecord record;
    // A fill that is neither zero nor the canary, so a member that putFPRegs skips does not pass
    // for a zero.
    std::memset(&record, 0x77, sizeof record);
    conventions.putFPRegs(&record, context, state);
    // The control word is left out in both directions: it is reported as 0 although the register
    // holds 0x27f, and applying the record must not put that 0 into the register.
    EXPECT_EQ(record.controlWord, 0u);
    EXPECT_EQ(record.statusWord, 0x6d40u);
    EXPECT_EQ(record.tagWord, 0x13feu);
    EXPECT_EQ(record.instructionOffset | record.codeSelector | record.operandOffset | record.operandSelector, 0u);
    const FPRegisterValue stack[8] = {{0xc000000000000000ull, 0x3fff, {}},
                                      {0, 0, {}},
                                      {0x91a2b3c480000000ull, 0x401f, {}},
                                      {0x8000000000000000ull, 0x7fff, {}},
                                      {0, 0, {}},
                                      {0, 0, {}},
                                      {0, 0, {}},
                                      {0, 0, {}}};
    // The comparison covers the whole array, so the empty third member of each value has to be
    // written as zeros over the 0x77 fill.
    EXPECT_EQ(std::memcmp(record.stack, stack, sizeof stack), 0);

    // Applied to a cleared x87 state: everything but the control word comes back.
    reg(REG_FPCW, 0x1234);
    for (RegisterID id : {REG_FPC0, REG_FPC2, REG_FPC3}) reg(id, 0);
    std::memset(context->registers + REG_FP_INT_0_L, 0, 48 * sizeof(std::uint32_t));
    SubjectExecutionState back(Tag(0), 0);
    conventions.getFPRegs(&record, context, &back);
    // The record knows nothing of DF, so that bit does not return. As with the frames, 0.0 in slot
    // 6 gains an integer copy on the way back.
    EXPECT_EQ(back.tag.value(), (state.tag.value() & ~Tag::DIRECTION) | shadowBit(6));
    EXPECT_EQ(reg(REG_FPCW), 0x1234u);
    // The condition bits are gathered as C0 lowest: C0, C2 and C3 set give 1 + 4 + 8 = 0xd.
    EXPECT_EQ(reg(REG_FPC0) << 0 | reg(REG_FPC1) << 1 | reg(REG_FPC2) << 2 | reg(REG_FPC3) << 3, 0xdu);
    EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * 5), bitsOf(1.5));
    EXPECT_EQ(readRegister64(context->registers, REG_FP0 + 2 * 0), 0x7ff0000000000000ull);
    EXPECT_EQ(readRegister64(context->registers, REG_FP_INT_0_L + 2 * 7), 0x123456789ull);
  }
}

// Works on the record and subject memory alone, with no context. The values are chosen so that
// each stack register differs from its neighbours.
TEST_F(SignalFrames, TheI387AreaRoundTrips) {
  FPRegisterRecord record;
  std::memset(&record, 0, sizeof record);
  record.controlWord = 0xffff037f;
  record.statusWord = 0x3800;
  record.tagWord = 0x0fff;
  record.instructionOffset = 0x08048123;
  record.codeSelector = 0x23;
  record.operandOffset = 0x0804a000;
  record.operandSelector = 0x2b;
  for (unsigned i = 0; i < 8; ++i) {
    // For i = 7 this gives 0x8707070707070707 with exponent 0x3ff7, the last register checked
    // below.
    record.stack[i].significand = 0x8000000000000000ull | (0x0101010101010101ull * i);
    record.stack[i].signAndExponent = static_cast<std::uint16_t>(0x3ff0 + i);
  }
  SubjectConventions::storeFpRegsToSubject(&record, SUBJECT);
  expectFields(SUBJECT,
               {{0, 4, 0xffff037f},
                {4, 4, 0x3800},
                {8, 4, 0x0fff},
                {12, 4, 0x08048123},
                {16, 4, 0x23},
                {20, 4, 0x0804a000},
                {24, 4, 0x2b},
                {28, 8, 0x8000000000000000ull},
                {36, 2, 0x3ff0},
                {98, 8, 0x8707070707070707ull},
                {106, 2, 0x3ff7},
                {108, 1, CANARY}},
               "i387 area");
  FPRegisterRecord back;
  // The later comparison includes the padding, which is zero in the original, so loading has to
  // set it as well.
  std::memset(&back, 0x77, sizeof back);
  SubjectConventions::loadFpRegsFromSubject(SUBJECT, &back);
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
}

TEST_F(SignalFrames, AuxiliaryEntriesNameThePlatformAndTheSwitchedFeatures) {
  const struct {
    bool mmx;
    bool sse;
    bool sse2;
    std::uint64_t hwcap;
  } cases[] = {
      {true, true, true, 0x078bf1ff},
      {false, false, false, 0x000bf1ff},
      {false, true, false, 0x030bf1ff},
      {true, false, false, 0x018bf1ff},
  };
  for (const auto& c : cases) {
    MMX_ENABLED = c.mmx;
    SSE_ENABLED = c.sse;
    SSE2_ENABLED = c.sse2;
    // Declared before the list, which keeps a pointer to it, so that the pool is destroyed after
    // the list.
    LiteListPool<Auxiliary*> pool;
    LiteList<Auxiliary*> list(&pool);
    conventions.addAuxiliaryEntries(&list);
    ASSERT_NE(list.head, nullptr);
    ASSERT_NE(list.head->next, nullptr);
    EXPECT_EQ(list.head->next->next, nullptr);
    // The order is part of the check: the platform entry comes first, then the feature bits, and
    // nothing follows.
    const Auxiliary* platform = list.head->item;
    const Auxiliary* hwcap = list.head->next->item;
    EXPECT_EQ(platform->type, 15u);
    // The value of this entry is the address of a string, stored as an integer.
    EXPECT_STREQ(reinterpret_cast<const char*>(platform->value), "i686");
    EXPECT_STREQ(platform->label, "AT_PLATFORM");
    EXPECT_EQ(hwcap->type, 16u);
    EXPECT_EQ(hwcap->value, c.hwcap);
    EXPECT_STREQ(hwcap->label, "AT_HWCAP");
    list.clear();
  }
}

}  // namespace

}  // namespace signalFramesTest
