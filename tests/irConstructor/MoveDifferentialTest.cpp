// Moves between registers and subject memory built as the front end builds them (register
// reads, cropped addresses, byte-reversed accesses, register writes), evaluated against the
// interpreter's handler on the same state.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <random>

#include "DifferentialRunner.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

// Runs one x86 move twice from the same registers and memory, once as instruction bytes in the
// interpreter and once as IR, and expects no difference. encode and buildMove must describe the
// same instruction, so both take the same Access and displacement. The fixture maps a code page
// and a data page, each round fills them and the registers, and runDifferential reports what
// differs. A second test covers addresses that leave the 32-bit range, where both sides have to
// fault.
typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t CODE = 0x32000000;
constexpr std::uint32_t DATA = 0x32100000;

Expression* reg(IR* ir, std::uint32_t id) { return MkI::readRegister(ir, RegisterID(id), 2, 2); }

// [eax + ecx*4 + displacement], as the front end computes it before the access.
Expression* scaledAddress(IR* ir) { return MkI::add32(ir, reg(ir, REG_EAX), MkI::shiftLeft32(ir, reg(ir, REG_ECX), 2)); }

// The order matters: encode uses the enumerator's value as an index into its opcode list, so a new
// kind needs its entry at the same position there.
enum class Access { LOAD32, LOAD8, LOAD16, LOAD8_SIGNED, LOAD16_SIGNED, STORE32, STORE16, STORE8 };

// The IR of one move between EDX and [eax + ecx*4 + displacement].
void buildMove(IR* ir, Access access, std::int32_t displacement) {
  // The displacement is not part of this expression. It travels beside it in d, and both are
  // passed by address so that the next step can change them together.
  Expression* address = scaledAddress(ir);
  std::int32_t d = displacement;
  Expression* value = nullptr;
  switch (access) {
    case Access::STORE32:
    case Access::STORE16:
    case Access::STORE8: {
      // The address is settled before EDX is read and before the store is built, because the store
      // takes the address and d in their changed form.
      GEI::cropAndSync(ir, &address, &d);
      Expression* edx = reg(ir, REG_EDX);
      if (access == Access::STORE32) GEI::createStore32ByteReversedDest(ir, address, d, edx, true);
      if (access == Access::STORE16) GEI::createStore16ByteReversedDest(ir, address, d, edx, true);
      if (access == Access::STORE8) GEI::createStore8Dest(ir, address, d, edx, true);
      // A store has no result, so it must not reach the register write below the switch, where
      // value would still be null.
      return;
    }
    case Access::LOAD32:
      GEI::createInstructionSyncDestAlt(ir, &address, &d);
      // x86 memory is little-endian and the PowerPC host big-endian, so 16 and 32-bit accesses use
      // the byte-reversed forms. Single bytes need none.
      value = GEI::createLoad32ByteReversedExpr(ir, address, d, true);
      break;
    case Access::LOAD8:
      GEI::createInstructionSyncDestAlt(ir, &address, &d);
      value = GEI::createLoad8Expr(ir, address, d, true);
      break;
    case Access::LOAD16:
      GEI::createInstructionSyncDestAlt(ir, &address, &d);
      value = GEI::createLoad16ByteReversedExpr(ir, address, d, true);
      break;
    case Access::LOAD8_SIGNED:
      GEI::createInstructionSyncDestAlt(ir, &address, &d);
      // The signed loads extend to 32 bits: a byte of 0x80 arrives in EDX as 0xFFFFFF80, where
      // LOAD8 gives 0x00000080.
      value = GEI::createLoad8SignedExpr(ir, address, d, true);
      break;
    case Access::LOAD16_SIGNED:
      GEI::createInstructionSyncDestAlt(ir, &address, &d);
      value = GEI::createLoad16SignedByteReversedExpr(ir, address, d, true);
      break;
  }
  // Each load form encoded here, the narrow ones included, replaces all 32 bits of EDX, so no old
  // part is merged in.
  MkI::writeRegister(ir, REG_EDX, value);
}

std::vector<std::uint8_t> encode(Access access, std::int32_t displacement) {
  // ModRM 0x94: EDX with a SIB and a 32-bit displacement; SIB 0x88: eax + ecx*4.
  static const std::vector<std::uint8_t> opcodes[] = {{0x8B}, {0x0F, 0xB6}, {0x0F, 0xB7}, {0x0F, 0xBE},
                                                      {0x0F, 0xBF}, {0x89}, {0x66, 0x89}, {0x88}};
  // A copy is taken, since the static list is shared by later calls and the operand bytes are
  // appended here.
  std::vector<std::uint8_t> bytes = opcodes[static_cast<int>(access)];
  bytes.push_back(0x94);
  bytes.push_back(0x88);
  // The displacement goes out lowest byte first; the cast to unsigned makes the shifts well
  // defined for negative values. LOAD32 with -32 becomes 8B 94 88 E0 FF FF FF.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(displacement) >> (8 * i)));
  return bytes;
}

class IRMoves : public ::testing::Test {
 protected:
  IRMoves() : saved(generationOptions) {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE | PROT_EXEC);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  }
  // generationOptions outlives the fixture, so the copy taken in the constructor is put back for
  // the tests that follow.
  ~IRMoves() override { generationOptions = saved; }
  interpbench::Bench bench;
  GenerationOptions saved;
};

TEST_F(IRMoves, movesBetweenRegistersAndMemoryMatchTheInterpreter) {
  const Access accesses[] = {Access::LOAD32,        Access::LOAD8,   Access::LOAD16,  Access::LOAD8_SIGNED,
                             Access::LOAD16_SIGNED, Access::STORE32, Access::STORE16, Access::STORE8};
  std::mt19937 random(6060);
  // The eight kinds take turns, so each runs five times as built in rounds 0 to 39 and five times
  // rewritten in rounds 40 to 79.
  for (int round = 0; round < 80; ++round) {
    const Access access = accesses[round % 8];
    const bool rewrite = round >= 40;
    for (std::uint32_t i = 0; i < 256; ++i) interpbench::Bench::host(DATA)[i] = static_cast<std::uint8_t>(random());
    const std::uint32_t index = random() % 16;
    const std::int32_t displacement = static_cast<std::int32_t>(random() % 64) - 32;
    // The base makes up for the index, so that eax + ecx*4 is DATA + 96: with index 15 the base is
    // DATA + 36 and 60 is added. Displacements from -32 to 31 then keep each access, unaligned
    // ones too, inside the 256 bytes filled and compared.
    const std::uint32_t base = DATA + 96 - index * 4;
    bench.setWord(REG_EAX, base);
    bench.setWord(REG_ECX, index);
    bench.setWord(REG_EDX, static_cast<std::uint32_t>(random()));
    SCOPED_TRACE(::testing::Message() << "round " << round << " displacement " << displacement
                                      << (rewrite ? " rewritten" : ""));
    DifferentialCase run;
    run.rewrite = rewrite;
    run.bytes = encode(access, displacement);
    run.at = CODE;
    run.memory = {{DATA, 256}};
    run.registers = {REG_EAX, REG_ECX, REG_EDX};
    // The lambda refers to locals of this round, so it must be called before the round ends, as
    // runDifferential does here.
    run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) { buildMove(ir, access, displacement); };
    const DifferentialReport report = runDifferential(bench, run);
    // Without this check, two runs that both faulted and changed nothing would pass as equal.
    EXPECT_FALSE(report.outcome.faulted);
    EXPECT_TRUE(report.registers.empty()) << report.registers.size() << " registers differ";
    EXPECT_TRUE(report.bytes.empty()) << report.bytes.size() << " bytes differ";
  }
}

TEST_F(IRMoves, anAddressThatWrapsFaultsInBoth) {
  struct Case {
    std::uint32_t base;
    std::int32_t displacement;
  } cases[] = {{0xFFFFFFF0u, 0x20}, {0x10, -0x20}};
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 - 0x20 wraps to 0xFFFFFFF0. ECX is 0, so
  // the wrap comes from the displacement alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.base << " " << c.displacement);
    bench.setWord(REG_EAX, c.base);
    bench.setWord(REG_ECX, 0);
    DifferentialCase run;
    run.bytes = encode(Access::LOAD32, c.displacement);
    run.at = CODE;
    run.registers = {REG_EDX};
    run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) {
      buildMove(ir, Access::LOAD32, c.displacement);
    };
    const DifferentialReport report = runDifferential(bench, run);
    // Both flags are expected on their own, because two runs that agreed on not faulting would be
    // wrong as well.
    EXPECT_TRUE(report.interpreterFaulted) << "the interpreter's access faults";
    EXPECT_TRUE(report.outcome.faulted);
  }
}

}  // namespace
