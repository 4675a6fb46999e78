// The shift, rotate, bit, exchange, SETcc, byte-swap and conversion builders against the
// interpreter (the probe tables' cases and seeded states in both code sizes), and by the IR
// they build: one address for a memory destination's load and store, the bit tests'
// addressing, the locked nodes, CMPXCHG8B's and AAM 0's substitutes.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace singleinstruction;
using oracle::SeededForm;
// Compares the results of integer instructions with the interpreter and with literal values, then
// walks the block's IR to see how they were reached. A typical test loads registers and memory,
// runs a few bytes through decoder, builders and evaluator, and reads the outcome's registers.
// Afterwards it counts nodes of a class or looks at the substitute left pending. Registers and
// memory live in the shared bench, so a test sets what an instruction reads before each run. Node
// checks refer to the block of the latest run.
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

// The EFLAGS bits compared: all six (OF SF ZF AF PF CF); those a shift by 1 defines (AF
// left out: the translator's reader gives 1 where the interpreter leaves 0, both allowed);
// those a shift or rotate by more than 1 defines (SF ZF PF CF; a rotate CF); the bit tests' CF.
constexpr std::uint32_t ALL_FLAGS = 0x8D5, SHIFT1_FLAGS = 0x8C5, SHIFT_FLAGS = 0xC5, ROTATE_FLAGS = 0x001,
                        CARRY = 0x001;

// One instruction run from the flags clear and the registers named: one register's value after.
struct RegisterResult {
  const char* what;
  Bytes code;
  // Pairs of register id and value. A register not named keeps what an earlier case left in it, so
  // a case names each one its result depends on.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;
  std::uint32_t id;
  std::uint32_t expected;
};

class OperationBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  void expectResults(const std::vector<RegisterResult>& cases) {
    for (const RegisterResult& c : cases) {
      SCOPED_TRACE(c.what);
      // The flags occupy consecutive ids from REG_OF to REG_CF. They are cleared before the case's
      // own registers are set, since a case may ask for a flag, as the RCL case does with CF.
      for (std::uint32_t id = REG_OF; id <= REG_CF; ++id) bench.setWord(id, 0);
      setRegisters(c.registers);
      EXPECT_EQ(run(c.code).registers[c.id], c.expected);
    }
  }
  // Values are written in list order, so a later entry for the same register wins.
  void setRegisters(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& registers) {
    for (const auto& reg : registers) bench.setWord(reg.first, reg.second);
  }
  // The address operands of the block's loads, stores and locked nodes.
  std::vector<Expression*> accessAddresses() {
    // Operand 0 is the address in these nodes. The pointers themselves are returned, so a test can
    // ask whether two accesses share one address node and not merely an equal one.
    std::vector<Expression*> found;
    ir()->forEachNode([&](AbstractOperation* node) {
      // A node carrying both flags is one entry, so a locked read-modify-write is not counted as
      // two accesses.
      if (node->hasFlag(NodeFlag::LOAD) || node->hasFlag(NodeFlag::STORE))
        found.push_back(static_cast<Expression*>(node)->operands[0]);
    });
    return found;
  }
};

TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheShiftTable) { agreesOnTable("shift", oracle::crossesIntoTheMappedPage); }
TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheBitsTable) { agreesOnTable("bits"); }
TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheExchangeTable) { agreesOnTable("exchange"); }

TEST_F(OperationBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  // The number after each form is its flag mask. Bit scans compare 0x040, ZF alone; SAHF, DAA and
  // DAS compare 0x0D5, all but OF; AAM and AAD compare 0x0C4, SF, ZF and PF. Rotates by 1 add
  // 0x800 because OF is defined for that count. A mask of 0 leaves the flags out.
  agreesOnMaskedForms({
      {{"shl eax,1", {0xD1, 0xE0}}, SHIFT1_FLAGS, {}},
      {{"sar byte [ebx],1", {0xD0, 0x3B}}, SHIFT1_FLAGS, {}},
      {{"shr dx,1", {0x66, 0xD1, 0xEA}}, SHIFT1_FLAGS, {}},
      {{"rcl word [ebx],1", {0x66, 0xD1, 0x13}}, ROTATE_FLAGS | 0x800, {}},
      {{"ror ah,1", {0xD0, 0xCC}}, ROTATE_FLAGS | 0x800, {}},
      {{"shl edx,cl", {0xD3, 0xE2}}, SHIFT_FLAGS, {REG_ECX}},
      {{"sar word [ebx],cl", {0x66, 0xD3, 0x3B}}, SHIFT_FLAGS, {REG_ECX}},
      {{"shr bl,cl", {0xD2, 0xEB}}, SHIFT_FLAGS, {REG_ECX}},
      {{"rol esi,cl", {0xD3, 0xC6}}, ROTATE_FLAGS, {}},
      {{"rcr byte [ebx],cl", {0xD2, 0x1B}}, ROTATE_FLAGS, {}},
      {{"rcl di,cl", {0x66, 0xD3, 0xD7}}, ROTATE_FLAGS, {}},
      {{"shl byte [ebx],3", {0xC0, 0x23, 0x03}}, SHIFT_FLAGS, {}},
      {{"sar ecx,0x1f", {0xC1, 0xF9, 0x1F}}, SHIFT_FLAGS, {}},
      {{"ror word [ebx],0x0c", {0x66, 0xC1, 0x0B, 0x0C}}, ROTATE_FLAGS, {}},
      {{"rcr eax,7", {0xC1, 0xD8, 0x07}}, ROTATE_FLAGS, {}},
      {{"shld eax,ebx,5", {0x0F, 0xA4, 0xD8, 0x05}}, SHIFT_FLAGS, {}},
      {{"shrd [ebx],edx,cl", {0x0F, 0xAD, 0x13}}, SHIFT_FLAGS, {REG_ECX}},
      {{"shld si,di,cl", {0x66, 0x0F, 0xA5, 0xFE}}, SHIFT_FLAGS, {REG_ECX}},
      {{"shrd word [ebx],ax,9", {0x66, 0x0F, 0xAC, 0x03, 0x09}}, SHIFT_FLAGS, {}},
      {{"bsf eax,ecx", {0x0F, 0xBC, 0xC1}}, 0x040, {}},
      {{"bsr dx,[ebx]", {0x66, 0x0F, 0xBD, 0x13}}, 0x040, {}},
      {{"bt eax,ecx", {0x0F, 0xA3, 0xC8}}, CARRY, {}},
      {{"bts [ebx],ecx", {0x0F, 0xAB, 0x0B}}, CARRY, {REG_ECX}},
      {{"btr word [ebx],cx", {0x66, 0x0F, 0xB3, 0x0B}}, CARRY, {REG_ECX}},
      {{"btc dword [ebx],0x23", {0x0F, 0xBA, 0x3B, 0x23}}, CARRY, {}},
      {{"lock bts [ebx],ecx", {0xF0, 0x0F, 0xAB, 0x0B}}, CARRY, {REG_ECX}},
      {{"lock btr word [ebx],0x1f", {0xF0, 0x66, 0x0F, 0xBA, 0x33, 0x1F}}, CARRY, {}},
      {{"xchg [ebx],eax", {0x87, 0x03}}, 0, {}},
      {{"xchg bh,cl", {0x86, 0xCF}}, 0, {}},
      {{"xchg esi,eax", {0x96}}, 0, {}},
      {{"xadd [ebx],cx", {0x66, 0x0F, 0xC1, 0x0B}}, ALL_FLAGS, {}},
      {{"lock xadd [ebx],edx", {0xF0, 0x0F, 0xC1, 0x13}}, ALL_FLAGS, {}},
      {{"xadd ah,al", {0x0F, 0xC0, 0xC4}}, ALL_FLAGS, {}},
      {{"cmpxchg [ebx],ecx", {0x0F, 0xB1, 0x0B}}, ALL_FLAGS, {}},
      {{"lock cmpxchg byte [ebx],dl", {0xF0, 0x0F, 0xB0, 0x13}}, ALL_FLAGS, {}},
      {{"cmpxchg si,di", {0x66, 0x0F, 0xB1, 0xFE}}, ALL_FLAGS, {}},
      {{"cmpxchg8b [ebx]", {0x0F, 0xC7, 0x0B}}, 0x040, {}},
      {{"seta [ebx]", {0x0F, 0x97, 0x03}}, 0, {}},
      {{"setl ch", {0x0F, 0x9C, 0xC5}}, 0, {}},
      {{"bswap ebp", {0x0F, 0xCD}}, 0, {}},
      {{"cwd", {0x66, 0x99}}, 0, {}},
      {{"cdq", {0x99}}, 0, {}},
      {{"cbw", {0x66, 0x98}}, 0, {}},
      {{"cwde", {0x98}}, 0, {}},
      {{"lahf", {0x9F}}, 0, {}},
      {{"sahf", {0x9E}}, 0x0D5, {}},
      {{"salc", {0xD6}}, 0, {}},
      {{"daa", {0x27}}, 0x0D5, {}},
      {{"das", {0x2F}}, 0x0D5, {}},
      {{"aam 7", {0xD4, 0x07}}, 0x0C4, {}},
      {{"aad 0x0d", {0xD5, 0x0D}}, 0x0C4, {}},
      {{"16-bit code: shl ax,cl", {0xD3, 0xE0}, {}, Tag::CODE16}, SHIFT_FLAGS, {REG_ECX}},
      {{"16-bit code: 66 rcr edx,1", {0x66, 0xD1, 0xDA}, {}, Tag::CODE16}, ROTATE_FLAGS | 0x800, {}},
      {{"16-bit code: shrd bx,cx,4", {0x0F, 0xAC, 0xCB, 0x04}, {}, Tag::CODE16}, SHIFT_FLAGS, {}},
      {{"16-bit code: bsr cx,dx", {0x0F, 0xBD, 0xCA}, {}, Tag::CODE16}, 0x040, {}},
      {{"16-bit code: 66 btc eax,ebx", {0x66, 0x0F, 0xBB, 0xD8}, {}, Tag::CODE16}, CARRY, {}},
      {{"16-bit code: xadd dx,si", {0x0F, 0xC1, 0xF2}, {}, Tag::CODE16}, ALL_FLAGS, {}},
      {{"16-bit code: xchg cx,ax", {0x91}, {}, Tag::CODE16}, 0, {}},
      {{"16-bit code: cbw", {0x98}, {}, Tag::CODE16}, 0, {}},
      {{"16-bit code: 66 cdq", {0x66, 0x99}, {}, Tag::CODE16}, 0, {}},
      {{"16-bit code: setnp al", {0x0F, 0x9B, 0xC0}, {}, Tag::CODE16}, 0, {}},
  }, 64, 12);
}

// ---- Shifts and rotates ----

TEST_F(OperationBuilders, CountsAreTakenModuloAsX86TakesThem) {
  // A count is taken modulo 32: 33 shifts by 1, 32 by 0, and 40 by 8, giving 0x01 from EBX above
  // 0x123456. RCL on a byte turns through nine bits with CF, so 9 comes back to the start. For
  // SHLD on a word 16 stays 16, and the whole of BX moves in.
  expectResults({
      {"shl eax,cl by 33", {0xD3, 0xE0}, {{REG_EAX, 0x40000001}, {REG_ECX, 33}}, REG_EAX, 0x80000002},
      {"shl eax,cl by 32", {0xD3, 0xE0}, {{REG_EAX, 0x40000001}, {REG_ECX, 32}}, REG_EAX, 0x40000001},
      {"rcl al,cl by 9", {0xD2, 0xD0}, {{REG_EAX, 0x12345681}, {REG_ECX, 9}, {REG_CF, 1}}, REG_EAX, 0x12345681},
      {"shrd eax,ebx,40", {0x0F, 0xAC, 0xD8, 40}, {{REG_EAX, 0x12345678}, {REG_EBX, 0xABCDEF01}}, REG_EAX, 0x01123456},
      {"shld ax,bx,cl by 16", {0x66, 0x0F, 0xA5, 0xD8}, {{REG_EAX, 0x11112222}, {REG_EBX, 0x3333ABCD}, {REG_ECX, 16}},
       REG_EAX, 0x1111ABCD},
  });
}

TEST_F(OperationBuilders, ACountOfThirtyTwoChangesNoFlag) {
  // CMP leaves ZF 1 and CF 0; SHL EAX,CL by 32 writes EAX back and keeps them.
  setRegisters({{REG_EAX, 0x80000001}, {REG_ECX, 32}, {REG_EBX, 0}});
  // The bytes are cmp eax,eax; shl eax,cl; sete bl; setb bh. Had the shift set the flags from its
  // result 0x80000001, ZF would be 0 and BL would read 0.
  const BlockOutcome out = run({0x39, 0xC0, 0xD3, 0xE0, 0x0F, 0x94, 0xC3, 0x0F, 0x92, 0xC7}, 0, 4);
  EXPECT_EQ(out.registers[REG_EAX], 0x80000001u);
  EXPECT_EQ(out.registers[REG_EBX] & 0xFFFF, 0x0001u) << "SETE BL 1, SETB BH 0";
}

TEST_F(OperationBuilders, AMemoryDestinationIsLoadedAndStoredAtOneAddress) {
  const Bytes forms[] = {
      {0xC1, 0x23, 0x00},        // shl dword [ebx],0
      {0xD0, 0x0B},              // ror byte [ebx],1
      {0x66, 0xD3, 0x13},        // rcl word [ebx],cl
      {0x0F, 0xAC, 0x03, 0x00},  // shrd [ebx],eax,0
  };
  for (const Bytes& code : forms) {
    SCOPED_TRACE(int(code[code[0] == 0x66 ? 1 : 0]));
    // ECX is 0, so the RCL form has a count of zero known only when it runs, unlike the immediate
    // zeros of the SHL and SHRD forms.
    setRegisters({{REG_EBX, DATA}, {REG_ECX, 0}});
    put(DATA, 0x89ABCDEF, 4);
    run(code);
    const std::vector<Expression*> addresses = accessAddresses();
    // Asserted because both elements are read next. Two accesses are expected even for a count of
    // 0, where memory is still written.
    ASSERT_EQ(addresses.size(), 2u) << "one load and one store";
    // Equal pointers mean that load and store use one address node, so they cannot reach different
    // places.
    EXPECT_EQ(addresses[0], addresses[1]);
    // The last byte is 0x00 in the two forms with an immediate count of 0, and just those leave
    // the doubleword unchanged by definition.
    if (code[code.size() - 1] == 0x00) EXPECT_EQ(get(DATA, 4), 0x89ABCDEFu) << "a count of 0 writes the value back";
  }
}

// ---- Bit scans and bit tests ----

TEST_F(OperationBuilders, BitTestsReachTheUnitThatHoldsTheBit) {
  // [EBX] is DATA + 0x101; the window around it starts zeroed.
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t offset;  // ECX
    std::uint32_t byte;    // the byte changed, from DATA + 0x100
    std::uint32_t value;   // its value after
  } cases[] = {
      {"bts dword [A],ecx 9", {0x0F, 0xAB, 0x0B}, 9, 2, 0x02},
      {"bts dword [A],ecx -1", {0x0F, 0xAB, 0x0B}, 0xFFFFFFFF, 0, 0x80},
      {"btr word [A],cx 0xffff", {0x66, 0x0F, 0xB3, 0x0B}, 0xFFFF, 0, 0x7F},
      {"bts dword [A],40: the offset modulo 32", {0x0F, 0xBA, 0x2B, 40}, 0, 2, 0x01},
      {"66 0F BA 2B FF: bts word [A],0xff is bit 15", {0x66, 0x0F, 0xBA, 0x2B, 0xFF}, 0, 2, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t a = DATA + 0x101;
    // A reset shows only on a bit that is set, so the BTR case, known by its result 0x7F, starts
    // from bytes of 0xFF instead of zero.
    for (std::uint32_t i = 0; i < 8; ++i) Bench::host(DATA + 0xFC)[i] = c.value == 0x7F ? 0xFF : 0;
    setRegisters({{REG_EBX, a}, {REG_ECX, c.offset}});
    run(c.code);
    // All eight bytes are compared, so a write to a neighbour of the intended byte is noticed as
    // well.
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t at = DATA + 0xFC + i;
      const std::uint8_t expected = at == DATA + 0x100 + c.byte ? c.value : c.value == 0x7F ? 0xFF : 0;
      EXPECT_EQ(Bench::host(at)[0], expected) << std::hex << at;
    }
    // The register offset works on the aligned doubleword or word that holds the bit.
    if (c.offset == 9) EXPECT_EQ(get(DATA + 0x100, 4), 1u << 17);
  }
}

TEST_F(OperationBuilders, LockedBitTestsAreOneAtomicNodeWhoseOldValueFeedsTheFlags) {
  // Bit 3 of 0x0F is set: the complement leaves 0x07 in memory and CF must be 1. A carry taken
  // from memory after the operation would read 0.
  setRegisters({{REG_EBX, DATA}, {REG_EAX, 3}});
  put(DATA, 0x0000000F, 4);
  bench.setWord(REG_ECX, 0);
  // lock btc [ebx],eax; setc cl: CF is bit 3 of the old value, which only the node gives.
  const BlockOutcome out = run({0xF0, 0x0F, 0xBB, 0x03, 0x0F, 0x92, 0xC1}, 0, 2);
  // Asserted first, as the next line takes element 0 of the list.
  ASSERT_EQ(nodesOf<AtomicBTCExpr>().size(), 1u);
  EXPECT_EQ(nodesOf<AtomicBTCExpr>()[0]->sizeType, 2u);
  EXPECT_FALSE(accessesMemory()) << "no load or store beside the locked node";
  EXPECT_EQ(get(DATA, 4), 0x00000007u);
  EXPECT_EQ(out.registers[REG_ECX], 1u);

  // LOCK BT reaches no builder: the decoder refuses it.
  run({0xF0, 0x0F, 0xA3, 0x03});
  EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
  EXPECT_FALSE(accessesMemory());
}

TEST_F(OperationBuilders, ABitScanOfZeroKeepsTheDestinationAndRecordsTheMaskedSource) {
  // CX is 0 while the upper half of ECX is not. A scan that forgot the operand size would find bit
  // 16 and change the destination.
  setRegisters({{REG_EAX, 0x12345678}, {REG_ECX, 0xFFFF0000}});
  BlockOutcome out = run({0x66, 0x0F, 0xBC, 0xC1});  // bsf ax,cx
  EXPECT_EQ(out.registers[REG_EAX], 0x12345678u);
  // ZF comes from the masked source: CX is 0.
  setRegisters({{REG_EBX, 0}, {REG_ECX, 0xFFFF0000}});
  out = run({0x66, 0x0F, 0xBC, 0xC1, 0x0F, 0x94, 0xC3}, 0, 2);  // bsf ax,cx; sete bl
  EXPECT_EQ(out.registers[REG_EBX], 1u);

  // The same start value shows the width of the write: a 32-bit scan replaces all of EAX, while
  // the 16-bit one changes AX alone and gives 0x1234000F.
  const struct {
    Bytes code;
    std::uint32_t source;
    std::uint32_t expected;  // EAX after, from 0x12340000
  } cases[] = {{{0x0F, 0xBC, 0xC1}, 0x80000000, 31}, {{0x0F, 0xBC, 0xC1}, 1, 0}, {{0x0F, 0xBD, 0xC1}, 1, 0},
               {{0x0F, 0xBD, 0xC1}, 0xFFFFFFFF, 31}, {{0x66, 0x0F, 0xBD, 0xC1}, 0x8000, 0x1234000F}};
  for (const auto& c : cases) {
    setRegisters({{REG_EAX, 0x12340000}, {REG_ECX, c.source}});
    EXPECT_EQ(run(c.code).registers[REG_EAX], c.expected) << std::hex << c.source;
  }
}

// ---- Exchanges ----

TEST_F(OperationBuilders, ExchangesWithMemoryAreOneAtomicNode) {
  // XCHG with memory is atomic on x86 even without LOCK, so the plain and the locked form must
  // build the same node. XADD is listed with its prefix, which is what makes it atomic.
  const struct {
    const char* what;
    Bytes code;
    bool xchg;  // else add
  } cases[] = {{"xchg [ebx],eax", {0x87, 0x03}, true},
               {"lock xchg [ebx],eax", {0xF0, 0x87, 0x03}, true},
               {"lock xadd [ebx],ecx", {0xF0, 0x0F, 0xC1, 0x0B}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The registers are set again for each case because the exchange puts the old memory value,
    // 100, into one of them.
    setRegisters({{REG_EBX, DATA}, {REG_EAX, 5}, {REG_ECX, 7}});
    put(DATA, 100, 4);
    const BlockOutcome out = run(c.code);
    EXPECT_EQ(nodesOf<AtomicXchgExpr>().size(), c.xchg ? 1u : 0u);
    EXPECT_EQ(nodesOf<AtomicAddExpr>().size(), c.xchg ? 0u : 1u);
    EXPECT_FALSE(accessesMemory());
    EXPECT_EQ(get(DATA, 4), c.xchg ? 5u : 107u);
    EXPECT_EQ(out.registers[c.xchg ? REG_EAX : REG_ECX], 100u);
  }
  setRegisters({{REG_EAX, 5}, {REG_ECX, 7}});
  // Between two registers there is nothing to lock, so the exchange is plain register writes
  // without an atomic node.
  const BlockOutcome out = run({0x87, 0xC8});  // xchg eax,ecx
  EXPECT_EQ(out.registers[REG_EAX], 7u);
  EXPECT_EQ(out.registers[REG_ECX], 5u);
  EXPECT_TRUE(nodesOf<AtomicXchgExpr>().empty());
}

TEST_F(OperationBuilders, LockedCompareExchangeIsOneAtomicNodeAndIllegalOnARegister) {
  // EAX equals the memory operand, so the comparison succeeds and ECX is stored: 7 replaces 100.
  setRegisters({{REG_EBX, DATA}, {REG_EAX, 100}, {REG_ECX, 7}});
  put(DATA, 100, 4);
  run({0xF0, 0x0F, 0xB1, 0x0B});  // lock cmpxchg [ebx],ecx
  EXPECT_EQ(nodesOf<AtomicCmpxchgExpr>().size(), 1u);
  EXPECT_FALSE(accessesMemory());
  EXPECT_EQ(get(DATA, 4), 7u);

  // LOCK needs a memory operand. The register form becomes the illegal-instruction substitute, and
  // EAX keeps its 5 because no exchange is built.
  setRegisters({{REG_EAX, 5}, {REG_ECX, 7}});
  const BlockOutcome out = run({0xF0, 0x0F, 0xB1, 0xC8});  // lock cmpxchg eax,ecx
  EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
  EXPECT_EQ(out.registers[REG_EAX], 5u);
  EXPECT_TRUE(nodesOf<AtomicCmpxchgExpr>().empty());
}

TEST_F(OperationBuilders, CompareExchangeOfEightBytesIsItsSubstituteOnTheSegmentBasedAddress) {
  // The offset 0x10 and the FS base are set apart, so DATA + 0x10 in REG_TEMP1 shows that the
  // segment base was added before the substitute receives the address.
  setRegisters({{REG_EBX, 0x10}});
  bench.setWord(REG_FS_BASE, DATA);
  const BlockOutcome out = run({0x64, 0x0F, 0xC7, 0x0B});  // cmpxchg8b fs:[ebx]
  EXPECT_EQ(generation->pendingSubstitute, &subst_Cmpxchg8b);
  EXPECT_EQ(out.registers[REG_TEMP1], DATA + 0x10);
  EXPECT_EQ(out.registers[REG_EIP], CODE) << "the mark: the state of the instruction's start";
  // After it the flags stand in the register file: ZF as the substitute leaves it, the others
  // as SUB left them.
  SeededForm form{"sub ecx,edx; cmpxchg8b [ebx]", {0x29, 0xD1, 0x0F, 0xC7, 0x0B}};
  form.flagMask = ALL_FLAGS;
  form.instructions = 2;
  agreesOnRandomStates(form, 64, 8, {REG_EBX});
  oracle::OracleCase equal;
  equal.name = "sub esi,edi; cmpxchg8b [ebx] equal";
  // SUB leaves 0x7FFFFFFF, with OF, AF and PF set and ZF clear. EDX:EAX is 2:1, the same as the
  // eight bytes at DATA + 8, so the compare must set ZF and leave the other five flags as they
  // were. EBX is both the address and the low half of the new value.
  equal.code = {0x29, 0xFE, 0x0F, 0xC7, 0x0B};
  equal.registers = {{REG_EBX, DATA + 8}, {REG_EAX, 1}, {REG_EDX, 2}, {REG_ECX, 3}, {REG_EBX, DATA + 8},
                     {REG_ESI, 0x80000000}, {REG_EDI, 1}};
  equal.memory = {{DATA + 8, 4, 1}, {DATA + 12, 4, 2}};
  equal.instructions = 2;
  equal.flagMask = ALL_FLAGS;
  EXPECT_EQ(differences(equal), "");
}

// ---- SETcc, BSWAP, prefetch, conversions ----

TEST_F(OperationBuilders, SetsSwapsAndPrefetches) {
  setRegisters({{REG_EBX, DATA}, {REG_EAX, 0x11223344}});
  put(DATA, 0xFFFFFFFF, 4);
  // SETcc writes one byte: the other three bytes of the doubleword keep their 0xFF.
  run({0x39, 0xC0, 0x0F, 0x94, 0x03}, 0, 2);  // cmp eax,eax; sete [ebx]
  EXPECT_EQ(get(DATA, 4), 0xFFFFFF01u);

  setRegisters({{REG_EAX, 1}, {REG_EBX, 2}});
  // 1 is below 2, so AH receives 0 and AL keeps its 1. The next case compares 0xFFFFFF02 with 1
  // unsigned, so SETA gives 1 in AL and the upper 24 bits stay.
  BlockOutcome out = run({0x39, 0xD8, 0x0F, 0x97, 0xC4}, 0, 2);  // cmp eax,ebx; seta ah
  EXPECT_EQ(out.registers[REG_EAX], 0x00000001u);
  setRegisters({{REG_EAX, 0xFFFFFF02}, {REG_EBX, 1}});
  out = run({0x39, 0xD8, 0x0F, 0x97, 0xC0}, 0, 2);  // cmp eax,ebx; seta al
  EXPECT_EQ(out.registers[REG_EAX], 0xFFFFFF01u);

  bench.setWord(REG_ESP, 0x04030201);
  // The 66 prefix does not narrow the swap: all four bytes of ESP are reversed.
  out = run({0x66, 0x0F, 0xCC});  // bswap esp under 66
  EXPECT_EQ(out.registers[REG_ESP], 0x01020304u);

  setRegisters({{REG_EBX, DATA}});
  // A prefetch must not become a load, which could fault where the hint may not.
  run({0x0F, 0x18, 0x0B});  // prefetcht0 [ebx]
  EXPECT_FALSE(accessesMemory());
}

TEST_F(OperationBuilders, ConversionsAndFlagBytes) {
  // LAHF collects SF 0x80, ZF 0x40, CF 0x01 and the bit that reads as one, 0x02, into AH: 0xC3, or
  // 0x02 with no flag set. AAD computes 3 * 10 + 4 = 34, 0x22, and clears AH. AAM splits 79 into 7
  // and 9. DAA adds 6 to 0x0F because its low digit is above 9.
  expectResults({
      {"cbw of 0x80", {0x66, 0x98}, {{REG_EAX, 0x12345680}}, REG_EAX, 0x1234FF80},
      {"cwd of 0x8000", {0x66, 0x99}, {{REG_EAX, 0x8000}, {REG_EDX, 0x12345678}}, REG_EDX, 0x1234FFFF},
      {"cdq of 0x7fffffff", {0x99}, {{REG_EAX, 0x7FFFFFFF}, {REG_EDX, 5}}, REG_EDX, 0},
      {"lahf with CF ZF SF", {0x9F}, {{REG_EAX, 0}, {REG_CF, 1}, {REG_ZF, 1}, {REG_SF, 1}}, REG_EAX, 0xC300},
      {"lahf with none", {0x9F}, {{REG_EAX, 0}}, REG_EAX, 0x0200},
      {"salc with CF", {0xD6}, {{REG_EAX, 0x1200}, {REG_CF, 1}}, REG_EAX, 0x12FF},
      {"aad 10 of 3, 4", {0xD5, 0x0A}, {{REG_EAX, 0xAB0304}}, REG_EAX, 0xAB0022},
      {"aam 10 of 0x4f", {0xD4, 0x0A}, {{REG_EAX, 0x4F}}, REG_EAX, 0x0709},
      {"daa of 0x0f", {0x27}, {{REG_EAX, 0x0F}}, REG_EAX, 0x15},
  });
}

TEST_F(OperationBuilders, TwoTimeStampReadsDoNotDecrease) {
  // rdtsc; mov esi,eax; mov edi,edx; rdtsc
  const BlockOutcome out = run({0x0F, 0x31, 0x89, 0xC6, 0x89, 0xD7, 0x0F, 0x31}, 0, 4);
  // If both reads shared a node the two values would be equal and the comparison below would hold
  // without proving anything.
  EXPECT_EQ(nodesOf<TimeBaseReadExpr>().size(), 2u) << "one read each, never shared";
  // RDTSC returns the high half in EDX and the low half in EAX. The first pair was moved to EDI
  // and ESI before the second read replaced it.
  const std::uint64_t first = std::uint64_t{out.registers[REG_EDI]} << 32 | out.registers[REG_ESI];
  const std::uint64_t second = std::uint64_t{out.registers[REG_EDX]} << 32 | out.registers[REG_EAX];
  EXPECT_NE(first, 0u);
  // Equal values are accepted, since two reads may fall within one tick of the counter.
  EXPECT_LE(first, second);
}

TEST_F(OperationBuilders, AamOfZeroPlantsTheByteDivisionWithADivisorOfZero) {
  setRegisters({{REG_EAX, 0x1234}});
  // The NOP in front puts AAM at CODE + 1, so the EIP check can tell the instruction's own address
  // from the start of the block.
  const BlockOutcome out = run({0x90, 0xD4, 0x00}, 0, 2);
  EXPECT_EQ(generation->pendingSubstitute, &subst_Div8);
  // REG_TEMP1 carries the divisor, the immediate 0, to the division substitute; EAX must still
  // hold its old value when the divide error is raised.
  EXPECT_EQ(out.registers[REG_TEMP1], 0u);
  EXPECT_EQ(out.registers[REG_EIP], CODE + 1) << "the divide error stands at the instruction";
  EXPECT_EQ(out.registers[REG_EAX], 0x1234u);
}

}  // namespace
