#include "GeneratedCodeOracle.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "codeGenerator/common/BlockGeneration.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "irConstructor/Sx86/X86IRFactsWiring.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"
#include "translationController/common/CodeGenerationWiring.h"
#include "translationController/common/RunGlue.h"

namespace oracle {

namespace {

GeneratedCodeOracle* active = nullptr;

// An internal error while the block is generated comes back here instead of ending the
// process: its text, and the way back.
std::string reported;
sigjmp_buf abandoned;

void recordReport(ReportFlag flag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  reported = text;
  if ((flag & REPORT_INTERNAL_ERROR) != 0) siglongjmp(abandoned, 1);
}

}  // namespace

GeneratedCodeOracle::GeneratedCodeOracle()
    : savedBackEnd(theBackEnd),
      find(BlockExitLinks::findOrCreateBlock, [](ThreadContext*, std::uint32_t address, const std::uint64_t* tag) {
        return active->exitBlock(address, tag != nullptr ? *tag : 0);
      }) {
  active = this;
  wireX86IRFacts();
  wireCodeGeneration();
  theBackEnd = &backEnd;
  // The block's nodes take their scheduling records from the ordering, and register use goes
  // untracked, as in the translation of a basic block: its conditional exits are then tests
  // of a value, never the compare-and-branch forms that only group blocks generate.
  beforeDecode = [](GenerationContext* context) {
    TraversalOrdering::of(context);
    context->trackRegisterUse = 0;
  };
  generatedColumn = [this](const OracleCase& c, RunResult* result) {
    if (leavesForAComputedTarget()) {
      computedExitCases.push_back(c.name);
      return false;
    }
    if (runGenerated(result)) return true;
    ADD_FAILURE() << c.name << ": generation failed: " << reported;
    return false;
  };
}

GeneratedCodeOracle::~GeneratedCodeOracle() {
  if (!computedExitCases.empty()) {
    std::printf("%zu cases leave for a computed target; their generated column is left out.\n",
                computedExitCases.size());
  }
  theBackEnd = savedBackEnd;
  active = nullptr;
}

BasicBlock* GeneratedCodeOracle::exitBlock(std::uint32_t address, std::uint64_t tag) {
  for (const auto& made : exits)
    if (made->subjectAddress.get() == address && made->compatibilityTag.value() == tag) return made.get();
  exits.push_back(std::make_unique<BasicBlock>(address));
  exits.back()->compatibilityTag = X86CompatibilityTag(tag);
  exits.back()->setTargetCodePtr(codegentest::returnBlock()->getTargetCodePtr());
  return exits.back().get();
}

// A computed exit finds its block through the thread's partition, and translates it when it
// has no code: outside what one block's run here can show.
bool GeneratedCodeOracle::leavesForAComputedTarget() {
  bool computed = false;
  generation->ir->forEachNode([&computed](AbstractOperation* node) {
    computed = computed || (node->useCount > 0 && typeid(*node) == typeid(CallHelperBranch));
  });
  return computed;
}

bool GeneratedCodeOracle::runGenerated(RunResult* result) {
  // Each case writes its code on pages no earlier case ran.
  code.restart(&buffer, code.pieceSize());
  backEnd.setCodeBuffer(&buffer);
  GenerationStatus status{0, 0};
  // Rewritten first, as translation does.
  ScopedLink<std::uint8_t> rewriting(generationOptions.irModifierBb, 1);
  ScopedLink<std::uint8_t> groupRewriting(generationOptions.irModifierGb, 1);
  ScopedLink<std::uint8_t> driver(generationOptions.fullBlownBbGeneration, mainDriver ? 1 : 0);
  reported = "the code did not fit or link";
  {
    ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
    if (sigsetjmp(abandoned, 0) != 0) {
      backEnd.resetLabelState();
      return false;
    }
    BlockFrameRequest request{};
    request.block = reinterpret_cast<TargetAddress>(block);
    beginBlockGeneration(generation.get(), request);
    generateBlock(generation.get(), block, 0);
    endBlockGeneration(generation.get(), &status);
  }
  if (!buffer.ok || status.status != 0) return false;
  flushInstructionCache(buffer.startAddress(), buffer.position() - buffer.startAddress());
  BasicBlock entry(reinterpret_cast<TargetCode>(buffer.start));
  BasicBlock* left = runGlue(&entry, bench.context);
  const std::vector<std::uint32_t> registers = registerValues();
  for (std::uint32_t id = 0; id < RunResult::GENERAL_REGISTERS; ++id) result->registers[id] = registers[id];
  result->eip = left->subjectAddress.get();
  result->flags = rectifiedFlags(registers, left->compatibilityTag.value());
  return true;
}

}  // namespace oracle
