// Small IR blocks of register reads and writes, generated with the register-file access
// code and run, against the IR reference evaluator on the same register file.
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "codeGenerator/Sx86-Tppc/RegisterAccessGeneration.h"
#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

// The general-register part of the register file the blocks touch.
constexpr std::uint32_t COMPARED = REG_MM0;

class RegisterBlockTest : public BackEndTest {
 protected:
  RegisterBlockTest() : saved(generationOptions), sse(SSE_ENABLED, false) {
    generationOptions.relaxedState = 0;
    for (std::uint32_t id = 0; id < COMPARED; ++id) initial[id] = 0x1000u + 0x11u * id;
    initial[REG_SSE_ENABLED] = 0;
  }
  ~RegisterBlockTest() override { generationOptions = saved; }

  IR* ir() { return test.ir(); }
  Expression* read(std::uint32_t id) {
    Expression* node = MkI::readRegister(ir(), RegisterID(id), 2, 2);
    reads.push_back({node, id});
    return node;
  }

  // What an allocator would do here: every read first, into its fixed host register when
  // the block never writes that register, else into a register of its own; then the
  // writes in commit order, constants through a scratch register.
  void generate() {
    std::vector<ResultDestination*> writes;
    ir()->collectRegisterWrites(&writes);
    std::map<std::uint32_t, bool> written;
    for (ResultDestination* write : writes) written[write->getRegID()] = true;
    TRegID next = 14;
    std::map<const AbstractOperation*, TRegID> registerOf;
    for (const auto& [node, id] : reads) {
      const std::int32_t host = getTargetRegisterForSubjectRegister(id);
      const TRegID reg = host != UNMAPPED_REGISTER && !written[id] ? static_cast<TRegID>(host) : next++;
      registerOf[node] = reg;
      generateRegisterRead(&backEnd, id, reg);
    }
    for (ResultDestination* write : writes) {
      Expression* value = write->getDefinitionExpr();
      if (write->expressionType == RegisterWriteDest::TYPE) {
        generateRegisterWriteConstant(&backEnd, write->getRegID(), value->immediates[0]);
      } else if (registerOf.count(value) != 0) {
        generateRegisterWrite(&backEnd, write->getRegID(), registerOf[value]);
      } else {
        backEnd.loadImmediate64(next, value->immediates[0]);
        generateRegisterWrite(&backEnd, write->getRegID(), next);
      }
    }
    backEnd.plantJumpToBlock(returnBlock());
  }

  void expectSameAsTheEvaluator() {
    generate();
    std::vector<std::uint32_t> file(IR::REGISTER_COUNT, 0);
    for (std::uint32_t id = 0; id < COMPARED; ++id) file[id] = context->registers[id] = initial[id];
    run();
    IREvaluator evaluator;
    const BlockOutcome outcome = evaluator.evaluateBlock(ir(), file);
    for (std::uint32_t id = 0; id < COMPARED; ++id) {
      EXPECT_EQ(context->registers[id], outcome.registers[id]) << "register " << id;
    }
  }

  IRTestContext test;
  GenerationOptions saved;
  ScopedLink<bool> sse;
  std::uint32_t initial[COMPARED] = {};
  std::vector<std::pair<Expression*, std::uint32_t>> reads;
};

TEST_F(RegisterBlockTest, PinnedAndFileRegistersCopiedIntoEachOther) {
  Expression* edx = read(REG_EDX);  // pinned, never written: read in place
  Expression* es = read(REG_ES);    // in the file
  Expression* ebx = read(REG_EBX);  // pinned, written below: its old value is kept
  MkI::writeRegister(ir(), REG_FS, edx);
  MkI::writeRegister(ir(), REG_EBX, es);
  MkI::writeRegister(ir(), REG_ECX, ebx);
  MkI::writeRegister(ir(), REG_GS, ebx);
  expectSameAsTheEvaluator();
}

TEST_F(RegisterBlockTest, ConstantWritesToPinnedAndFileRegisters) {
  MkI::writeRegister(ir(), REG_EAX, MkI::constant32(ir(), 5));
  MkI::writeRegister(ir(), REG_EDI, MkI::constant32(ir(), 0x12345678));
  MkI::writeRegister(ir(), REG_DS, MkI::constant32(ir(), 0x2B));
  MkI::writeRegister(ir(), REG_ESI, MkI::constant32(ir(), -40000));
  Expression* eax = read(REG_ESP);
  MkI::writeRegister(ir(), REG_EBP, eax);
  expectSameAsTheEvaluator();
}

}  // namespace
