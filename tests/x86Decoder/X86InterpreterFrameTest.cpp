// The interpreter's compiled decoder blocks over the real decode records, fetch buffer and
// operand classes: bytes in subject memory -> method or slot, operands, length and flags,
// with a recording delegate that reads its operands; the rows of the one-byte, two-byte and
// integer-group sections, the MMX, SSE and system rows, and where LOCK reaches them; the
// length limit at a page edge; the real delegate, whose methods still all stop but IN and
// OUT; and the methods of the instructions left to the translator.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Decoder/X86SlotMap.h"

using interpbench::Bench;

namespace {

constexpr std::uint32_t CODE = 0x22000000;  // two pages; the second is inaccessible
constexpr std::uint32_t CODE_GUARD = CODE + 0x1000;
constexpr std::uint32_t DATA = 0x22100000;  // DS base; ES base + 0x1000, FS base + 0x2000
// Numbers of the general registers in the order x86 encodes them, used as word indices into the
// bench's register words.
constexpr std::uint32_t EAX = 0, EBX = 3, ESP = 4, ESI = 6, EDI = 7;
// The segment numbers follow x86 order, ES 0, CS 1, SS 2, DS 3, FS 4, GS 5, so the DS base is word
// 69 + 3 = 72 and the FS base is word 73.
constexpr std::uint32_t SEGMENT_BASE_WORD = 69;  // + segment number
constexpr std::uint32_t EIP_WORD = 47;

// The real fetch buffer serves as the record's byte source here, so the bytes come from subject
// memory and page protection applies to the reads.
typedef X86NInstruction<InstructionFetchBuffer> Record;

// The fields a decoder handler plants, read from whichever operand class has them.
#define PLANTED_FIELD(member)                                            \
  template <typename Operands>                                           \
  auto member##Of(Operands* o, int)->decltype(std::int64_t(o->member)) { \
    return std::int64_t(o->member);                                      \
  }                                                                      \
  template <typename Operands>                                           \
  std::int64_t member##Of(Operands*, long) {                             \
    return -1;                                                           \
  }
// Each line makes two overloads, and callers pass a literal 0. The int overload is the better
// match and is usable when the class has the member; otherwise its return type cannot be formed,
// it drops out, and the long overload returns -1. A result of -1 thus stands for a class without
// the field.
PLANTED_FIELD(regNumber)
PLANTED_FIELD(destNumber)
PLANTED_FIELD(segment)
PLANTED_FIELD(wholeRegister)
#undef PLANTED_FIELD

// The x87 stack register a class decodes from the ModRM byte, read after a first read.
template <typename Operands>
auto stackIndexOf(Operands* o, int) -> decltype(std::int64_t(o->stackIndex)) {
  // The class works out the stack register during a read, so one read has to come before
  // stackIndex is looked at. The value, status and empty flag go to locals and are dropped, as the
  // tests check the index alone.
  floatx80 value;
  SoftFloatStatus status = {};
  std::uint8_t empty = 0;
  o->getExtended(&value, &status, &empty);
  return std::int64_t(o->stackIndex);
}
template <typename Operands>
std::int64_t stackIndexOf(Operands*, long) {
  return -1;
}

// A memory-only operand (the x87 and state-image classes) is decoded by its first address.
template <typename Operands>
auto decodeMemoryOperand(Operands* o, bool unusual, int) -> decltype(void(o->decoded), void(o->address)) {
  // Asking for the address decodes ModRM and its displacement, so the record's cursor, and with it
  // the returned length, covers the whole operand afterwards. The choice between the two address
  // calls matches the one between the two value calls in called(), so that a segment override is
  // honoured in both.
  if (unusual) {
    o->getAddressUnusual();
  } else {
    o->getAddress();
  }
}
// Chosen when the class lacks decoded or address: both names must exist for the other overload to
// take part.
template <typename Operands>
void decodeMemoryOperand(Operands*, bool, long) {}

// A delegate that records the method called, the operand class and its planted fields, and
// reads the operands as a real method would first do: it decodes what the class decodes on
// request, then takes the override-honouring value for an _unusual method and the plain one
// otherwise.
struct RecordingDelegate {
// Aliases rather than types of its own: the method signatures below name their operand classes
// through this delegate, so the decoder builds the real classes over the real state.
#define X86_OPERAND_CLASS(name, family, bits, argument) typedef X86VoskInterpreterDelegate::name name;
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_OPERAND_CLASS

  // State and tag are taken from the real delegate, so operands read the bench's registers and
  // running tag. The pointers are borrowed: the interpreter that holds the delegate has to outlive
  // this object.
  explicit RecordingDelegate(X86VoskInterpreterDelegate* real) : state(real->state), tag(real->tag), real(real) {}

  DelegateState* state;
  std::uint64_t* tag;
  X86VoskInterpreterDelegate* real;
  // calls, values, classes and fields grow together, one entry per method call, so an index picks
  // the same call in the four of them. They are not cleared between instructions; a test that
  // reuses a delegate sees the earlier calls as well.
  std::vector<std::string> calls;
  std::vector<std::uint64_t> values;
  std::vector<std::string> classes;
  std::vector<std::map<std::string, std::int64_t>> fields;  // the planted fields the class has
  std::vector<std::uint32_t> placeholders;

  // Passing the stop on to the real delegate is what sets the interpreter's stopFlag, which the
  // tests read for refused instructions.
  void stopBeforeInstruction() { real->stopBeforeInstruction(); }
  // Recorded without a stop, so a placeholder shows up in this list and not in stopFlag.
  void placeholderReached(std::uint32_t slot) { placeholders.push_back(slot); }

  // The order of the steps matters. The planted fields are saved first, while they still hold what
  // the handler wrote; then decode() consumes the operand bytes, a memory-only operand works out
  // its address, and the value is read last. The byte reads move the record's cursor, so the
  // length that the handler returns afterwards includes them.
  template <typename Operands>
  void called(const char* method, const char* operandClass, Operands* operands) {
    std::map<std::string, std::int64_t> planted;
    const std::pair<const char*, std::int64_t> members[] = {{"regNumber", regNumberOf(operands, 0)},
                                                            {"destNumber", destNumberOf(operands, 0)},
                                                            {"segment", segmentOf(operands, 0)},
                                                            {"wholeRegister", wholeRegisterOf(operands, 0)},
                                                            {"stackIndex", stackIndexOf(operands, 0)}};
    // Fields the class lacks come back as -1 and are left out of the map, so the tests can tell a
    // missing field from a planted 0.
    for (const auto& member : members)
      if (member.second >= 0) planted[member.first] = member.second;
    fields.push_back(planted);
    classes.push_back(operandClass);
    std::string name = method;
    calls.push_back(name);
    // The suffix has 8 characters. For interMov_GwEw_unusual, 21 characters long, the comparison
    // starts at position 13; the size test keeps the subtraction from going below zero for a
    // shorter name.
    bool unusual = name.size() > 8 && name.compare(name.size() - 8, 8, "_unusual") == 0;
    operands->decode();
    decodeMemoryOperand(operands, unusual, 0);
    values.push_back(unusual ? operands->getValueUnusual() : operands->getValue());
  }

#define X86_INTERPRETER_METHOD(method, operandClass) \
  void method(operandClass* operands) { called(#method, #operandClass, operands); }
#include "interpreter/Sx86-autogen/X86InterpreterMethods.h"
#undef X86_INTERPRETER_METHOD
};

// Separate decoder instances over the recording delegate, with the same record type as the
// compiled blocks, so both blocks can be watched without running a method that changes state.
typedef X86InterpreterDecoder<RecordingDelegate, 16, Record> RecordingA;
typedef X86InterpreterDecoder<RecordingDelegate, 32, Record> RecordingB;

class InterpreterFrame : public ::testing::Test {
 protected:
  // Every test of the fixture gets its own bench with this layout. The methods of the recording
  // delegate read and do not write, so within a test the rows share these values unless the test
  // sets a word itself. The guard page behind the code page turns a fetch past its end into a
  // fault.
  InterpreterFrame() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(CODE_GUARD, 1, PROT_NONE);
    bench.mapSubjectPages(DATA, 3, PROT_READ | PROT_WRITE);
    bench.interpreter->runningTag = X86CompatibilityTag::ES_BASE | X86CompatibilityTag::DS_BASE;
    // Three different bases make the segment of a read visible in the value. With EBX at 0x100,
    // [BX] is DATA + 0x100 through DS, DATA + 0x1100 through ES and DATA + 0x2100 through FS, and
    // each place holds a byte pattern of its own.
    bench.setWord(SEGMENT_BASE_WORD + 3, DATA);
    bench.setWord(SEGMENT_BASE_WORD + 0, DATA + 0x1000);
    bench.setWord(SEGMENT_BASE_WORD + 4, DATA + 0x2000);
    bench.setWord(EBX, 0x100);
    bench.setWord(ESI, 0);
    // ModRM 07 means [BX] with 16-bit addresses and [EDI] with 32-bit ones. As EBX is 0x100 and
    // EDI 0x300, the same instruction bytes read D5 bytes or D7 bytes, which tells which address
    // size the decoder used.
    bench.setWord(EDI, 0x300);
    // Four different bytes, so the width and place of a register read show in the result: AL gives
    // 0x44, AH 0x33, AX 0x3344 and EAX the whole word.
    bench.setWord(EAX, 0x11223344);
    setMemory32(DATA + 0x100, 0xD5D5D5D5);           // DS:[BX]
    setMemory32(DATA + 0x1000 + 0x100, 0xE5E5E5E5);  // ES:[BX]
    setMemory32(DATA + 0x2000 + 0x100, 0xF5F5F5F5);  // FS:[BX]
    setMemory32(DATA + 0x300, 0xD7D7D7D7);           // DS:[EDI]
  }

  // Stores the low byte first, as x86 memory expects: 0x12345678 becomes 78 56 34 12.
  static void setMemory32(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) Bench::host(address + i)[0] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  // Runs the instruction at `address` through block A or B as the block loop does.
  template <typename Decoder, typename Delegate>
  std::uint32_t runAt(std::uint32_t address, const std::vector<std::uint8_t>& bytes, Delegate* delegate,
                      Record** recordOut) {
    // The bytes are written before the instruction is begun, so that whatever the fetch buffer
    // loads is the new instruction. The target has to be writable for the full length of the
    // vector.
    std::memcpy(Bench::host(address), bytes.data(), bytes.size());
    // The running tag has to agree with the block, and the last call may have used the other one,
    // so the bit is set or cleared on each run.
    if (Decoder::defaultAddressSize == X86_ADDRESS_SIZE_16) {
      bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
    } else {
      bench.interpreter->runningTag &= ~X86CompatibilityTag::CODE16;
    }
    // The caller gets the record through recordOut for its checks after the run. A null record
    // means that no instruction was begun; the length is then 0 and the callers fail on their null
    // check.
    Record* record = beginInterpretedInstruction(bench.interpreter, address);
    *recordOut = record;
    if (record == nullptr) return 0;
    // The first byte picks the entry in the one-byte section of the table. The entry comes back
    // after the prefix, escape or group steps it had to follow, so its result counts from the
    // first prefix and not from the opcode.
    std::uint32_t first = record->fetch8();
    return Decoder::block.entries[first](delegate, record);
  }

  // Runs the instruction at CODE + 0x10 through the recording block A or B.
  std::uint32_t runRecording(char block, const std::vector<std::uint8_t>& bytes, RecordingDelegate* delegate,
                             Record** recordOut) {
    // Both blocks run at the same address near the start of the code page, so a case may follow
    // one that wrote longer bytes there. What is left behind lies past the new instruction and
    // must not be counted in its length.
    return block == 'A' ? runAt<RecordingA>(CODE + 0x10, bytes, delegate, recordOut)
                        : runAt<RecordingB>(CODE + 0x10, bytes, delegate, recordOut);
  }

  // A row reached by its bytes: method (or a stop), operand class and planted fields, what
  // the method read first, the invalid flag and the length, which covers what the operands read.
  typedef std::vector<std::pair<const char*, std::int64_t>> Fields;
  // Compared before the value is converted to unsigned. A 32-bit result of all ones is 4294967295
  // in the 64-bit field, so it stays distinct from -1 and can still be checked, as the SUB Ed,Ib
  // row does with FF sign-extended.
  static constexpr std::int64_t ANY = -1;
  struct RowCase {
    const char* what;
    char block;
    std::vector<std::uint8_t> bytes;
    const char* method;        // nullptr: a stop, no method called
    const char* operandClass;  // the class of the form's key
    // Names looked up in the delegate's map. An empty list checks nothing about the fields, even
    // when the class has some.
    Fields fields;             // planted fields to check
    std::int64_t value;        // what the method read first, or ANY
    bool invalid;
    std::uint32_t length;
  };

  // An assertion that fails here returns from this function alone, so the rows after it still run
  // and the trace names the one that failed. For a refused row, operandClass, fields and value are
  // not looked at.
  void runRowCase(const RowCase& c) {
    SCOPED_TRACE(std::string(1, c.block) + " " + c.what);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    std::uint32_t length = runRecording(c.block, c.bytes, &delegate, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(record->invalid, c.invalid ? 1u : 0u);
    EXPECT_TRUE(delegate.placeholders.empty());
    if (c.method == nullptr) {
      EXPECT_TRUE(delegate.calls.empty());
      // A refusal is both marks together: the invalid flag on the record and the interpreter's
      // stop flag, with no method reached.
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
      return;
    }
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0], c.method);
    EXPECT_EQ(delegate.classes[0], c.operandClass);
    for (const auto& field : c.fields) {
      // The presence check comes before at(), which throws for a missing key.
      ASSERT_EQ(delegate.fields[0].count(field.first), 1u) << field.first;
      EXPECT_EQ(delegate.fields[0].at(field.first), field.second) << field.first;
    }
    if (c.value != ANY) {
      EXPECT_EQ(delegate.values[0], static_cast<std::uint64_t>(c.value));
    }
    // Nothing in runAt clears the stop flag, so after a refused row this holds only if beginning
    // an instruction has cleared it.
    EXPECT_EQ(bench.interpreter->stopFlag, 0u);
  }

  Bench bench;
};

TEST_F(InterpreterFrame, BytesToMethodOperandsAndLength) {
  struct Case {
    const char* what;
    char block;
    std::vector<std::uint8_t> bytes;
    const char* method;   // nullptr: none called
    // For two-operand forms this is the source. LOCK ADD [EAX],EBX gives 0x100, the content of
    // EBX, so the address in EAX does not have to be mapped, and ADD AL,5 gives the immediate.
    std::uint64_t value;  // what the method read first
    std::int32_t placeholder;
    std::uint32_t length;
    bool invalid;
  };
  // Traced for 26 8B 07 in A: the prefix selects ES, ModRM 07 is [BX], and DATA + 0x1000 + 0x100
  // holds E5 bytes, so a 16-bit read gives 0xE5E5. In the row with ES after FS, ModRM 00 is
  // [BX+SI], the same place because ESI is 0. The 67 rows are followed by one without the prefix,
  // to show that the address size starts afresh with the next instruction.
  const Case cases[] = {
      {"ES:[BX]", 'A', {0x26, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xE5E5, -1, 3, false},
      {"last override DS", 'A', {0x2E, 0x3E, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xD5D5, -1, 4, false},
      {"ES after FS", 'A', {0x64, 0x26, 0x8B, 0x00}, "interMov_GwEw_unusual", 0xE5E5, -1, 4, false},
      {"FS:[BX]", 'A', {0x64, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xF5F5, -1, 3, false},
      {"no override", 'A', {0x8B, 0x07}, "interMov_GwEw", 0xD5D5, -1, 2, false},
      {"66 66 in A", 'A', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EdGd", 0x11223344, -1, 4, false},
      {"66 66 in B", 'B', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EwGw", 0x3344, -1, 4, false},
      {"66 40 in A", 'A', {0x66, 0x40}, "interInc_r32", 0x11223344, -1, 2, false},
      {"67 in B", 'B', {0x67, 0x8B, 0x07}, "interMov_GdEd", 0xD5D5D5D5, -1, 3, false},
      {"67 67 in B", 'B', {0x67, 0x67, 0x8B, 0x07}, "interMov_GdEd", 0xD5D5D5D5, -1, 4, false},
      {"next instruction 32-bit again", 'B', {0x8B, 0x07}, "interMov_GdEd", 0xD7D7D7D7, -1, 2, false},
      {"F3 90", 'B', {0xF3, 0x90}, "interNop_unusual", 0, -1, 2, false},
      {"F3 04 05", 'B', {0xF3, 0x04, 0x05}, "interAdd_ALIb", 5, -1, 3, false},
      {"LOCK ADD [EAX],EBX", 'B', {0xF0, 0x01, 0x18}, "interAdd_EdGd_unusual", 0x100, -1, 3, false},
      {"LOCK PUSH ES", 'B', {0xF0, 0x06}, nullptr, 0, -1, 2, true},
      {"LOCK LODSB", 'B', {0xF0, 0xAC}, nullptr, 0, -1, 2, true},
      {"ADD AL,5 by group", 'B', {0x80, 0xC0, 0x05}, "interAdd_EbIb", 5, -1, 3, false},
      {"ADD r/m16,imm16 by group", 'A', {0x81, 0xC0, 0x34, 0x12}, "interAdd_EwIw", 0x1234, -1, 4, false},
      {"FRNDINT", 'B', {0xD9, 0xFC}, "interFrndint", 0, -1, 2, false},
      {"FNSTCW [EBX]", 'B', {0xD9, 0x3B}, "interFstcw", 0xD5D5, -1, 2, false},
      {"FADD ST,ST(1)", 'B', {0xD8, 0xC1}, "interFadd", 0, -1, 2, false},
      {"PSRLW with 66", 'B', {0x66, 0x0F, 0x71, 0xD0, 0x02}, "interPsrlw_UdqIb", 0, -1, 4, false},
      {"PSRLW", 'B', {0x0F, 0x71, 0xD0, 0x02}, "interPsrlw_NqIb", 0, -1, 3, false},
      {"invalid after prefixes", 'A', {0x26, 0x66, 0xF2, 0x0F, 0xFF}, nullptr, 0, -1, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    std::uint32_t length = runRecording(c.block, c.bytes, &delegate, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, c.length);
    // The returned length and the record's cursor are two accounts of the same thing, and they
    // have to agree for refused instructions as well.
    EXPECT_EQ(record->cursor - record->start, c.length);
    EXPECT_EQ(record->invalid, c.invalid ? 1u : 0u);
    if (c.method) {
      ASSERT_EQ(delegate.calls.size(), 1u);
      EXPECT_EQ(delegate.calls[0], c.method);
      EXPECT_EQ(delegate.values[0], c.value);
      EXPECT_EQ(bench.interpreter->stopFlag, 0u);
    } else {
      EXPECT_TRUE(delegate.calls.empty());
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
    }
    if (c.placeholder >= 0) {
      EXPECT_EQ(delegate.placeholders, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.placeholder)});
    } else {
      EXPECT_TRUE(delegate.placeholders.empty());
    }
  }
}

TEST_F(InterpreterFrame, PrefixBitsKept) {
  RecordingDelegate delegate(&bench.interpreter->delegate);
  Record* record = nullptr;
  runAt<RecordingB>(CODE + 0x10, {0xF2, 0xF3, 0x90}, &delegate, &record);
  ASSERT_NE(record, nullptr);
  // Both repeat bits stay on the record for opcode 90, where no prefix is used up to choose a
  // body, so F2 F3 can be told from either prefix alone.
  EXPECT_EQ(record->prefixes & (x86prefix::REPNE | x86prefix::REP), x86prefix::REPNE | x86prefix::REP);
  // Checked before the second run, because the delegate keeps its calls and would hold two names
  // by then.
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"interNop_unusual"});

  runAt<RecordingB>(CODE + 0x10, {0x66, 0x0F, 0x71, 0xD0, 0x02}, &delegate, &record);
  // With 0F 71 the 66 byte picks the XMM body, and that choice is kept apart from the prefix bits,
  // in mandatoryPrefixes.
  EXPECT_EQ(record->mandatoryPrefixes, x86prefix::OPERAND_SIZE);
}

// The rows of the one-byte, two-byte and integer-group sections, in both blocks: bytes ->
// method (or a stop), operand class and planted fields, what the method read first, the
// invalid flag and the length, which covers what the operands read.
TEST_F(InterpreterFrame, RowsOfTheOneByteTwoByteAndIntegerGroupSections) {
  // The value column depends on what the class returns first. For two-operand classes it is the
  // source, so ADD AL,AL gives 0x44 and MOV AH,12h gives 0x12. Rows that say ANY leave the value
  // unchecked, and method, class and length carry the test.
  typedef RowCase Case;
  // Lengths follow the operand bytes. A1 takes an offset as wide as an address: 5 bytes in B, 6
  // with 66 in front, but 4 with 67, where the offset shrinks to 2 bytes. The far pointer classes
  // take nothing during decode or the first value, so 9A shows length 1. LOCK on a plain row is
  // refused before ModRM, F0 38 07 giving 2, while a group has to read ModRM to find its row, F0
  // 80 3F giving 3.
  const Case cases[] = {
      // The ALU block.
      {"ADD AL,AL", 'A', {0x00, 0xC0}, "interAdd_EbGb", "OH_RM8_Reg8", {}, 0x44, false, 2},
      {"CS ADD AL,AL", 'A', {0x2E, 0x00, 0xC0}, "interAdd_EbGb_unusual", "OH_RM8_Reg8", {}, 0x44, false, 3},
      {"LOCK ADD AL,AL reaches the twin",
       'A',
       {0xF0, 0x00, 0xC0},
       "interAdd_EbGb_unusual",
       "OH_RM8_Reg8",
       {},
       0x44,
       false,
       3},
      {"LOCK CMP Eb,Gb", 'B', {0xF0, 0x38, 0x07}, nullptr, nullptr, {}, ANY, true, 2},
      {"LOCK CMP Ev,Gv", 'B', {0xF0, 0x39, 0x07}, nullptr, nullptr, {}, ANY, true, 2},
      {"LOCK XCHG Eb,Gb", 'B', {0xF0, 0x86, 0x07}, "interXchg_EbGb_unusual", "OH_RM8_Reg8", {}, 0x44, false, 3},
      {"REP before ADD AL,Ib",
       'B',
       {0xF3, 0x04, 0x05},
       "interAdd_ALIb",
       "OH_OpReg8_Imm8",
       {{"regNumber", 0}},
       5,
       false,
       3},
      {"LOCK ADD AL,Ib", 'B', {0xF0, 0x04, 0x05}, nullptr, nullptr, {}, ANY, true, 2},
      {"SUB Gv,Ev, the G,E twin",
       'B',
       {0x3E, 0x2B, 0x07},
       "interSub_GdEd_unusual",
       "OH_Reg32_RM32",
       {},
       0xD7D7D7D7,
       false,
       3},
      // INC, DEC and the stack pointer.
      {"INC AX in A", 'A', {0x40}, "interInc_r16", "OH_OpReg16", {{"regNumber", 0}}, 0x3344, false, 1},
      {"66 INC EAX in A", 'A', {0x66, 0x40}, "interInc_r32", "OH_OpReg32", {{"regNumber", 0}}, 0x11223344, false, 2},
      {"INC EAX in B", 'B', {0x40}, "interInc_r32", "OH_OpReg32", {{"regNumber", 0}}, 0x11223344, false, 1},
      {"66 INC AX in B", 'B', {0x66, 0x40}, "interInc_r16", "OH_OpReg16", {{"regNumber", 0}}, 0x3344, false, 2},
      {"LOCK INC EAX",
       'B',
       {0xF0, 0x40},
       "interInc_r32_unusual",
       "OH_OpReg32",
       {{"regNumber", 0}},
       0x11223344,
       false,
       2},
      {"DEC EDI", 'B', {0x4F}, "interDec_r32", "OH_OpReg32", {{"regNumber", 7}}, 0x300, false, 1},
      {"INC ESP", 'B', {0x44}, "interInc_ESP", "OH_ESP", {}, ANY, false, 1},
      {"INC SP", 'A', {0x44}, "interInc_SP", "OH_SP", {}, ANY, false, 1},
      {"DEC ESP", 'B', {0x4C}, "interDec_ESP", "OH_ESP", {}, ANY, false, 1},
      {"PUSH ESP", 'B', {0x54}, "interPush_ESP", "OH_ESP", {}, ANY, false, 1},
      {"66 POP SP", 'B', {0x66, 0x5C}, "interPop_SP", "OH_SP", {}, ANY, false, 2},
      {"PUSH EBX", 'B', {0x53}, "interPush_r32", "OH_OpReg32", {{"regNumber", 3}}, 0x100, false, 1},
      // MOV with fixed fields.
      {"MOV AH,12h", 'A', {0xB4, 0x12}, "interMov", "OH_OpReg8_Imm8", {{"regNumber", 4}}, 0x12, false, 2},
      {"MOV ESP,imm32",
       'B',
       {0xBC, 0x78, 0x56, 0x34, 0x12},
       "interMov",
       "OH_OpReg32_Imm32",
       {{"regNumber", 4}},
       0x12345678,
       false,
       5},
      {"MOV EAX,moffs", 'B', {0xA1, 0x00, 0x01, 0x00, 0x00}, "interMov", "OH_EAX_Moffs", {}, 0xD5D5D5D5, false, 5},
      {"66 MOV AX,moffs", 'B', {0x66, 0xA1, 0x00, 0x01, 0x00, 0x00}, "interMov", "OH_AX_Moffs", {}, 0xD5D5, false, 6},
      {"67 MOV EAX,moffs16", 'B', {0x67, 0xA1, 0x00, 0x01}, "interMov", "OH_EAX_Moffs", {}, 0xD5D5D5D5, false, 4},
      {"DS MOV moffs,AL",
       'B',
       {0x3E, 0xA2, 0x00, 0x01, 0x00, 0x00},
       "interMov_unusual",
       "OH_Moffs_AL",
       {},
       0x44,
       false,
       6},
      {"MOV Eb,Gb", 'B', {0x88, 0x07}, "interMov", "OH_RM8_Reg8", {}, 0x44, false, 2},
      {"MOV Ev,Iz in A", 'A', {0xC7, 0x07, 0x34, 0x12}, "interMov", "OH_RM16_Imm16", {}, 0x1234, false, 4},
      // Fixed register numbers.
      {"LEAVE in A",
       'A',
       {0xC9},
       "interLeave_o16",
       "OH_Reg16_Reg16",
       {{"regNumber", 5}, {"destNumber", 4}},
       ANY,
       false,
       1},
      {"66 LEAVE in A", 'A', {0x66, 0xC9}, "interLeave_o32", "OH_Leave", {}, ANY, false, 2},
      {"IN AX,DX", 'A', {0xED}, "interIn_AXDX", "OH_Reg16_Reg16", {{"regNumber", 2}, {"destNumber", 0}}, ANY, false, 1},
      {"IN EAX,DX", 'B', {0xED}, "interIn_EAXDX", "OH_EAX_DX", {}, ANY, false, 1},
      {"OUT DX,AX",
       'A',
       {0xEF},
       "interOut_DXAX",
       "OH_Reg16_Reg16",
       {{"regNumber", 0}, {"destNumber", 2}},
       0x3344,
       false,
       1},
      {"XCHG ECX,EAX",
       'B',
       {0x91},
       "interXchg_r32EAX",
       "OH_Reg32_Reg32",
       {{"regNumber", 0}, {"destNumber", 1}},
       0x11223344,
       false,
       1},
      {"XCHG ESP,EAX",
       'B',
       {0x94},
       "interXchg_r32EAX",
       "OH_Reg32_Reg32",
       {{"regNumber", 0}, {"destNumber", 4}},
       0x11223344,
       false,
       1},
      {"XCHG DI,AX",
       'A',
       {0x97},
       "interXchg_r16AX",
       "OH_Reg16_Reg16",
       {{"regNumber", 0}, {"destNumber", 7}},
       0x3344,
       false,
       1},
      {"SAHF", 'B', {0x9E}, "interSahf", "OH_OpReg8", {{"regNumber", 4}}, 0x33, false, 1},
      {"LAHF", 'B', {0x9F}, "interLahf", "OH_OpReg8", {{"regNumber", 4}}, 0x33, false, 1},
      {"SALC", 'B', {0xD6}, "interSalc", "OH_OpReg8", {{"regNumber", 0}}, 0x44, false, 1},
      {"CBW", 'A', {0x98}, "interCbw", "OH_OpReg16", {{"regNumber", 0}}, 0x3344, false, 1},
      {"CWDE", 'B', {0x98}, "interCwde", "OH_OpReg32", {{"regNumber", 0}}, 0x11223344, false, 1},
      {"CDQ", 'B', {0x99}, "interCdq", "OH_OpReg32", {{"regNumber", 0}}, 0x11223344, false, 1},
      {"66 CWD", 'B', {0x66, 0x99}, "interCwd", "OH_OpReg16", {{"regNumber", 0}}, 0x3344, false, 2},
      // String classes: source segment DS; OUTS and INS the port register DX.
      {"MOVSB", 'B', {0xA4}, "interMovs_YbXb", "OH_Movs8", {{"segment", 3}}, ANY, false, 1},
      {"REP MOVSB", 'B', {0xF3, 0xA4}, "interMovs_YbXb_unusual", "OH_Movs8", {{"segment", 3}}, ANY, false, 2},
      {"CMPSB", 'B', {0xA6}, "interCmps_XbYb", "OH_Movs8", {{"segment", 3}}, ANY, false, 1},
      {"LODSD", 'B', {0xAD}, "interLods_EAXXd", "OH_Lods32", {{"segment", 3}}, ANY, false, 1},
      {"66 OUTSW", 'B', {0x66, 0x6F}, "interOuts_DXXw", "OH_Outs16", {{"segment", 3}, {"regNumber", 2}}, ANY, false, 2},
      {"INSB", 'B', {0x6C}, "interIns_YbDX", "OH_Ins8", {{"regNumber", 2}}, ANY, false, 1},
      {"STOSD", 'B', {0xAB}, "interStos_YdEAX", "OH_Stos32", {{"regNumber", 0}}, 0x11223344, false, 1},
      {"SCASB", 'B', {0xAE}, "interScas_ALYb", "OH_Scas8", {}, ANY, false, 1},
      // Departures from the published map.
      {"INT1", 'B', {0xF1}, "interInt1", "OH_NoOH", {}, ANY, false, 1},
      {"8F /1 is POP Ev", 'A', {0x8F, 0x48, 0x04}, "interPop_Ew", "OH_RM16", {}, ANY, false, 3},
      {"C6 /1 is MOV Eb,Ib", 'B', {0xC6, 0xC8, 0x05}, "interMov", "OH_RM8_Imm8", {}, 5, false, 3},
      {"BOUND with a register", 'B', {0x62, 0xC0}, "interBound_GdMa", "OH_Reg32_Mem", {}, ANY, false, 2},
      {"LEA with a register", 'B', {0x8D, 0xC0}, "interLea_GdM", "OH_Reg32_RM32", {}, ANY, false, 2},
      {"LES with a register", 'A', {0xC4, 0xC0}, "interLes_GwMp", "OH_Reg16_FarMem", {}, ANY, false, 2},
      {"LDS with a register", 'B', {0xC5, 0xC0}, "interLds_GdMp", "OH_Reg32_FarMem", {}, ANY, false, 2},
      {"MOV Ev,Sw with reg 6",
       'B',
       {0x8C, 0xF0},
       "interMov_EvSw",
       "OH_RM16_Sreg",
       {{"wholeRegister", 1}},
       ANY,
       false,
       2},
      {"66 MOV Ev,Sw", 'B', {0x66, 0x8C, 0xD8}, "interMov_EvSw", "OH_RM16_Sreg", {{"wholeRegister", 1}}, ANY, false, 3},
      {"MOV Sw,Ew with reg 7", 'B', {0x8E, 0xF8}, "interMov_SwEw", "OH_Sreg_RM16", {}, 0x3344, false, 2},
      {"INT 80h", 'B', {0xCD, 0x80}, "interInt", "OH_Imm8", {}, 0x80, false, 2},
      {"66 INT 80h", 'B', {0x66, 0xCD, 0x80}, "interInt", "OH_Imm8", {}, 0x80, false, 3},
      {"CALLF in A", 'A', {0x9A, 0x00, 0x10, 0x23, 0x00}, "interCallf_Ap_o16", "OH_FarPtr16", {}, ANY, false, 1},
      {"66 CALLF in A",
       'A',
       {0x66, 0x9A, 0x00, 0x10, 0x00, 0x00, 0x23, 0x00},
       "interCallf_Ap_o32",
       "OH_FarPtr32",
       {},
       ANY,
       false,
       2},
      {"JMPF in B",
       'B',
       {0xEA, 0x00, 0x10, 0x00, 0x00, 0x23, 0x00},
       "interJmpf_Ap_o32",
       "OH_FarPtr32",
       {},
       ANY,
       false,
       1},
      {"66 JMPF in B", 'B', {0x66, 0xEA, 0x00, 0x10, 0x23, 0x00}, "interJmpf_Ap_o16", "OH_FarPtr16", {}, ANY, false, 2},
      {"JCXZ with CS", 'B', {0x2E, 0xE3, 0x10}, "interJcxz_unusual", "OH_Rel8", {}, 0x10, false, 3},
      {"LOOP", 'B', {0xE2, 0xFE}, "interLoop", "OH_Rel8", {}, 0xFFFFFFFE, false, 2},
      // Two-byte rows.
      {"LOCK CPUID", 'B', {0xF0, 0x0F, 0xA2}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK CPUID in A", 'A', {0xF0, 0x0F, 0xA2}, nullptr, nullptr, {}, ANY, true, 3},
      {"CPUID", 'B', {0x0F, 0xA2}, "interCpuid", "OH_NoOH", {}, ANY, false, 2},
      {"LOCK BT, refused before ModRM", 'B', {0xF0, 0x0F, 0xA3, 0x07}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK BTS with a register",
       'A',
       {0xF0, 0x0F, 0xAB, 0xC0},
       "interBts_EwGw_unusual",
       "OH_RM16_Reg16",
       {},
       0x3344,
       false,
       4},
      {"LOCK CMPXCHG Ev,Gv in B",
       'B',
       {0xF0, 0x0F, 0xB1, 0x07},
       "interCmpxchg_EdGd_unusual",
       "OH_RM32_Reg32",
       {},
       0x11223344,
       false,
       4},
      {"JO Jw in A", 'A', {0x0F, 0x80, 0x10, 0x00}, "interJo_Jw", "OH_Rel16", {}, 0x10, false, 4},
      {"66 JO Jd in A", 'A', {0x66, 0x0F, 0x80, 0x10, 0x00, 0x00, 0x00}, "interJo_Jd", "OH_Rel32", {}, 0x10, false, 7},
      {"JO Jd in B", 'B', {0x0F, 0x80, 0x10, 0x00, 0x00, 0x00}, "interJo_Jd", "OH_Rel32", {}, 0x10, false, 6},
      {"66 JO Jw in B", 'B', {0x66, 0x0F, 0x80, 0x10, 0x00}, "interJo_Jw", "OH_Rel16", {}, 0x10, false, 5},
      {"JG Jd", 'B', {0x0F, 0x8F, 0x10, 0x00, 0x00, 0x00}, "interJg_Jd", "OH_Rel32", {}, 0x10, false, 6},
      {"CS JE", 'B', {0x2E, 0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, "interJe_Jd_unusual", "OH_Rel32", {}, 0x10, false, 7},
      {"DS JE in A", 'A', {0x3E, 0x0F, 0x84, 0x10, 0x00}, "interJe_Jw_unusual", "OH_Rel16", {}, 0x10, false, 5},
      {"66 alone selects no twin", 'B', {0x66, 0x0F, 0x84, 0x10, 0x00}, "interJe_Jw", "OH_Rel16", {}, 0x10, false, 5},
      {"67 alone selects no twin",
       'B',
       {0x67, 0x0F, 0x84, 0x10, 0x00, 0x00, 0x00},
       "interJe_Jd",
       "OH_Rel32",
       {},
       0x10,
       false,
       7},
      {"CMOVNE", 'B', {0x0F, 0x45, 0x07}, "interCmovne_GdEd", "OH_Reg32_RM32", {}, 0xD7D7D7D7, false, 3},
      {"SETE", 'B', {0x0F, 0x94, 0x07}, "interSete", "OH_RM8", {}, 0xD7, false, 3},
      {"ES SETE", 'B', {0x26, 0x0F, 0x94, 0x07}, "interSete_unusual", "OH_RM8", {}, ANY, false, 4},
      {"REP MOVZX Gv,Ew",
       'B',
       {0xF3, 0x0F, 0xB7, 0x07},
       "interMovzx_GvEw_unusual",
       "OH_Reg32_RM16",
       {},
       0xD7D7,
       false,
       4},
      {"66 MOVZX Gv,Ew", 'B', {0x66, 0x0F, 0xB7, 0x07}, "interMovzx_GvEw", "OH_Reg32_RM16", {}, 0xD7D7, false, 4},
      {"MOVSX Gw,Eb in A", 'A', {0x0F, 0xBE, 0x07}, "interMovsx_GwEb", "OH_Reg16_RM8", {}, 0xD5, false, 3},
      {"LAR Gd,Ew", 'B', {0x0F, 0x02, 0x07}, "interLar_GdEw", "OH_Reg32_RM32", {}, ANY, false, 3},
      {"BSWAP ECX", 'B', {0x0F, 0xC9}, "interBswap_r32", "OH_OpReg32", {{"regNumber", 1}}, ANY, false, 2},
      {"BSWAP ESP", 'B', {0x0F, 0xCC}, "interBswap_ESP", "OH_ESP", {}, ANY, false, 2},
      {"CS BSWAP ECX", 'B', {0x2E, 0x0F, 0xC9}, "interBswap_r32", "OH_OpReg32", {{"regNumber", 1}}, ANY, false, 3},
      {"CMPXCHG8B reg 1", 'B', {0x0F, 0xC7, 0x0F}, "interCmpxchg8b_Mq_o32", "OH_M32Int", {}, 0xD7D7D7D7, false, 3},
      {"CMPXCHG8B reg 0", 'B', {0x0F, 0xC7, 0x07}, "interCmpxchg8b_Mq_o32", "OH_M32Int", {}, 0xD7D7D7D7, false, 3},
      {"CMPXCHG8B reg 7", 'B', {0x0F, 0xC7, 0x3F}, "interCmpxchg8b_Mq_o32", "OH_M32Int", {}, 0xD7D7D7D7, false, 3},
      {"CMPXCHG8B in A", 'A', {0x0F, 0xC7, 0x0F}, "interCmpxchg8b_Mq_o16", "OH_M16Int", {}, 0xD5D5, false, 3},
      {"FS LOCK CMPXCHG8B",
       'A',
       {0x64, 0xF0, 0x0F, 0xC7, 0x0F},
       "interCmpxchg8b_Mq_o16_unusual",
       "OH_M16Int",
       {},
       0xF5F5,
       false,
       5},
      {"66 NOP Ed in A", 'A', {0x66, 0x0F, 0x1F, 0x07}, "interNop_Ed", "OH_RM32", {}, 0xD5D5D5D5, false, 4},
      {"hint NOP 0F 19", 'A', {0x0F, 0x19, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"hint NOP 0F 1A", 'A', {0x0F, 0x1A, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"hint NOP 0F 1B", 'A', {0x0F, 0x1B, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"hint NOP 0F 1C", 'A', {0x0F, 0x1C, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"hint NOP 0F 1D", 'A', {0x0F, 0x1D, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"hint NOP 0F 1E", 'A', {0x0F, 0x1E, 0x00}, "interNop_Ew", "OH_RM16", {}, 0xD5D5, false, 3},
      {"ENDBR32", 'B', {0xF3, 0x0F, 0x1E, 0xFB}, "interNop_Ed_unusual", "OH_RM32", {}, 0x100, false, 4},
      {"LOCK hint NOP", 'B', {0xF0, 0x0F, 0x1E, 0xC0}, nullptr, nullptr, {}, ANY, true, 3},
      {"0F 05", 'B', {0x0F, 0x05}, nullptr, nullptr, {}, ANY, true, 2},
      {"0F 38", 'B', {0x0F, 0x38}, nullptr, nullptr, {}, ANY, true, 2},
      {"0F 38 after prefixes", 'A', {0x66, 0xF3, 0x0F, 0x38}, nullptr, nullptr, {}, ANY, true, 4},
      {"UD2", 'B', {0x0F, 0x0B}, "interUd2", "OH_NoOH", {}, ANY, false, 2},
      {"LOCK UD2", 'B', {0xF0, 0x0F, 0x0B}, nullptr, nullptr, {}, ANY, true, 3},
      // Integer groups.
      {"LOCK CMP Eb,Ib", 'B', {0xF0, 0x80, 0x3F, 0x05}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK CALL Ev", 'B', {0xF0, 0xFF, 0x17}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK ADD AL,5", 'B', {0xF0, 0x80, 0xC0, 0x05}, "interAdd_EbIb_unusual", "OH_RM8_Imm8", {}, 5, false, 4},
      {"LOCK INC Ew in A", 'A', {0xF0, 0xFF, 0x07}, "interInc_Ew_unusual", "OH_RM16", {}, 0xD5D5, false, 3},
      {"LOCK 66 INC Ed in A",
       'A',
       {0xF0, 0x66, 0xFF, 0x07},
       "interInc_Ed_unusual",
       "OH_RM32",
       {},
       0xD5D5D5D5,
       false,
       4},
      {"66 NEG in A", 'A', {0x66, 0xF7, 0x1F}, "interNeg_Ed", "OH_RM32", {}, 0xD5D5D5D5, false, 3},
      {"66 NEG in B", 'B', {0x66, 0xF7, 0x1F}, "interNeg_Ew", "OH_RM16", {}, 0xD7D7, false, 3},
      {"DIV Eb", 'B', {0xF6, 0x37}, "interDiv", "OH_RM8", {}, 0xD7, false, 2},
      {"DIV Ed", 'B', {0xF7, 0x37}, "interDiv", "OH_RM32", {}, 0xD7D7D7D7, false, 2},
      {"DIV Ew", 'A', {0xF7, 0x37}, "interDiv", "OH_RM16", {}, 0xD5D5, false, 2},
      {"IDIV Ew with 66 in B", 'B', {0x66, 0xF7, 0x3F}, "interIdiv", "OH_RM16", {}, 0xD7D7, false, 3},
      {"ES ADD Ew,Iw",
       'A',
       {0x26, 0x81, 0xC0, 0x34, 0x12},
       "interAdd_EwIw_unusual",
       "OH_RM16_Imm16",
       {},
       0x1234,
       false,
       5},
      {"REPNE ADD Ew,Iw",
       'A',
       {0xF2, 0x81, 0xC0, 0x34, 0x12},
       "interAdd_EwIw_unusual",
       "OH_RM16_Imm16",
       {},
       0x1234,
       false,
       5},
      {"REP ADD Ew,Iw",
       'A',
       {0xF3, 0x81, 0xC0, 0x34, 0x12},
       "interAdd_EwIw_unusual",
       "OH_RM16_Imm16",
       {},
       0x1234,
       false,
       5},
      {"SUB Ed,Ib sign-extended", 'B', {0x83, 0xE8, 0xFF}, "interSub_EdIb", "OH_RM32_Imm8", {}, 0xFFFFFFFF, false, 3},
      {"CALLF with a register", 'A', {0xFF, 0xD8}, "interCallf_Mp_o16", "OH_FarMem16", {}, ANY, false, 2},
      {"66 JMPF Mp in A", 'A', {0x66, 0xFF, 0x2F}, "interJmpf_Mp_o32", "OH_FarMem32", {}, ANY, false, 3},
      {"ADD [d32],i32",
       'B',
       {0x81, 0x05, 0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
       "interAdd_EdId",
       "OH_RM32_Imm32",
       {},
       0x12345678,
       false,
       10},
      {"SHR Ed,1", 'B', {0xD1, 0xEF}, "interShr_Ed1", "OH_RM32_One", {}, 1, false, 2},
      {"SAR Eb,CL", 'B', {0xD2, 0xF8}, "interSar_EbCL", "OH_RM8_CL", {}, ANY, false, 2},
      {"ROL Ew,Ib in A", 'A', {0xC1, 0xC0, 0x03}, "interRol_EwIb", "OH_RM16_Imm8", {}, 3, false, 3},
      {"C0 /6 is blank", 'B', {0xC0, 0xF0, 0x01}, nullptr, nullptr, {}, ANY, true, 2},
      {"BTC Ed,Ib", 'B', {0x0F, 0xBA, 0xF8, 0x05}, "interBtc_EdIb", "OH_RM32_Imm8", {}, 5, false, 4},
      {"0F BA /3 is blank", 'B', {0x0F, 0xBA, 0xD8, 0x05}, nullptr, nullptr, {}, ANY, true, 3},
      {"TEST Eb,Ib", 'B', {0xF6, 0xC0, 0x7F}, "interTest_EbIb", "OH_RM8_Imm8", {}, 0x7F, false, 3},
      {"DEC Eb", 'B', {0xFE, 0xC8}, "interDec_Eb", "OH_RM8", {}, 0x44, false, 2},
  };
  // The rows run on one bench in the order listed. No recorded method writes a register or memory,
  // so a row can be moved or added without changing what the others read.
  for (const Case& c : cases) runRowCase(c);
}

// 82 is a full copy of 80: the same methods, classes, operands and lengths for every reg.
TEST_F(InterpreterFrame, Group82BehavesAsGroup80) {
  // ModRM keeps mod 0 and rm 7, which is [EDI] in B, and takes reg from the loop: reg 5 gives 0x07
  // | 0x28 = 0x2F. The eight values cover the whole group.
  for (std::uint8_t reg = 0; reg < 8; ++reg) {
    SCOPED_TRACE(static_cast<int>(reg));
    std::uint8_t modRM = static_cast<std::uint8_t>(0x07 | (reg << 3));
    // One delegate for each opcode, so that their lists can be compared whole; with a shared one
    // the calls of both would run together.
    RecordingDelegate by80(&bench.interpreter->delegate), by82(&bench.interpreter->delegate);
    Record* record = nullptr;
    std::uint32_t length80 = runAt<RecordingB>(CODE + 0x10, {0x80, modRM, 0x05}, &by80, &record);
    std::uint32_t length82 = runAt<RecordingB>(CODE + 0x10, {0x82, modRM, 0x05}, &by82, &record);
    // Opcode, ModRM and the 8-bit immediate. The fixed number keeps two equally wrong lengths from
    // passing the comparison that follows.
    EXPECT_EQ(length80, 3u);
    EXPECT_EQ(length82, length80);
    EXPECT_EQ(by82.calls, by80.calls);
    EXPECT_EQ(by82.classes, by80.classes);
    EXPECT_EQ(by82.values, by80.values);
  }
}

// The bytes of a row's opcode: the one-byte opcode, 0F and the second byte, or a group's
// opcode bytes and a ModRM byte whose reg field names the slot (mod 0, rm 0): behind 66 for
// the second half of a group chosen by 66, the ModRM byte itself for a register row of a
// group split by ModRM.mod.
std::vector<std::uint8_t> opcodeBytesOf(std::uint32_t slot) {
  // Undoes the decoder's table walk, from slot back to bytes. For slot 427 the result is 0F AB,
  // and for 517, the sixth row of the group at 512, it is 80 28.
  if (slot < 256) return {static_cast<std::uint8_t>(slot)};
  if (slot < 512) return {0x0F, static_cast<std::uint8_t>(slot - 256)};
  for (const X86GroupDispatcher& dispatcher : x86GroupDispatchers) {
    // A dispatcher with a negative referring slot has no opcode slot to build bytes from.
    if (dispatcher.referringSlot < 0) continue;
    // Rows per group: 8 by ModRM.reg; 16 when 66 chooses between two sets of 8; 72 when ModRM.mod
    // splits the group into 8 memory rows and 64 register rows, one for each ModRM byte from C0 to
    // FF.
    std::uint32_t count = dispatcher.selection == X86GroupSelection::Plain  ? 8
                          : dispatcher.selection == X86GroupSelection::By66 ? 16
                                                                            : 72;
    if (slot < dispatcher.firstSlot || slot >= dispatcher.firstSlot + count) continue;
    std::uint32_t index = slot - dispatcher.firstSlot;
    std::vector<std::uint8_t> bytes;
    // The second half of such a group holds the rows behind 66. Index 11 becomes a 66 byte and
    // index 3, and ModRM is then built from the 3 as 0x18.
    if (dispatcher.selection == X86GroupSelection::By66 && index >= 8) {
      bytes.push_back(0x66);
      index -= 8;
    }
    std::uint32_t opcode = static_cast<std::uint32_t>(dispatcher.referringSlot);
    // A group can hang on a one-byte or a two-byte opcode. The referring slot uses the same
    // numbering as above, so a value of 256 or more needs the 0F byte first.
    if (opcode >= 256) {
      bytes.push_back(0x0F);
      bytes.push_back(static_cast<std::uint8_t>(opcode - 256));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(opcode));
    }
    // Index 8 is the first register row and gives C0, index 71 gives FF. The memory rows below 8
    // put the index into the reg field, so index 5 gives 0x28.
    if (dispatcher.selection == X86GroupSelection::ModSplit && index >= 8)
      bytes.push_back(static_cast<std::uint8_t>(0xC0 + index - 8));
    else
      bytes.push_back(static_cast<std::uint8_t>(index << 3));
    return bytes;
  }
  // A slot outside the three sections fails the test but still returns, with an empty vector, so
  // the callers carry on with their other rows.
  ADD_FAILURE() << "no opcode for slot " << slot;
  return {};
}

// LOCK + every row of a section + ModRM 00 and enough bytes, in block A (ModRM 00 is
// [BX+SI], inside the data): the slots whose handler was reached; every other row must
// have been refused before reading past its opcode.
class LockPolicy : public InterpreterFrame {
 protected:
  // Builds F0, the opcode bytes, ModRM where it is still missing and eight zero bytes, which leave
  // room for a displacement and an immediate of 4 bytes each. The result holds the slots whose
  // method was called, for the caller to compare with the set it expects.
  std::set<std::uint32_t> reachedUnderLock(std::uint32_t first, std::uint32_t count) {
    std::set<std::uint32_t> reached;
    for (std::uint32_t slot = first; slot < first + count; ++slot) {
      if (x86SlotKinds[slot] != X86SlotKind::Row) continue;
      SCOPED_TRACE(slot);
      std::vector<std::uint8_t> opcode = opcodeBytesOf(slot);
      std::vector<std::uint8_t> bytes = {0xF0};
      bytes.insert(bytes.end(), opcode.begin(), opcode.end());
      // Group slots already carry their ModRM byte from opcodeBytesOf; a second one would be taken
      // as an operand byte.
      if (slot < 512) bytes.push_back(0x00);
      bytes.insert(bytes.end(), 8, 0x00);
      RecordingDelegate delegate(&bench.interpreter->delegate);
      Record* record = nullptr;
      std::uint32_t length = runAt<RecordingA>(CODE + 0x10, bytes, &delegate, &record);
      if (!delegate.calls.empty()) {
        reached.insert(slot);
        EXPECT_EQ(record->invalid, 0u);
        EXPECT_EQ(delegate.calls.size(), 1u);
        // LOCK is among the prefixes that select the twin, so a plain name here would mean that
        // the prefix was lost on the way.
        EXPECT_NE(delegate.calls[0].find("_unusual"), std::string::npos) << delegate.calls[0];
      } else {
        EXPECT_EQ(record->invalid, 1u);
        EXPECT_EQ(bench.interpreter->stopFlag, 1u);
        // F0 plus the opcode bytes and nothing after them. Slot 0x04 gives 2, as the immediate is
        // not read; CMP Eb,Ib at slot 519 gives 3, as its opcode bytes include ModRM.
        EXPECT_EQ(length, 1 + opcode.size());
      }
    }
    return reached;
  }
};

TEST_F(LockPolicy, OneByteSection) {
  // The read-modify-write forms with a ModRM destination, and XCHG. CMP at 38 and 39 is missing
  // because it writes nothing. Together with the sixteen INC and DEC opcodes of the loop this
  // makes 32 slots.
  std::set<std::uint32_t> want = {0x00, 0x01, 0x08, 0x09, 0x10, 0x11, 0x18, 0x19,
                                  0x20, 0x21, 0x28, 0x29, 0x30, 0x31, 0x86, 0x87};
  for (std::uint32_t opcode = 0x40; opcode <= 0x4F; ++opcode) want.insert(opcode);
  EXPECT_EQ(reachedUnderLock(0, 256), want);
}

TEST_F(LockPolicy, TwoByteSection) {
  std::set<std::uint32_t> want;
  // The second bytes are BTS, the two CMPXCHG forms, BTR, BTC, the two XADD forms and the
  // CMPXCHG8B row. BT at A3 is not among them, as it leaves its operand unchanged. The set holds
  // slots, so AB is entered as 256 + 171 = 427.
  for (std::uint32_t second : {0xAB, 0xB0, 0xB1, 0xB3, 0xBB, 0xC0, 0xC1, 0xC7}) want.insert(256 + second);
  EXPECT_EQ(reachedUnderLock(256, 256), want);
}

TEST_F(LockPolicy, IntegerGroups) {
  // ModRM.reg values LOCK reaches, by group; C0 to D3 none.
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> lockable[] = {
      {512, {0, 1, 2, 3, 4, 5, 6}},
      {520, {0, 1, 2, 3, 4, 5, 6}},
      {528, {0, 1, 2, 3, 4, 5, 6}},
      {536, {0, 1, 2, 3, 4, 5, 6}},
      {1168, {2, 3}},
      {1176, {2, 3}},
      {1184, {0, 1}},
      {1192, {0, 1}},
      {1376, {5, 6, 7}},
  };
  // An expected slot is the group's first slot plus reg: 80 /5, SUB, is 512 + 5 = 517. Reg 7 of
  // the first four groups is CMP and stays out; 1376 is the bit-test group, where reg 4, BT, stays
  // out for the same reason.
  std::set<std::uint32_t> want;
  for (const auto& group : lockable)
    for (std::uint32_t reg : group.second) want.insert(group.first + reg);
  // The 80 slots from 512 are ten groups of 8: the four ALU groups and the six shift groups C0, C1
  // and D0 to D3, which are expected to add nothing. The other two ranges are 1168 to 1199 and
  // 1376 to 1383. The results are joined so that a slot accepted in the wrong place fails the
  // comparison too.
  std::set<std::uint32_t> reached = reachedUnderLock(512, 80);
  std::set<std::uint32_t> high = reachedUnderLock(1168, 32);
  std::set<std::uint32_t> bt = reachedUnderLock(1376, 8);
  reached.insert(high.begin(), high.end());
  reached.insert(bt.begin(), bt.end());
  EXPECT_EQ(reached, want);
}

// An instruction of 15 bytes runs wherever it starts; a sixteenth byte is never read, so
// an instruction that would have one stops in front of itself without a fault.
TEST_F(InterpreterFrame, LengthLimit) {
  // Four 3E bytes, opcode 81, ModRM 84, SIB 24, a 4-byte displacement and a 4-byte immediate: 4 +
  // 3 + 4 + 4 = 15. The 3E bytes add length and, as segment overrides, lead to the twin.
  const std::vector<std::uint8_t> fifteen = {0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44,
                                             0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12};
  {
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    bench.setWord(ESP, 0x1000);
    // From offset 0x107 the last byte is at 0x115, so the instruction crosses the 16-byte boundary
    // at 0x110. The value read is the immediate, so the memory operand at [ESP + 0x11223344] does
    // not have to be mapped.
    EXPECT_EQ(runAt<RecordingB>(CODE + 0x107, fifteen, &delegate, &record), 15u);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"interAdd_EdId_unusual"});
    EXPECT_EQ(delegate.values, std::vector<std::uint64_t>{0x12345678});
  }
  {
    std::vector<std::uint8_t> sixteen(16, 0x3E);
    sixteen.push_back(0x90);
    // The 16th byte and what follows lie on the inaccessible page; write the 15 before it.
    std::uint32_t at = CODE_GUARD - 15;
    // runAt copies the whole vector to the subject address, and byte 16 would land on the page
    // without access, so it gets 15 bytes. All of them are prefixes: after the last one the
    // decoder still needs an opcode and has to stop on the limit.
    std::vector<std::uint8_t> readable(sixteen.begin(), sixteen.begin() + 15);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    SubjectExecutionState restartedAt;
    std::uint32_t length = 0;
    bool restarted = false;
    // Reading the guard page could show in one of two ways, as a fault or as a restart of the
    // instruction. The inner wrapper notes a restart, the outer one a fault, and the test wants
    // neither. The results are captured by reference so they can be checked after both wrappers
    // have returned.
    interpbench::FaultRecord fault = bench.catchFault([&] {
      restarted =
          bench.catchRestart([&] { length = runAt<RecordingB>(at, readable, &delegate, &record); }, &restartedAt);
    });
    EXPECT_FALSE(fault.faulted);
    EXPECT_FALSE(restarted);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(record->invalid, 1u);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(bench.interpreter->stopFlag, 1u);
    // EIP still names the first prefix byte, so the instruction can be taken up again from its
    // start.
    EXPECT_EQ(bench.state()->eip, at);
  }
}

// The compiled blocks A and B: no null entry, and the shared handlers at their slots.
template <typename Block>
void walkCompiledBlock() {
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot) {
    typename Block::Table::Entry entry = Block::block.entries[slot];
    ASSERT_NE(entry, nullptr) << slot;
    // Invalid slots have to hold the shared invalid handler and the other slots must not, which
    // ties the compiled table to x86SlotKinds in both directions.
    if (x86SlotKinds[slot] == X86SlotKind::Invalid) {
      EXPECT_EQ(entry, &Block::interDecodeInvalid) << slot;
    } else {
      EXPECT_NE(entry, &Block::interDecodeInvalid) << slot;
    }
    if (x86SlotKinds[slot] == X86SlotKind::Escape) {
      EXPECT_EQ(entry, &Block::interDecodeEscape0F) << slot;
    }
  }
  // Spot checks by name, with slots that are reached in different ways: prefixes, group
  // dispatchers behind one-byte and two-byte opcodes, and a plain row.
  EXPECT_EQ(Block::block.entries[0x26], &Block::interDecodePrefix_ES);
  EXPECT_EQ(Block::block.entries[0x67], &Block::interDecodePrefix_AddrSize);
  EXPECT_EQ(Block::block.entries[0xF3], &Block::interDecodePrefix_Rep);
  EXPECT_EQ(Block::block.entries[0xD9], &Block::interDispatch_grpD9);
  EXPECT_EQ(Block::block.entries[256 + 0x71], &Block::interDispatch_grp0F71);
  EXPECT_EQ(Block::block.entries[256 + 0xBA], &Block::interDispatch_grp0FBA);
  EXPECT_EQ(Block::block.entries[0x8B], &Block::interDecode_1byte_8B);
}

TEST(InterpreterBlocks, CompiledBlocksHoldTheirEntries) {
  walkCompiledBlock<X86InterpreterInstanceA>();
  walkCompiledBlock<X86InterpreterInstanceB>();
  EXPECT_NE(&X86InterpreterInstanceA::block, static_cast<const void*>(&X86InterpreterInstanceB::block));
  // The ES prefix handler belongs to its instance. A shared one could not carry on in the right
  // table after the prefix, as A and B differ in their default sizes.
  EXPECT_NE(X86InterpreterInstanceA::block.entries[0x26], X86InterpreterInstanceB::block.entries[0x26]);
}

// The methods of the real delegate whose bodies only stop: those left to the translator for
// good and those not carried out yet. The others are tested with their instructions.
bool onlyStops(const std::string& method) {
  // Built once, on the first call, from the generated list: the macro turns each entry into a
  // quoted name and a comma. The lookup is by full name, so a twin counts only when it is listed
  // with its suffix.
  static const std::set<std::string> names = {
#define X86_STOPPING_METHOD(method) #method,
#include "interpreter/Sx86-autogen/X86InterpreterStoppingMethods.h"
#undef X86_STOPPING_METHOD
  };
  return names.count(method) != 0;
}

// The method the described rows give an instruction in block A or B: the row whose opcode
// bytes follow the prefixes (a 66 among them kept when it selects the row), its column for
// the operand size, and its twin under a segment, LOCK or repeat prefix.
std::string describedMethodOf(char block, const std::vector<std::uint8_t>& bytes) {
  // The prefixes that lead to a twin. 66 is handled apart, because it picks a size column or a row
  // instead.
  static const std::set<std::uint8_t> twinPrefixes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0xF0, 0xF2, 0xF3};
  std::size_t first = 0;
  bool twin = false, with66 = false;
  for (; first < bytes.size(); ++first) {
    if (bytes[first] == 0x66) {
      with66 = true;
    } else if (twinPrefixes.count(bytes[first]) != 0) {
      twin = true;
    } else {
      break;
    }
  }
  std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
  std::vector<std::uint8_t> rest66 = rest;
  // The same bytes with one 66 in front, for rows whose opcode bytes start with 66. However many
  // 66 bytes stood among the prefixes, and wherever, they are reduced to this one.
  rest66.insert(rest66.begin(), 0x66);
  const X86DescribedRow* found = nullptr;
  std::size_t longest = 0;
  bool sized66 = with66;
  for (const X86DescribedRow& row : x86DescribedRows) {
    std::vector<std::uint8_t> opcode = opcodeBytesOf(row.slot);
    for (bool taken66 : {false, true}) {
      const std::vector<std::uint8_t>& against = taken66 ? rest66 : rest;
      // A row wins by having more opcode bytes than the best so far, so with 66 present a row
      // whose bytes include the 66 beats the same opcode without it. The 66 form is tried only if
      // the instruction had that prefix, and the last size check keeps std::equal inside the
      // vector.
      if ((taken66 && !with66) || opcode.size() <= longest || opcode.size() > against.size()) continue;
      if (!std::equal(opcode.begin(), opcode.end(), against.begin())) continue;
      found = &row;
      longest = opcode.size();
      // A 66 that chose the row is used up and no longer switches the operand size.
      sized66 = with66 && !taken66;
    }
  }
  if (found == nullptr) return "";
  // The method66 column is the 32-bit one. Block B starts from it and A from the other, and 66
  // swaps them: opcode 40 gives interInc_r16 in A and interInc_r32 in A with 66, while B gives
  // interInc_r32 and with 66 interInc_r16.
  std::string method = ((block == 'B') != sized66) ? found->method66 : found->method;
  return twin && found->hasUnusualVariant ? method + "_unusual" : method;
}

// The real delegate's methods that only stop change nothing: whatever instruction reaches
// one, no register, flag, memory or EIP changes and the invalid flag stays clear. One
// instruction of every row entered runs after the listed ones; the two rows with no form
// without a mandatory prefix (0F D6, 0F E6) run with 66. An instruction whose method carries
// its instruction out is left to its own tests.
TEST_F(InterpreterFrame, RealDelegateChangesNothing) {
  std::vector<std::vector<std::uint8_t>> instructions = {
      {0x01, 0x18},
      {0x26, 0x01, 0x18},
      {0xF0, 0x01, 0x18},
      {0x04, 0x05},
      {0x06},
      {0x40},
      {0x66, 0x40},
      {0x8B, 0x07},
      {0x90},
      {0xF3, 0x90},
      {0xAC},
      {0xF3, 0xAC},
      {0x80, 0x00, 0x05},
      {0x81, 0x00, 0x01, 0x02, 0x03, 0x04},
      {0x64, 0xD9, 0x05, 0x00, 0x01, 0x00, 0x00},
      {0xF3, 0xDD, 0x33},
      {0x2E, 0xDB, 0xE2},
  };
  // One instruction for each described row, made from its opcode bytes, a ModRM byte of 0 for the
  // sections below 512 and eight zero bytes for displacement and immediate. New rows in the table
  // are thus picked up without a change here.
  for (const X86DescribedRow& row : x86DescribedRows) {
    std::vector<std::uint8_t> bytes = opcodeBytesOf(row.slot);
    // Without 66 these two slots are refused before a method is reached, as the rows for 0F D6 and
    // 0F E6 in SimdAndSystemRows show.
    if (row.slot == 256 + 0xD6 || row.slot == 256 + 0xE6) bytes.insert(bytes.begin(), 0x66);
    if (row.slot < 512) bytes.push_back(0x00);
    bytes.insert(bytes.end(), 8, 0x00);
    instructions.push_back(bytes);
  }
  bench.setWord(EAX, DATA + 0x400);
  for (char block : {'A', 'B'}) {
    for (const std::vector<std::uint8_t>& bytes : instructions) {
      std::string opcode;
      for (std::size_t i = 0; i < bytes.size() && i < 3; ++i) opcode += " " + std::to_string(bytes[i]);
      SCOPED_TRACE(std::string(1, block) + " bytes" + opcode);
      // The method is predicted from the table first, and the instruction is run only if that
      // method is one that just stops. Running the others could change registers or EIP and break
      // the comparison with the snapshots.
      if (!onlyStops(describedMethodOf(block, bytes))) continue;
      // Three data pages of 0x1000 bytes, copied before the run and compared after it.
      std::vector<std::uint8_t> data(Bench::host(DATA), Bench::host(DATA) + 0x3000);
      std::vector<std::uint32_t> registers = bench.snapshot();
      Record* record = nullptr;
      X86VoskInterpreterDelegate* real = &bench.interpreter->delegate;
      if (block == 'A') {
        runAt<X86InterpreterInstanceA>(CODE + 0x10, bytes, real, &record);
      } else {
        runAt<X86InterpreterInstanceB>(CODE + 0x10, bytes, real, &record);
      }
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(bench.snapshot(), registers);
      EXPECT_EQ(bench.word(EIP_WORD), registers[EIP_WORD]);
      EXPECT_EQ(bench.state()->eip, CODE + 0x10);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), Bench::host(DATA)));
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
      // This tells a valid instruction that stops from a refused one, which raises the same stop
      // flag but also sets invalid.
      EXPECT_EQ(record->invalid, 0u);
    }
  }
}

// The MMX, SSE and system rows through the recording delegate: method or refusal, class,
// length, the prefix bits left and the mandatory-prefix bits. A chooser takes 66, then F2,
// then F3 as the mandatory prefix; a prefix it takes no longer selects a twin. The MMX and
// SSE classes decode nothing, so their lengths count only what the frame read.
TEST_F(InterpreterFrame, SimdAndSystemRows) {
  struct Case {
    const char* what;
    char block;
    std::vector<std::uint8_t> bytes;
    const char* method;  // nullptr: refused
    const char* operandClass;
    // The frame reads prefixes and opcode bytes, and ModRM for groups: 66 0F 58 C1 counts 3
    // without its ModRM, 0F 00 C0 counts 3 with it. The general classes do read their operands, so
    // MOVNTI, 66 0F C3 00, counts 4.
    std::uint32_t length;
    // Values seen here: the low three bits hold the segment code, 0x08 is LOCK, 0x10 is F2, 0x20
    // is F3 and 0x40 is 66. A taken F2 or F3 is removed from these bits, but a taken 66 stays, so
    // 66 0F 58 leaves 0x40 in both fields.
    std::uint8_t prefixes;   // prefix bits left
    std::uint8_t mandatory;  // mandatory-prefix bits
  };
  // In F2 F3 0F 10 the chooser takes F2, so mandatory is 0x10; F3 remains as 0x20 and still
  // selects the twin. In 66 F3 0F 52 there is no body for 66, so F3 is taken, 66 remains as 0x40,
  // and the plain method is called, since 66 is not one of the prefixes that select a twin. F0 F3
  // 0F 58 first takes F3 and is then refused, which is why its mandatory bits are set.
  const Case cases[] = {
      // Choosers.
      {"F3 0F 10: F3 taken", 'A', {0xF3, 0x0F, 0x10, 0xC1}, "interMovss_VssWss", "OH_VssWss", 3, 0, 0x20},
      {"66 F3 0F 10: 66 wins, F3 left",
       'A',
       {0x66, 0xF3, 0x0F, 0x10, 0xC1},
       "interMovupd_VpdWpd_unusual",
       "OH_XMMRM128",
       4,
       0x60,
       0x40},
      {"F2 F3 0F 10: F2 wins, F3 left",
       'B',
       {0xF2, 0xF3, 0x0F, 0x10, 0xC1},
       "interMovsd_VsdWsd_unusual",
       "OH_VsdWsd",
       4,
       0x20,
       0x10},
      {"0F 10", 'B', {0x0F, 0x10, 0xC1}, "interMovups_VpsWps", "OH_XMMRM128", 2, 0, 0},
      {"66 0F 52: no 66 body", 'A', {0x66, 0x0F, 0x52, 0xC1}, "interRsqrtps", "OH_XMMRM128", 3, 0x40, 0},
      {"66 F3 0F 52: F3 taken", 'A', {0x66, 0xF3, 0x0F, 0x52, 0xC1}, "interRsqrtss", "OH_VssWss", 4, 0x40, 0x20},
      {"F2 0F 12: no F2 body", 'B', {0xF2, 0x0F, 0x12, 0x00}, "interMovlps_VqMq_unusual", "OH_VqMq", 3, 0x10, 0},
      {"66 0F D6", 'B', {0x66, 0x0F, 0xD6, 0xC1}, "interMovq_WqVq", "OH_WqVq", 3, 0x40, 0x40},
      {"F2 0F D6", 'B', {0xF2, 0x0F, 0xD6, 0xC1}, "interMovdq2q", "OH_PqUq", 3, 0, 0x10},
      {"F3 0F 7E", 'B', {0xF3, 0x0F, 0x7E, 0xC1}, "interMovq_VqWq", "OH_VsdWsd", 3, 0, 0x20},
      {"F3 0F E6", 'B', {0xF3, 0x0F, 0xE6, 0xC1}, "interCvtdq2pd", "OH_XMMRM128", 3, 0, 0x20},
      {"0F 2F", 'B', {0x0F, 0x2F, 0xC1}, "interComiss", "OH_VssWssCompare", 2, 0, 0},
      {"F2 0F 2A", 'B', {0xF2, 0x0F, 0x2A, 0xC1}, "interCvtsi2sd", "OH_VdEd", 3, 0, 0x10},
      // Refusals and lengths.
      {"0F D6 without a prefix", 'B', {0x0F, 0xD6, 0xC1}, nullptr, "", 2, 0, 0},
      {"0F E6 without a prefix", 'A', {0x0F, 0xE6, 0xC1}, nullptr, "", 2, 0, 0},
      {"2E 0F D6", 'B', {0x2E, 0x0F, 0xD6, 0xC1}, nullptr, "", 3, 1, 0},
      {"2E 0F E6", 'A', {0x2E, 0x0F, 0xE6, 0xC1}, nullptr, "", 3, 1, 0},
      {"F0 F3 0F 58: F3 taken, then LOCK refused", 'B', {0xF0, 0xF3, 0x0F, 0x58, 0xC1}, nullptr, "", 4, 0x08, 0x20},
      {"66 0F 58 C1", 'B', {0x66, 0x0F, 0x58, 0xC1}, "interAddpd", "OH_XMMRM128", 3, 0x40, 0x40},
      {"0F 70 C1 08", 'B', {0x0F, 0x70, 0xC1, 0x08}, "interPshufw", "OH_MMXRM64", 2, 0, 0},
      {"F0 0F 77", 'B', {0xF0, 0x0F, 0x77}, nullptr, "", 3, 0x08, 0},
      {"F0 0F C3", 'B', {0xF0, 0x0F, 0xC3, 0x00}, nullptr, "", 3, 0x08, 0},
      // Instance and segment independence.
      {"66 0F FE in A", 'A', {0x66, 0x0F, 0xFE, 0xC1}, "interPaddd_VdqWdq", "OH_XMMRM128", 3, 0x40, 0x40},
      {"66 0F FE in B", 'B', {0x66, 0x0F, 0xFE, 0xC1}, "interPaddd_VdqWdq", "OH_XMMRM128", 3, 0x40, 0x40},
      {"0F FE in A", 'A', {0x0F, 0xFE, 0xC1}, "interPaddd_PqQq", "OH_MMXRM64", 2, 0, 0},
      {"0F FE in B", 'B', {0x0F, 0xFE, 0xC1}, "interPaddd_PqQq", "OH_MMXRM64", 2, 0, 0},
      {"66 0F 6C", 'B', {0x66, 0x0F, 0x6C, 0xC1}, "interPunpcklqdq", "OH_XMMRM128", 3, 0x40, 0},
      {"0F 6C", 'A', {0x0F, 0x6C, 0xC1}, "interPunpcklqdq", "OH_XMMRM128", 2, 0, 0},
      {"2E 0F 77", 'B', {0x2E, 0x0F, 0x77}, "interEmms", "OH_NoOH", 3, 1, 0},
      {"F3 0F 77", 'A', {0xF3, 0x0F, 0x77}, "interEmms", "OH_NoOH", 3, 0x20, 0},
      {"66 0F C3", 'B', {0x66, 0x0F, 0xC3, 0x00}, "interMovnti", "OH_Reg32_Mem", 4, 0x40, 0},
      // System groups.
      {"F0 0F 01 00", 'B', {0xF0, 0x0F, 0x01, 0x00}, nullptr, "", 4, 0x08, 0},
      {"0F 00 /0 in A", 'A', {0x0F, 0x00, 0xC0}, "interSldt_Ew", "OH_RM16_Store16", 3, 0, 0},
      {"66 0F 00 /0 in A", 'A', {0x66, 0x0F, 0x00, 0xC0}, "interSldt_Ed", "OH_RM32_Store16", 4, 0x40, 0},
      {"0F 00 /0 in B", 'B', {0x0F, 0x00, 0xC0}, "interSldt_Ed", "OH_RM32_Store16", 3, 0, 0},
      {"66 0F 00 /0 in B", 'B', {0x66, 0x0F, 0x00, 0xC0}, "interSldt_Ew", "OH_RM16_Store16", 4, 0x40, 0},
      {"0F 00 /2", 'B', {0x0F, 0x00, 0xD0}, "interLldt", "OH_RM16", 3, 0, 0},
      {"0F 00 /6", 'B', {0x0F, 0x00, 0xF0}, nullptr, "", 3, 0, 0},
      {"FS:SGDT in A", 'A', {0x64, 0x0F, 0x01, 0x07}, "interSgdt_Ms_o16_unusual", "OH_M16Int", 4, 4, 0},
      {"FS:SGDT in B", 'B', {0x64, 0x0F, 0x01, 0x07}, "interSgdt_Ms_o32_unusual", "OH_M32Int", 4, 4, 0},
      {"SMSW with 66 in A", 'A', {0x66, 0x0F, 0x01, 0xE0}, "interSmsw_Ew_o32", "OH_RM32_Store16", 4, 0x40, 0},
      {"0F 01 /5", 'B', {0x0F, 0x01, 0xE8}, nullptr, "", 3, 0, 0},
      {"CS:INVLPG: plain only", 'B', {0x2E, 0x0F, 0x01, 0x3F}, "interInvlpg", "OH_Mem8", 4, 1, 0},
      {"0F 01 register form /0", 'B', {0x0F, 0x01, 0xC0}, "interSgdt_Ms_o32", "OH_M32Int", 3, 0, 0},
      {"0F 01 register form /7: INVLPG", 'B', {0x0F, 0x01, 0xF8}, "interInvlpg", "OH_Mem8", 3, 0, 0},
      {"0F 18 register form /0", 'B', {0x0F, 0x18, 0xC0}, "interPrefetchnta", "OH_Mem8", 3, 0, 0},
      {"0F 18 /3", 'B', {0x0F, 0x18, 0x1F}, "interPrefetcht2", "OH_Mem8", 3, 0, 0},
      {"0F 18 /4", 'B', {0x0F, 0x18, 0x27}, nullptr, "", 3, 0, 0},
      {"0F 20 C8: CR1", 'B', {0x0F, 0x20, 0xC8}, nullptr, "", 3, 0, 0},
      {"0F 22 E8: CR5", 'B', {0x0F, 0x22, 0xE8}, nullptr, "", 3, 0, 0},
      {"0F 20 C0: CR0", 'B', {0x0F, 0x20, 0xC0}, "interMov_RdCRn", "OH_Reg32_CRn", 3, 0, 0},
      {"2E 0F 22 D8: CR3, plain only", 'B', {0x2E, 0x0F, 0x22, 0xD8}, "interMov_CRnRd", "OH_CRn_Reg32", 4, 1, 0},
      {"0F 21 F8: DR7", 'B', {0x0F, 0x21, 0xF8}, "interMov_RdDRn", "OH_Reg32_DRn", 3, 0, 0},
      {"0F 23 C0: DR0", 'B', {0x0F, 0x23, 0xC0}, "interMov_DRnRd", "OH_DRn_Reg32", 3, 0, 0},
      {"66 0F 73 /3", 'B', {0x66, 0x0F, 0x73, 0xD8, 0x08}, "interPsrldq", "OH_UdqIb", 4, 0x40, 0x40},
      {"0F 73 /3", 'B', {0x0F, 0x73, 0xD8, 0x08}, nullptr, "", 3, 0, 0},
      {"66 0F 73 /7", 'A', {0x66, 0x0F, 0x73, 0xF8, 0x08}, "interPslldq", "OH_UdqIb", 4, 0x40, 0x40},
      {"0F 72 /4", 'B', {0x0F, 0x72, 0xE0, 0x08}, "interPsrad_NqIb", "OH_NqIb", 3, 0, 0},
      {"F3 0F 71 /6: F3 selects the twin",
       'B',
       {0xF3, 0x0F, 0x71, 0xF0, 0x08},
       "interPsllw_NqIb_unusual",
       "OH_NqIb",
       4,
       0x20,
       0},
      {"0F 71 /6 memory form", 'B', {0x0F, 0x71, 0x30, 0x08}, "interPsllw_NqIb", "OH_NqIb", 3, 0, 0},
      {"0F 73 /4 with 66", 'B', {0x66, 0x0F, 0x73, 0xE0, 0x08}, nullptr, "", 4, 0x40, 0x40},
      {"0F AE E8: LFENCE", 'B', {0x0F, 0xAE, 0xE8}, "interLfence", "OH_NoOH", 3, 0, 0},
      {"0F AE F0: MFENCE", 'B', {0x0F, 0xAE, 0xF0}, "interMfence", "OH_NoOH", 3, 0, 0},
      {"0F AE F8: SFENCE", 'B', {0x0F, 0xAE, 0xF8}, "interSfence", "OH_NoOH", 3, 0, 0},
      {"F3 0F AE F8: plain only", 'B', {0xF3, 0x0F, 0xAE, 0xF8}, "interSfence", "OH_NoOH", 4, 0x20, 0},
      {"0F AE E0", 'B', {0x0F, 0xAE, 0xE0}, nullptr, "", 3, 0, 0},
      {"0F AE /4 memory", 'B', {0x0F, 0xAE, 0x27}, nullptr, "", 3, 0, 0},
      {"0F AE /0: FXSAVE", 'B', {0x0F, 0xAE, 0x07}, "interFxsave", "OH_MemEnv", 3, 0, 0},
      {"0F AE C8: no register form of FXRSTOR", 'B', {0x0F, 0xAE, 0xC8}, nullptr, "", 3, 0, 0},
      {"0F AE D8: no register form of STMXCSR", 'B', {0x0F, 0xAE, 0xD8}, nullptr, "", 3, 0, 0},
      {"FS:0F AE /2: LDMXCSR", 'B', {0x64, 0x0F, 0xAE, 0x17}, "interLdmxcsr_unusual", "OH_LdmxcsrMd", 4, 4, 0},
      {"0F AE /3: STMXCSR", 'B', {0x0F, 0xAE, 0x1F}, "interStmxcsr", "OH_StmxcsrMd", 3, 0, 0},
      {"0F AE /7 memory: CLFLUSH", 'B', {0x0F, 0xAE, 0x3F}, "interClflush", "OH_Mem8", 3, 0, 0},
      {"0F AE /5 memory: no memory form of LFENCE", 'B', {0x0F, 0xAE, 0x2F}, nullptr, "", 3, 0, 0},
      {"0F AE /6 memory: no memory form of MFENCE", 'B', {0x0F, 0xAE, 0x37}, nullptr, "", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    std::uint32_t length = runRecording(c.block, c.bytes, &delegate, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(delegate.placeholders.empty());
    // Checked before the two outcomes part, so the prefix state has to be right for refused
    // instructions too.
    EXPECT_EQ(record->prefixes, c.prefixes);
    EXPECT_EQ(record->mandatoryPrefixes, c.mandatory);
    if (c.method == nullptr) {
      EXPECT_EQ(length, c.length);
      EXPECT_TRUE(delegate.calls.empty());
      EXPECT_EQ(record->invalid, 1u);
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
      continue;
    }
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0], c.method);
    EXPECT_EQ(delegate.classes[0], c.operandClass);
    EXPECT_EQ(record->invalid, 0u);
    EXPECT_EQ(length, c.length);
  }
}

// The range of 176 slots from 1200 ends at 1375, just before the bit-test group at 1376 that
// IntegerGroups checks.
TEST_F(LockPolicy, SystemAndSimdGroups) {
  // No row of the system, shift-by-immediate or 0F AE groups accepts LOCK.
  EXPECT_TRUE(reachedUnderLock(1200, 176).empty());
}

// The range starts at 592, after the integer groups that end at 591, and has 576 = 8 x 72 slots:
// for each of the escapes D8 to DF, 8 memory rows and 64 register rows. It ends at 1167.
TEST_F(LockPolicy, X87Escapes) {
  // No x87 row accepts LOCK.
  EXPECT_TRUE(reachedUnderLock(592, 576).empty());
}

// The x87 rows of the load, store and control escapes: one method and class per slot,
// whatever the operand size; the memory rows' twins under a segment or repeat prefix (FLDCW
// has none), and among the register rows only FNOP's and FNSTSW AX's; the stack register i
// from the ModRM byte; the blank cells and the FISTTP rows invalid; LOCK refused.
TEST_F(InterpreterFrame, X87LoadStoreAndControlRows) {
  typedef RowCase Case;
  // The stack register is the low three bits of ModRM: DB F7 gives 7 and DD C4 gives 4. The value
  // column is ANY throughout, so the rows rest on method, class, index and length. Refused rows
  // end with ModRM, without its displacement: F0 D9 05 with four more bytes counts 3, where the
  // accepted D9 05 counts 6.
  const Case cases[] = {
      {"FLD m32 [d32]", 'B', {0xD9, 0x05, 0x00, 0x01, 0x00, 0x00}, "interFld_mem", "OH_M32Fp", {}, ANY, false, 6},
      {"FLD m32 [d16] with 67", 'B', {0x67, 0xD9, 0x06, 0x00, 0x01}, "interFld_mem", "OH_M32Fp", {}, ANY, false, 5},
      {"FLD m32 with 66",
       'B',
       {0x66, 0xD9, 0x05, 0x00, 0x01, 0x00, 0x00},
       "interFld_mem",
       "OH_M32Fp",
       {},
       ANY,
       false,
       7},
      {"FLD m32 with 66 in A", 'A', {0x66, 0xD9, 0x07}, "interFld_mem", "OH_M32Fp", {}, ANY, false, 3},
      {"FLDENV with 66 in A", 'A', {0x66, 0xD9, 0x27}, "interFldenv", "OH_MemEnv", {}, ANY, false, 3},
      {"FLDENV with 66 in B", 'B', {0x66, 0xD9, 0x23}, "interFldenv", "OH_MemEnv", {}, ANY, false, 3},
      {"FS:FLD m32",
       'B',
       {0x64, 0xD9, 0x05, 0x00, 0x01, 0x00, 0x00},
       "interFld_mem_unusual",
       "OH_M32Fp",
       {},
       ANY,
       false,
       7},
      {"FS:FST m32",
       'B',
       {0x64, 0xD9, 0x15, 0x00, 0x01, 0x00, 0x00},
       "interFst_unusual",
       "OH_M32Fp",
       {},
       ANY,
       false,
       7},
      {"FS:FLDCW", 'B', {0x64, 0xD9, 0x2D, 0x00, 0x01, 0x00, 0x00}, "interFldcw", "OH_M16Int", {}, ANY, false, 7},
      {"FS:FNSTCW", 'B', {0x64, 0xD9, 0x3B}, "interFstcw_unusual", "OH_M16Int", {}, ANY, false, 3},
      {"FILD m32", 'B', {0xDB, 0x03}, "interFld_mem", "OH_M32Int", {}, ANY, false, 2},
      {"FLD m80", 'B', {0xDB, 0x2B}, "interFld_mem", "OH_M80Fp", {}, ANY, false, 2},
      {"FSTP m80", 'B', {0xDB, 0x3B}, "interFstp", "OH_M80Fp", {}, ANY, false, 2},
      {"FLD m64", 'B', {0xDD, 0x03}, "interFld_mem", "OH_M64Fp", {}, ANY, false, 2},
      {"FRSTOR", 'B', {0xDD, 0x23}, "interFrstor", "OH_MemEnv", {}, ANY, false, 2},
      {"FNSAVE", 'B', {0xDD, 0x33}, "interFsave", "OH_MemEnv", {}, ANY, false, 2},
      {"FNSTSW m16", 'B', {0xDD, 0x3B}, "interFstsw", "OH_M16Int", {}, ANY, false, 2},
      {"FILD m16", 'B', {0xDF, 0x03}, "interFld_mem", "OH_M16Int", {}, ANY, false, 2},
      {"FBLD", 'B', {0xDF, 0x23}, "interFbld", "OH_M80Bcd", {}, ANY, false, 2},
      {"FILD m64", 'B', {0xDF, 0x2B}, "interFild", "OH_M64Int", {}, ANY, false, 2},
      {"FBSTP", 'B', {0xDF, 0x33}, "interFbstp", "OH_M80Bcd", {}, ANY, false, 2},
      {"FISTP m64", 'B', {0xDF, 0x3B}, "interFistp", "OH_M64Int", {}, ANY, false, 2},
      {"REP FISTP m64", 'B', {0xF3, 0xDF, 0x3B}, "interFistp_unusual", "OH_M64Int", {}, ANY, false, 3},
      {"FLD ST(5)", 'B', {0xD9, 0xC5}, "interFld_STi", "OH_X87Register", {{"stackIndex", 5}}, ANY, false, 2},
      {"FXCH ST(1) after CS",
       'B',
       {0x2E, 0xD9, 0xC9},
       "interFxch",
       "OH_X87Register",
       {{"stackIndex", 1}},
       ANY,
       false,
       3},
      {"FXCH ST(1) after F2",
       'A',
       {0xF2, 0xD9, 0xC9},
       "interFxch",
       "OH_X87Register",
       {{"stackIndex", 1}},
       ANY,
       false,
       3},
      {"FNOP", 'B', {0xD9, 0xD0}, "interFnop", "OH_NoOH", {}, ANY, false, 2},
      {"REP FNOP", 'B', {0xF3, 0xD9, 0xD0}, "interFnop_unusual", "OH_NoOH", {}, ANY, false, 3},
      {"FCHS after FS", 'B', {0x64, 0xD9, 0xE0}, "interFchs", "OH_NoOH", {}, ANY, false, 3},
      {"FLDPI", 'B', {0xD9, 0xEB}, "interFldpi", "OH_NoOH", {}, ANY, false, 2},
      {"FPREM1", 'B', {0xD9, 0xF5}, "interFprem1", "OH_NoOH", {}, ANY, false, 2},
      {"FCOS", 'B', {0xD9, 0xFF}, "interFcos", "OH_NoOH", {}, ANY, false, 2},
      {"FCMOVNBE ST,ST(2)", 'B', {0xDB, 0xD2}, "interFcmovnbe", "OH_X87Register", {{"stackIndex", 2}}, ANY, false, 2},
      {"FNCLEX", 'B', {0xDB, 0xE2}, "interFclex", "OH_NoOH", {}, ANY, false, 2},
      {"FNINIT after CS", 'B', {0x2E, 0xDB, 0xE3}, "interFinit", "OH_NoOH", {}, ANY, false, 3},
      {"FCOMI ST,ST(7)", 'B', {0xDB, 0xF7}, "interFcomi", "OH_X87Register", {{"stackIndex", 7}}, ANY, false, 2},
      {"FFREE ST(4)", 'B', {0xDD, 0xC4}, "interFfree", "OH_X87Register", {{"stackIndex", 4}}, ANY, false, 2},
      {"FST ST(1)", 'B', {0xDD, 0xD1}, "interFst", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY, false, 2},
      {"FSTP ST(1) after GS",
       'B',
       {0x65, 0xDD, 0xD9},
       "interFstp",
       "OH_X87DestRegister",
       {{"stackIndex", 1}},
       ANY,
       false,
       3},
      {"FUCOMP ST(3)", 'B', {0xDD, 0xEB}, "interFucomp", "OH_X87Register", {{"stackIndex", 3}}, ANY, false, 2},
      {"FFREEP ST(3)", 'B', {0xDF, 0xC3}, "interFfreep", "OH_X87Register", {{"stackIndex", 3}}, ANY, false, 2},
      {"FNSTSW AX", 'B', {0xDF, 0xE0}, "interFstsw", "OH_OpReg16", {{"regNumber", 0}}, ANY, false, 2},
      {"FS:FNSTSW AX", 'A', {0x64, 0xDF, 0xE0}, "interFstsw_unusual", "OH_OpReg16", {{"regNumber", 0}}, ANY, false, 3},
      {"FCOMIP ST,ST(1)", 'B', {0xDF, 0xF1}, "interFcomip", "OH_X87Register", {{"stackIndex", 1}}, ANY, false, 2},
      // Refused: LOCK, FISTTP, the blank cells.
      {"LOCK FLD ST(1)", 'B', {0xF0, 0xD9, 0xC1}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK FLD m32", 'B', {0xF0, 0xD9, 0x05, 0x00, 0x01, 0x00, 0x00}, nullptr, nullptr, {}, ANY, true, 3},
      {"D9 /1", 'B', {0xD9, 0x0B}, nullptr, nullptr, {}, ANY, true, 2},
      {"FISTTP m32", 'B', {0xDB, 0x0B}, nullptr, nullptr, {}, ANY, true, 2},
      {"FISTTP m64", 'B', {0xDD, 0x0B}, nullptr, nullptr, {}, ANY, true, 2},
      {"FISTTP m16", 'B', {0xDF, 0x0B}, nullptr, nullptr, {}, ANY, true, 2},
      {"DB /4", 'B', {0xDB, 0x23}, nullptr, nullptr, {}, ANY, true, 2},
      {"DB /6", 'B', {0xDB, 0x33}, nullptr, nullptr, {}, ANY, true, 2},
      {"DD /5", 'B', {0xDD, 0x2B}, nullptr, nullptr, {}, ANY, true, 2},
      {"D9 D1", 'B', {0xD9, 0xD1}, nullptr, nullptr, {}, ANY, true, 2},
      {"D9 EF", 'B', {0xD9, 0xEF}, nullptr, nullptr, {}, ANY, true, 2},
      {"DB E4", 'B', {0xDB, 0xE4}, nullptr, nullptr, {}, ANY, true, 2},
      {"DB F8", 'B', {0xDB, 0xF8}, nullptr, nullptr, {}, ANY, true, 2},
      {"DD C8", 'B', {0xDD, 0xC8}, nullptr, nullptr, {}, ANY, true, 2},
      {"DD F0", 'B', {0xDD, 0xF0}, nullptr, nullptr, {}, ANY, true, 2},
      {"DF C8", 'B', {0xDF, 0xC8}, nullptr, nullptr, {}, ANY, true, 2},
      {"DF E1", 'B', {0xDF, 0xE1}, nullptr, nullptr, {}, ANY, true, 2},
      {"DF F8", 'B', {0xDF, 0xF8}, nullptr, nullptr, {}, ANY, true, 2},
  };
  bench.setWord(EAX, DATA + 0x400);
  for (const Case& c : cases) runRowCase(c);
}

// The rows of the arithmetic escapes D8, DA, DC and DE: ModRM.reg picks the method of every
// memory form and the escape its operand class; the memory forms' twins under a segment or
// repeat prefix, and no twin among the register rows, whose prefixes change nothing; the
// destination register class of DC and DE; the two-pop compares without an operand; the
// blank cells invalid; LOCK refused.
TEST_F(InterpreterFrame, X87ArithmeticRows) {
  typedef RowCase Case;
  // For the memory forms reg alone names the operation: in D8 23 it is 4, interFsub, and in DA 2B
  // it is 5, interFsubr. The DC register rows use the same numbers, so DC E1 with reg 4 calls
  // interFsub too, on the destination class. The DE rows have methods of their own, where reg 4 is
  // interFsubrp and reg 5 interFsubp, so the two escapes must not be mapped by one rule.
  const Case cases[] = {
      {"FADD m32", 'B', {0xD8, 0x05, 0x00, 0x01, 0x00, 0x00}, "interFadd", "OH_M32Fp", {}, ANY, false, 6},
      {"FIMUL m32int", 'B', {0xDA, 0x0B}, "interFmul", "OH_M32Int", {}, ANY, false, 2},
      {"FCOM m64", 'B', {0xDC, 0x13}, "interFcom", "OH_M64Fp", {}, ANY, false, 2},
      {"FICOMP m16int", 'B', {0xDE, 0x1B}, "interFcomp", "OH_M16Int", {}, ANY, false, 2},
      {"FSUB m32", 'B', {0xD8, 0x23}, "interFsub", "OH_M32Fp", {}, ANY, false, 2},
      {"FISUBR m32int", 'B', {0xDA, 0x2B}, "interFsubr", "OH_M32Int", {}, ANY, false, 2},
      {"FDIV m64", 'B', {0xDC, 0x33}, "interFdiv", "OH_M64Fp", {}, ANY, false, 2},
      {"FIDIVR m16int", 'B', {0xDE, 0x3B}, "interFdivr", "OH_M16Int", {}, ANY, false, 2},
      {"FADD m32 [d16] with 67", 'B', {0x67, 0xD8, 0x06, 0x00, 0x01}, "interFadd", "OH_M32Fp", {}, ANY, false, 5},
      {"FADD m32 with 66", 'B', {0x66, 0xD8, 0x03}, "interFadd", "OH_M32Fp", {}, ANY, false, 3},
      {"FIADD m16int with 66 in A", 'A', {0x66, 0xDE, 0x07}, "interFadd", "OH_M16Int", {}, ANY, false, 3},
      {"FS:FADD m32", 'B', {0x64, 0xD8, 0x03}, "interFadd_unusual", "OH_M32Fp", {}, ANY, false, 3},
      {"REP FDIVR m64", 'B', {0xF3, 0xDC, 0x3B}, "interFdivr_unusual", "OH_M64Fp", {}, ANY, false, 3},
      {"REPNE FICOM m32int", 'B', {0xF2, 0xDA, 0x13}, "interFcom_unusual", "OH_M32Int", {}, ANY, false, 3},
      {"FADD ST,ST(1)", 'B', {0xD8, 0xC1}, "interFadd", "OH_X87Register", {{"stackIndex", 1}}, ANY, false, 2},
      {"FCOM ST(2)", 'B', {0xD8, 0xD2}, "interFcom", "OH_X87Register", {{"stackIndex", 2}}, ANY, false, 2},
      {"FCOMP ST(3)", 'B', {0xD8, 0xDB}, "interFcomp", "OH_X87Register", {{"stackIndex", 3}}, ANY, false, 2},
      {"FDIVR ST,ST(7)", 'B', {0xD8, 0xFF}, "interFdivr", "OH_X87Register", {{"stackIndex", 7}}, ANY, false, 2},
      {"FADD ST,ST(1) after F2", 'B', {0xF2, 0xD8, 0xC1}, "interFadd", "OH_X87Register", {{"stackIndex", 1}}, ANY,
       false, 3},
      {"FADD ST,ST(1) after CS", 'A', {0x2E, 0xD8, 0xC1}, "interFadd", "OH_X87Register", {{"stackIndex", 1}}, ANY,
       false, 3},
      {"FCMOVB ST,ST(1)", 'B', {0xDA, 0xC1}, "interFcmovb", "OH_X87Register", {{"stackIndex", 1}}, ANY, false, 2},
      {"FCMOVE ST,ST(2)", 'B', {0xDA, 0xCA}, "interFcmove", "OH_X87Register", {{"stackIndex", 2}}, ANY, false, 2},
      {"FCMOVBE ST,ST(3)", 'B', {0xDA, 0xD3}, "interFcmovbe", "OH_X87Register", {{"stackIndex", 3}}, ANY, false, 2},
      {"FCMOVU ST,ST(4)", 'B', {0xDA, 0xDC}, "interFcmovu", "OH_X87Register", {{"stackIndex", 4}}, ANY, false, 2},
      {"FUCOMPP", 'B', {0xDA, 0xE9}, "interFucompp", "OH_NoOH", {}, ANY, false, 2},
      {"FADD ST(1),ST", 'B', {0xDC, 0xC1}, "interFadd", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY, false, 2},
      {"FMUL ST(6),ST", 'B', {0xDC, 0xCE}, "interFmul", "OH_X87DestRegister", {{"stackIndex", 6}}, ANY, false, 2},
      {"FSUBR ST(1),ST calls the direct method", 'B', {0xDC, 0xE1}, "interFsub", "OH_X87DestRegister",
       {{"stackIndex", 1}}, ANY, false, 2},
      {"FSUB ST(1),ST calls the reversed method", 'B', {0xDC, 0xE9}, "interFsubr", "OH_X87DestRegister",
       {{"stackIndex", 1}}, ANY, false, 2},
      {"FDIVR ST(2),ST", 'B', {0xDC, 0xF2}, "interFdiv", "OH_X87DestRegister", {{"stackIndex", 2}}, ANY, false, 2},
      {"FDIV ST(3),ST", 'B', {0xDC, 0xFB}, "interFdivr", "OH_X87DestRegister", {{"stackIndex", 3}}, ANY, false, 2},
      {"FADD ST(1),ST with 66", 'B', {0x66, 0xDC, 0xC1}, "interFadd", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY,
       false, 3},
      {"FADDP ST(1),ST", 'B', {0xDE, 0xC1}, "interFaddp", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY, false, 2},
      {"FMULP ST(2),ST", 'B', {0xDE, 0xCA}, "interFmulp", "OH_X87DestRegister", {{"stackIndex", 2}}, ANY, false, 2},
      {"FCOMPP", 'B', {0xDE, 0xD9}, "interFcompp", "OH_NoOH", {}, ANY, false, 2},
      {"FSUBRP ST(3),ST", 'B', {0xDE, 0xE3}, "interFsubrp", "OH_X87DestRegister", {{"stackIndex", 3}}, ANY, false, 2},
      {"FSUBP ST(1),ST", 'B', {0xDE, 0xE9}, "interFsubp", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY, false, 2},
      {"FDIVRP ST(4),ST", 'B', {0xDE, 0xF4}, "interFdivrp", "OH_X87DestRegister", {{"stackIndex", 4}}, ANY, false, 2},
      {"FDIVP ST(1),ST", 'B', {0xDE, 0xF9}, "interFdivp", "OH_X87DestRegister", {{"stackIndex", 1}}, ANY, false, 2},
      // Refused: LOCK, the blank cells.
      {"LOCK FADD ST,ST(1)", 'B', {0xF0, 0xD8, 0xC1}, nullptr, nullptr, {}, ANY, true, 3},
      {"LOCK FIADD m32int", 'B', {0xF0, 0xDA, 0x05, 0x00, 0x01, 0x00, 0x00}, nullptr, nullptr, {}, ANY, true, 3},
      {"DA E8", 'B', {0xDA, 0xE8}, nullptr, nullptr, {}, ANY, true, 2},
      {"DA EA", 'B', {0xDA, 0xEA}, nullptr, nullptr, {}, ANY, true, 2},
      {"DA FF", 'B', {0xDA, 0xFF}, nullptr, nullptr, {}, ANY, true, 2},
      {"DC D0", 'B', {0xDC, 0xD0}, nullptr, nullptr, {}, ANY, true, 2},
      {"DC DF", 'B', {0xDC, 0xDF}, nullptr, nullptr, {}, ANY, true, 2},
      {"DE D8", 'B', {0xDE, 0xD8}, nullptr, nullptr, {}, ANY, true, 2},
      {"DE DA", 'B', {0xDE, 0xDA}, nullptr, nullptr, {}, ANY, true, 2},
  };
  bench.setWord(EAX, DATA + 0x400);
  for (const Case& c : cases) runRowCase(c);
}

// Each method of an instruction left to the translator, called on a canary state, sets
// the stop flag and changes nothing else: no register, flag, x87, MMX or XMM word, no
// memory, no EIP, and no byte of the instruction past what the decoder read.
TEST_F(InterpreterFrame, StopOnlyMethodsChangeNothingButTheStopFlag) {
  std::vector<std::uint32_t> canary = bench.snapshot();
  // Each word gets a different value: word 1 becomes 0xC6010101 and word 2 becomes 0xC7020202, so
  // a changed, cleared or swapped word shows in the snapshot. The arithmetic is unsigned and may
  // wrap. EIP is left out and has its own check in the lambda below.
  for (std::size_t word = 0; word < canary.size(); ++word) {
    if (word == EIP_WORD) continue;
    bench.setWord(static_cast<std::uint32_t>(word), 0xC5000000u + static_cast<std::uint32_t>(word) * 0x01010101u);
  }
  bench.setWord(EBX, 0x100);
  bench.setWord(EDI, 0x300);
  // Ten bytes that differ from each other, with 0F 58 in front for the two fetches below. The rest
  // stand where operand bytes would be, so a method that fetched on would move the cursor past 2.
  std::memcpy(Bench::host(CODE + 0x10), "\x0F\x58\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 10);
  X86VoskInterpreterDelegate* real = &bench.interpreter->delegate;
  std::uint32_t count = 0;
  // One body for every method: each method's call is a plain function of its own.
  typedef void (*Invoke)(X86VoskInterpreterDelegate * delegate, Record * record);
  // Runs one method on a newly begun record and compares the state around it. The data and
  // registers are copied for each call, so a method that changes something fails under its own
  // name, and the next one is measured from the state it left.
  auto call = [&](const char* method, Invoke invoke) {
    SCOPED_TRACE(method);
    ++count;
    std::vector<std::uint8_t> data(Bench::host(DATA), Bench::host(DATA) + 0x3000);
    std::vector<std::uint32_t> registers = bench.snapshot();
    Record* record = beginInterpretedInstruction(bench.interpreter, CODE + 0x10);
    ASSERT_NE(record, nullptr);
    // Cleared by hand so that the 1 expected below comes from this method and not from an earlier
    // one.
    bench.interpreter->stopFlag = 0;
    // Two fetches take the place of the decoder's work: the method is called directly, without a
    // table entry, with the cursor where an opcode 0F xx would leave it.
    record->fetch8();
    record->fetch8();
    invoke(real, record);
    EXPECT_EQ(bench.interpreter->stopFlag, 1u);
    EXPECT_EQ(bench.interpreter->endOfBlockFlag, 0u);
    EXPECT_EQ(record->cursor - record->start, 2u);
    EXPECT_EQ(record->invalid, 0u);
    EXPECT_EQ(bench.snapshot(), registers);
    EXPECT_EQ(bench.state()->eip, CODE + 0x10);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Bench::host(DATA)));
  };
// The lambda captures nothing, so it converts to the plain function pointer that call takes. The
// operand object is built on the stack from the record, the state and the tag, and lives until the
// method returns.
#define X86_STOP_ONLY_METHOD(method, operandClass)                                                 \
  call(#method, [](X86VoskInterpreterDelegate* delegate, Record* record) {                         \
    X86VoskInterpreterDelegate::operandClass operands(record, delegate->state, delegate->tag);     \
    delegate->method(&operands);                                                                   \
  });
  // Counted apart, while call also adds these methods to count; the difference below is the number
  // of the other methods.
  std::uint32_t x87Count = 0;
#define X87_STOP_ONLY_METHOD(method, operandClass)                                                 \
  ++x87Count;                                                                                      \
  call(#method, [](X86VoskInterpreterDelegate* delegate, Record* record) {                         \
    X86VoskInterpreterDelegate::operandClass operands(record, delegate->state, delegate->tag);     \
    delegate->method(&operands);                                                                   \
  });
#include "interpreter/Sx86-autogen/X86InterpreterStopOnly.h"
#undef X87_STOP_ONLY_METHOD
#undef X86_STOP_ONLY_METHOD
  // A fixed count notices a method that drops out of the generated list, which would otherwise
  // just go untested.
  EXPECT_EQ(count - x87Count, 532u);
  // FNCLEX, and the twins of the x87 memory forms that leave a prefixed instruction to the
  // translator: FLD (5 classes), FSTP (3), FIST (2), FISTP (3), FILD m64, FBLD, FBSTP,
  // FLDENV, FNSTENV, FRSTOR, FNSAVE, and the eight arithmetic and compare operations of
  // D8, DA, DC and DE (4 classes each).
  EXPECT_EQ(x87Count, 21u + 8 * 4);
}

// IN and OUT complete without effect: EIP moves past the prefixes, the opcode and the port
// byte of E4 to E7; the accumulator, DX and every other word keep their values; nothing
// stops, faults or ends the block.
TEST_F(InterpreterFrame, PortInstructionsOnlyAdvance) {
  struct Case {
    char block;
    std::vector<std::uint8_t> bytes;
    // Prefixes, opcode and the port byte where there is one: 3E 66 E4 60 is 4, F3 EE is 2.
    std::uint32_t length;
  };
  const Case cases[] = {
      {'B', {0xEC}, 1},
      {'B', {0xED}, 1},
      {'A', {0xED}, 1},
      {'A', {0x66, 0xED}, 2},
      {'B', {0xEE}, 1},
      {'B', {0xEF}, 1},
      {'B', {0x66, 0xEF}, 2},
      {'B', {0x2E, 0xEC}, 2},
      {'B', {0xF3, 0xEE}, 2},
      {'B', {0xE4, 0x60}, 2},
      {'B', {0xE5, 0x60}, 2},
      {'A', {0xE5, 0x60}, 2},
      {'B', {0xE6, 0x80}, 2},
      {'B', {0xE7, 0x80}, 2},
      {'A', {0x66, 0xE7, 0x80}, 3},
      {'B', {0x3E, 0x66, 0xE4, 0x60}, 4},
  };
  bench.setWord(EAX, 0x11223344);
  // DX, the low half, is 0x0070 here, and EAX holds four different bytes, so an IN that put a port
  // value into AL, AX or EAX would show in the snapshot.
  bench.setWord(2, 0x55660070);  // EDX
  X86VoskInterpreterDelegate* real = &bench.interpreter->delegate;
  for (const Case& c : cases) {
    std::string opcode;
    for (std::uint8_t b : c.bytes) opcode += " " + std::to_string(b);
    SCOPED_TRACE(std::string(1, c.block) + opcode);
    std::vector<std::uint32_t> registers = bench.snapshot();
    Record* record = nullptr;
    std::uint32_t length = c.block == 'A' ? runAt<X86InterpreterInstanceA>(CODE + 0x10, c.bytes, real, &record)
                                          : runAt<X86InterpreterInstanceB>(CODE + 0x10, c.bytes, real, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, c.length);
    // EIP moves here, unlike with the methods that only stop, where it stays at the first byte and
    // the stop flag is set.
    EXPECT_EQ(bench.state()->eip, CODE + 0x10 + c.length);
    EXPECT_EQ(bench.snapshot(), registers);
    EXPECT_EQ(bench.interpreter->stopFlag, 0u);
    EXPECT_EQ(bench.interpreter->endOfBlockFlag, 0u);
    EXPECT_EQ(record->invalid, 0u);
  }
}

}  // namespace
