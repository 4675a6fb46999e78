// A data manager over a test generation context, a block entered with a chosen tag, and
// evaluation of what it builds on a register image. The switches and run-mode words the
// data manager reads are put back after each test.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

// The flag manager with a count of the status words it builds.
class CountingFlagManagement : public QuarnFlagManagement {
 public:
  using QuarnFlagManagement::QuarnFlagManagement;
  Expression* buildX87StatusWord() override {
    ++statusWordsBuilt;
    return QuarnFlagManagement::buildX87StatusWord();
  }
  int statusWordsBuilt = 0;
};

// A data manager and its flag manager over a test generation context.
struct DataManagementBench {
  typedef GenericExpressionInterfaceIRMkI MkI;
  typedef X86CompatibilityTag Tag;
  static constexpr std::uint32_t FILE_WORDS = 306;

  DataManagementBench() {
    data.flagManager = &flags;
    record.beginInstruction(0x08048000, X86_ADDRESS_SIZE_32);
  }

  // A fresh block entered with tag.
  void start(std::uint64_t tag) {
    block.compatibilityTag = X86CompatibilityTag(tag);
    data.startBlock(&block);
  }
  IR* ir() { return test.ir(); }
  Expression* constant(std::uint32_t k) { return MkI::constant32(ir(), static_cast<std::int32_t>(k)); }
  // An empty register file.
  static std::vector<std::uint32_t> file() { return std::vector<std::uint32_t>(FILE_WORDS, 0); }

  // The block built so far run on registers.
  BlockOutcome run(const std::vector<std::uint32_t>& registers, ByteOrder order = ByteOrder::BIG) {
    IREvaluator evaluator(order);
    return evaluator.evaluateBlock(ir(), registers);
  }
  // The value of x at the point of the block it was built at, run on registers: x is
  // written to temp5 and the block run.
  std::uint32_t value(Expression* x, const std::vector<std::uint32_t>& registers, ByteOrder order = ByteOrder::BIG) {
    MkI::writeRegister(ir(), REG_TEMP5, x);
    return run(registers, order).registers[REG_TEMP5];
  }

  IRTestContext test;
  GenerationContext* cell = &test.context;
  BasicBlockCommon block{0, 0x08048000};
  X86DataManagement data{nullptr, &cell};
  CountingFlagManagement flags{nullptr, &data};
  X86DataManagement::Record record;
};

// The bench as a test fixture, with the switches and run-mode words the data manager reads
// put back after each test.
class DataManagementTest : public ::testing::Test, public DataManagementBench {
 protected:
  DataManagementTest()
      : savedRegs(FE_OPT_REGS),
        savedMode(memoryConsistencyMode),
        savedOrder(runDataOrder),
        savedSwap(swapMode),
        savedPrecision(X87_PRECISION_TYPE),
        savedLazyFstsw(X87_LAZY_FSTSW_AX) {
    FE_OPT_REGS = true;
    memoryConsistencyMode = 0;
    runDataOrder = 2;
    swapMode = SWAP_MODE_NATURAL;
  }
  ~DataManagementTest() override {
    FE_OPT_REGS = savedRegs;
    memoryConsistencyMode = savedMode;
    runDataOrder = savedOrder;
    swapMode = savedSwap;
    X87_PRECISION_TYPE = savedPrecision;
    X87_LAZY_FSTSW_AX = savedLazyFstsw;
  }

 private:
  bool savedRegs;
  std::int32_t savedMode;
  std::uint32_t savedOrder;
  std::uint32_t savedSwap;
  std::uint32_t savedPrecision;
  bool savedLazyFstsw;
};

// A page of subject memory at a fixed subject address (subject memory lies at host
// addresses equal to subject addresses).
class SubjectPage {
 public:
  explicit SubjectPage(std::uint32_t address) : address(address) {
    void* got = mmap(host(address), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                     -1, 0);
    if (got != host(address)) std::abort();
  }
  ~SubjectPage() { munmap(host(address), 4096); }
  static std::uint8_t* host(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  }
  std::uint8_t* bytes() { return host(address); }

  const std::uint32_t address;
};
