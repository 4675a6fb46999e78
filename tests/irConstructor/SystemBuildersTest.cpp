// The system builders against the interpreter (the system table, the segment queries with
// their substitutes run for real, the other run-time routines mapped to the interpreter's
// signals) and by the IR they build: the routine planted with its arguments and the address
// it sees, IRET, the table stores and the port instructions.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"

namespace {

using namespace singleinstruction;
typedef std::vector<std::uint8_t> Bytes;
typedef X86CompatibilityTag Tag;
typedef X86DataManagement::SubstituteRoutine Routine;

constexpr std::uint32_t NOT_PRESENT = 1u << 5, CODE_CONTENTS = 2u << 1;
// LDT selectors (TI set, RPL 3): a data segment, one not present, a code segment.
constexpr std::uint32_t LDT_DATA = 0x07, LDT_ABSENT = 0x0F, LDT_CODE = 0x17;
constexpr std::uint32_t LDT_LIMIT = 0x5FFF;

class SystemBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  SystemBuilders() {
    Bench::setDescriptor(&ldt[0], 0, 0x1000, LDT_LIMIT, 1);
    Bench::setDescriptor(&ldt[4], 1, 0x1000, 0xFFF, NOT_PRESENT);
    Bench::setDescriptor(&ldt[8], 2, 0x2000, 0xFFF, CODE_CONTENTS);
  }

  // The block of `code` at CODE decoded and run; the routine it plants.
  Routine planted(const Bytes& code, BlockOutcome* outcome, std::uint64_t tag = 0) {
    *outcome = run(code, tag);
    return generation->pendingSubstitute;
  }
};

TEST_F(SystemBuilders, AgreeWithTheInterpreterOnTheSystemTable) { agreesOnTable("system"); }

TEST_F(SystemBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  typedef X86CompatibilityTag Tag;
  const oracle::SeededForm forms[] = {
      {"into", {0xCE}},
      {"int3", {0xCC}},
      {"smsw eax", {0x0F, 0x01, 0xE0}},
      {"sldt [ebx]", {0x0F, 0x00, 0x03}},
      {"66 str cx", {0x66, 0x0F, 0x00, 0xC9}},
      {"sidt [ebx]", {0x0F, 0x01, 0x0B}},
      {"lsl ecx,edx", {0x0F, 0x03, 0xCA}},
      {"in al,dx", {0xEC}},
      {"16-bit code: smsw ax", {0x0F, 0x01, 0xE0}, {}, Tag::CODE16},
      {"16-bit code: 66 sldt eax", {0x66, 0x0F, 0x00, 0xC0}, {}, Tag::CODE16},
      {"16-bit code: into", {0xCE}, {}, Tag::CODE16},
      {"16-bit code: lar dx,cx", {0x0F, 0x02, 0xD1}, {}, Tag::CODE16},
  };
  for (const oracle::SeededForm& form : forms) agreesOnRandomStates(form, 64, 8, {REG_EBX}, {REG_ECX, REG_EDX});
}

// LAR, LSL, VERR and VERW on GDT and LDT selectors, null ones and ones beyond the tables,
// from a register or memory, at both sizes: the substitutes run on the thread's segment
// state; ZF and the destination as the interpreter leaves them.
TEST_F(SystemBuilders, TheSegmentQueriesAgreeWithTheInterpreter) {
  const struct {
    const char* name;
    Bytes code;
  } forms[] = {
      {"lar ecx,dx", {0x0F, 0x02, 0xCA}},      {"lar cx,dx", {0x66, 0x0F, 0x02, 0xCA}},
      {"lar eax,[ebx]", {0x0F, 0x02, 0x03}},   {"lsl ecx,dx", {0x0F, 0x03, 0xCA}},
      {"lsl cx,dx", {0x66, 0x0F, 0x03, 0xCA}}, {"lsl eax,[ebx]", {0x0F, 0x03, 0x03}},
      {"verr dx", {0x0F, 0x00, 0xE2}},         {"verw dx", {0x0F, 0x00, 0xEA}},
      {"verr [ebx]", {0x0F, 0x00, 0x23}},      {"verw [ebx]", {0x0F, 0x00, 0x2B}},
  };
  const std::uint32_t selectors[] = {0x2B, 0x23, 0, 3, 0x1234, LDT_DATA, LDT_ABSENT, LDT_CODE, 0xFFFF};
  for (const auto& form : forms) {
    for (std::uint32_t selector : selectors) {
      for (std::uint32_t zf : {0u, 1u}) {
        oracle::OracleCase c;
        c.name = std::string(form.name) + " selector " + std::to_string(selector) + " zf " + std::to_string(zf);
        c.code = form.code;
        c.registers = {{REG_EDX, 0xABCD0000 | selector},
                       {REG_EBX, DATA},
                       {REG_ECX, 0x12345678},
                       {REG_EAX, 0x9ABCDEF0},
                       {REG_ZF, zf}};
        c.memory = {{DATA, 4, 0x55660000 | selector}};
        c.flagMask = 0x8D5;
        EXPECT_EQ(differences(c), "") << c.name;
      }
    }
  }
}

// CMP of equal values, then LAR on a selector beyond the tables: ZF is cleared and the
// other flags stay as CMP left them (as the interpreter leaves them), so a JZ after them
// does not jump.
TEST_F(SystemBuilders, ASegmentQueryKeepsTheOtherFlagsOfTheInstructionBefore) {
  for (std::uint32_t value : {0u, 0x80000000u, 0x7Fu}) {
    oracle::OracleCase c;
    c.name = "cmp eax,ebx; lar ecx,dx with eax " + std::to_string(value);
    c.code = {0x39, 0xD8, 0x0F, 0x02, 0xCA};
    c.registers = {{REG_EAX, value}, {REG_EBX, value}, {REG_EDX, 0x1234}};
    c.instructions = 2;
    c.flagMask = 0x8D5;
    EXPECT_EQ(differences(c), "") << c.name;
  }
}

TEST_F(SystemBuilders, LslOnAnLdtSelectorWritesTheLimitOrLeavesTheRegister) {
  const struct {
    std::uint32_t selector;
    std::uint32_t ecx;
    std::uint32_t zf;
  } cases[] = {{LDT_DATA, LDT_LIMIT, 1}, {0, 0x12345678, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    bench.setWord(REG_ECX, 0x12345678);
    bench.setWord(REG_EDX, c.selector);
    BlockOutcome outcome;
    ASSERT_EQ(planted({0x0F, 0x03, 0xCA}, &outcome), &subst_loadSegmentLimit);
    EXPECT_EQ(outcome.registers[REG_TEMP1], ECX);
    EXPECT_EQ(outcome.registers[REG_TEMP3], 1u);
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
    subst_loadSegmentLimit(bench.context);
    EXPECT_EQ(bench.word(REG_ECX), c.ecx);
    EXPECT_EQ(bench.word(REG_ZF), c.zf);
  }
}

// INT 0x80 reaches the system-call entry with the registers the block leaves and goes on
// after the instruction, as the interpreter's INT 0x80 does.
TEST_F(SystemBuilders, TheSystemCallAgreesWithTheInterpreter) {
  interpbench::SyscallDouble calls;
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;
  } cases[] = {{"write", {{REG_EAX, 4}, {REG_EBX, 1}, {REG_ECX, DATA}, {REG_EDX, 3}}},
               {"an unknown call", {{REG_EAX, 20}, {REG_EBX, 7}}}};
  for (const auto& c : cases) {
    oracle::OracleCase oc;
    oc.name = std::string("int 0x80: ") + c.name;
    oc.code = {0xCD, 0x80};
    oc.registers = c.registers;
    EXPECT_EQ(differences(oc), "") << oc.name;
  }
  EXPECT_EQ(calls.numbers, (std::vector<std::uint32_t>{4, 4, 20, 20}));
}

std::vector<std::string> logged;

void recordReport(ReportFlag flag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::string(text).find("interrupt") != std::string::npos) logged.push_back(std::to_string(flag) + " " + text);
}

// What INT, INT3, INT1 and INTO plant: the routine, its arguments and the address it sees
// (the instruction's own where the mark is set, else the next one's).
TEST_F(SystemBuilders, InterruptsPlantTheirRoutines) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  const Routine systemCall = FrontEndLinks::systemCall;
  const struct {
    const char* what;
    Bytes code;
    Routine routine;
    std::uint32_t temp1;
    std::uint32_t eip;
    std::uint32_t temp2 = 0;
  } cases[] = {
      {"int 0x80", {0xCD, 0x80}, systemCall, CODE + 2, CODE + 2},
      {"fs int 0x80", {0x64, 0xCD, 0x80}, systemCall, CODE + 3, CODE + 3},
      {"int 0x21", {0xCD, 0x21}, &subst_CPLViolation, CODE, CODE},
      {"int 3 by CD", {0xCD, 0x03}, &subst_Trap, 3, CODE + 2, CODE},
      {"int 4 by CD", {0xCD, 0x04}, &subst_Into, 1, CODE + 2},
      {"int3", {0xCC}, &subst_Trap, 3, CODE + 1, CODE},
      {"int1", {0xF1}, &subst_Trap, 1, CODE + 1, CODE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logged.clear();
    BlockOutcome outcome;
    EXPECT_EQ(planted(c.code, &outcome), c.routine);
    EXPECT_EQ(outcome.registers[REG_TEMP1], c.temp1);
    EXPECT_EQ(outcome.registers[REG_EIP], c.eip);
    if (c.temp2 != 0) EXPECT_EQ(outcome.registers[REG_TEMP2], c.temp2);
    const bool reported = std::string(c.what) == "int 0x21";
    EXPECT_EQ(logged, reported ? std::vector<std::string>{"0 Received non-syscall interrupt (0x21), not currently "
                                                          "supported."}
                               : std::vector<std::string>{});
  }
  for (std::uint32_t of : {0u, 1u}) {
    bench.setWord(REG_OF, of);
    BlockOutcome outcome;
    EXPECT_EQ(planted({0xCE}, &outcome), &subst_Into);
    EXPECT_EQ(outcome.registers[REG_TEMP1], of);
  }
}

// Every instruction user code may not run plants the general-protection fault at its own
// address: temp1 and EIP the instruction's start.
TEST_F(SystemBuilders, PrivilegedInstructionsPlantTheCplViolation) {
  const Bytes codes[] = {
      {0xFA},
      {0xFB},
      {0xF4},
      {0x0F, 0x06},
      {0x0F, 0x08},
      {0x0F, 0x09},
      {0x0F, 0x01, 0x3B},
      {0x0F, 0x32},
      {0x0F, 0x30},
      {0x0F, 0x33},
      {0x0F, 0xAA},
      {0x0F, 0x20, 0xC0},
      {0x0F, 0x22, 0xD8},
      {0x0F, 0x21, 0xF8},
      {0x0F, 0x23, 0xC1},
      {0x66, 0x0F, 0x01, 0x13},
      {0x0F, 0x01, 0x13},
      {0x66, 0x0F, 0x01, 0x1B},
      {0x0F, 0x01, 0x1B},
      {0x0F, 0x00, 0xD0},
      {0x0F, 0x00, 0xD8},
      {0x0F, 0x01, 0xF0},
      {0x6C},
      {0x66, 0x6D},
      {0x6D},
      {0x6E},
      {0x66, 0x6F},
      {0xF3, 0x6F},
  };
  bench.setWord(REG_EBX, DATA);
  for (const Bytes& code : codes) {
    SCOPED_TRACE(testing::PrintToString(code));
    BlockOutcome outcome;
    EXPECT_EQ(planted(code, &outcome), &subst_CPLViolation);
    EXPECT_EQ(outcome.registers[REG_TEMP1], CODE);
    EXPECT_EQ(outcome.registers[REG_EIP], CODE);
  }
}

TEST_F(SystemBuilders, SysenterAndSysexitAreIllegal) {
  for (const Bytes& code : {Bytes{0x0F, 0x34}, Bytes{0x0F, 0x35}}) {
    BlockOutcome outcome;
    EXPECT_EQ(planted(code, &outcome), &subst_IllegalInst);
  }
}

// IN AL,0x60 builds nothing and decoding goes on after the port byte (MOV AL,7 there); SGDT writes six zero
// bytes; SMSW EAX writes all of EAX, SMSW AX its low half; SGDT of a register is illegal.
TEST_F(SystemBuilders, PortsAndTableStores) {
  bench.setWord(REG_EAX, 0x11223344);
  bench.setWord(REG_EBX, DATA);
  BlockOutcome outcome = run({0xE4, 0x60, 0xB0, 0x07}, 0, 2);
  EXPECT_EQ(outcome.registers[REG_EAX], 0x11223307u);
  EXPECT_EQ(outcome.nextAddress, CODE + 4);

  put32(DATA, 0xFFFFFFFF);
  put32(DATA + 4, 0xFFFFFFFF);
  run({0x0F, 0x01, 0x03});
  EXPECT_EQ(get32(DATA), 0u);
  EXPECT_EQ(get32(DATA + 4), 0xFFFF0000u);

  EXPECT_EQ(run({0x0F, 0x01, 0xE0}).registers[REG_EAX], 0u);
  bench.setWord(REG_EAX, 0x11223344);
  EXPECT_EQ(run({0x66, 0x0F, 0x01, 0xE0}).registers[REG_EAX], 0x11220000u);
  for (const Bytes& code : {Bytes{0x0F, 0x01, 0xC1}, Bytes{0x0F, 0x01, 0xCA}}) {
    BlockOutcome illegal;
    EXPECT_EQ(planted(code, &illegal), &subst_IllegalInst);
  }
}

// IRET after another instruction ends the block in front of it; as the first instruction
// it pops EIP, CS and EFLAGS (16-bit items under 66), sets every flag, loads CS and leaves
// for the popped address with the segment state and the direction flag taken from the
// thread.
TEST_F(SystemBuilders, IretEndsTheBlockAndLeavesThroughThePoppedState) {
  const std::uint32_t sp = STACK + 0x400;
  bench.setWord(REG_ESP, sp);
  BlockOutcome outcome = run({0x90, 0xCF}, 0, 2);
  EXPECT_EQ(outcome.nextAddress, CODE + 1);
  EXPECT_EQ(outcome.registers[REG_ESP], sp);

  const struct {
    const char* what;
    Bytes code;
    std::uint32_t item;
    std::uint32_t target;  // a 16-bit IP is zero-extended
  } cases[] = {{"iretd", {0xCF}, 4, CODE + 0x40}, {"66 iret", {0x66, 0xCF}, 2, (CODE + 0x40) & 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(sp, CODE + 0x40, c.item);
    put(sp + c.item, 0x23, c.item);
    put(sp + 2 * c.item, 0x0CD5, c.item);  // OF DF SF ZF AF PF CF
    bench.setWord(REG_ESP, sp);
    outcome = run(c.code);
    EXPECT_EQ(outcome.registers[REG_ESP], sp + 3 * c.item);
    EXPECT_EQ(outcome.registers[REG_CS], 0x23u);
    EXPECT_EQ(outcome.registers[REG_DF], 1u);
    for (std::uint32_t flag = REG_OF; flag <= REG_CF; ++flag) EXPECT_EQ(outcome.registers[flag], 1u) << flag;
    EXPECT_EQ(data().exitTagFromThread, 1);
    EXPECT_EQ(outcome.registers[REG_TEMP3], SETTLE_DIRECTION_TOO);
    EXPECT_EQ(outcome.nextAddress, c.target);
  }
}

// The settle of a segment-state update takes the direction flag from the register file
// only when IRET's marker asks for it, and clears the marker.
TEST(DirectionAfterIret, TheSegmentSettleTakesTheDirectionFlagWhenMarked) {
  const std::uint64_t kind3 = 3ull << Tag::PENDING_UPDATE_SHIFT;
  const struct {
    std::uint32_t marker;
    std::uint32_t df;
    std::uint64_t tag;
    bool direction;
  } cases[] = {{SETTLE_DIRECTION_TOO, 1, kind3, true},
               {SETTLE_DIRECTION_TOO, 0, kind3 | Tag::DIRECTION, false},
               {0, 1, kind3, false},
               {0, 0, kind3 | Tag::DIRECTION, true}};
  for (const auto& c : cases) {
    std::vector<std::uint32_t> registers(LAST_VALUE_RegisterID, 0);
    writeRegisterWord(registers.data(), REG_TEMP1, REG_CS);
    writeRegisterWord(registers.data(), REG_CS, FLAT_CODE_SELECTOR);
    writeRegisterWord(registers.data(), REG_TEMP3, c.marker);
    writeRegisterWord(registers.data(), REG_DF, c.df);
    X86CompatibilityTag settled;
    applyPendingTagUpdateToRegisters(&settled, X86CompatibilityTag(c.tag), registers.data());
    EXPECT_EQ((settled.bits & Tag::DIRECTION) != 0, c.direction) << c.marker << " " << c.df;
    EXPECT_EQ(settled.bits & Tag::PENDING_UPDATE_MASK, 0u);
    EXPECT_EQ(readRegisterWord(registers.data(), REG_TEMP3), 0u);
  }
}

}  // namespace
