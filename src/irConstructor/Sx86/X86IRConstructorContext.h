#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86InstructionCapture.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/common/AbstractIRConstructorContext.h"

class AbstractBranch;
class Expression;
class GenerationContext;
class ThreadContext;
struct X86BlockJob;

// A substitute routine: run by translated code on the thread context at the block's end.
typedef void (*X86SubstituteRoutine)(ThreadContext* context);

// The x86 front end's root object, one per generation controller. While a block is decoded
// it holds where decoding stands and the exit the block's builders recorded; the decode
// loop turns that exit into the block's one branch. An unconditional jump to a known address
// may instead continue decoding at its target inside the same block.
class X86IRConstructorContext : public AbstractIRConstructorContext {
 public:
  // How the block ends.
  enum ExitMode : std::uint32_t {
    EXIT_AT_CURRENT = 0,    // direct branch to the current address
    EXIT_AT_RECORDED = 1,   // continue at the recorded address (or branch there)
    EXIT_COMPUTED = 2,      // one exit to the target expression
    EXIT_CONDITIONAL = 3,   // two exits chosen by the condition
  };

  // The tag words start fresh; maximumInstructions bounds every block.
  X86IRConstructorContext(std::uint64_t freshTag, std::uint32_t maximumInstructions);
  ~X86IRConstructorContext() override;

  void initialise(std::uint32_t address, BasicBlockCommon* block, ThreadContext* thread) override;
  bool wantToExtendBlock() override;
  void* getDataArea() override { return &fallThroughTag; }

  void setUnconditionalExit(BasicBlockCommon* block, Expression* target, std::uint64_t tag);
  void setConditionalExit(BasicBlockCommon* block, Expression* condition, std::uint32_t takenAddress,
                          std::uint32_t fallThroughAddress, std::uint64_t takenTag, std::uint64_t fallThroughTag);
  // The routine becomes the block's pending substitute; the block ends after the instruction.
  void stopForSubstitute(X86SubstituteRoutine routine);
  // Ends the block after the current instruction, continuing at address in the next one.
  void stopAndContinueAt(std::uint32_t address);

  BasicBlockCommon* block = nullptr;
  std::uint32_t currentAddress = 0;
  std::uint64_t exitTag;  // the tag the successor is entered with (the taken one of two)
  std::uint8_t decoding = 0;
  std::uint8_t extension = 0;
  std::uint32_t maximumInstructions;
  std::uint32_t exitMode = EXIT_AT_CURRENT;
  Expression* target = nullptr;  // target of mode 2, condition of mode 3
  std::uint32_t continuationAddress = 0;
  std::uint32_t fallThroughAddress = 0;
  GenerationContext* generationContext = nullptr;
  X86BlockJob* blockJob = nullptr;
  ThreadContext* thread = nullptr;
  std::uint64_t fallThroughTag;
  // A second fresh tag word, kept beside the exit tag.
  std::uint64_t spareTag;
  X86VoskIRDelegate* delegatePointer;
  X86VoskIRDelegate delegate;
  // The delegate as each decoder instance receives it: [0] 16-bit code, [1] 32-bit code.
  X86VoskIRDelegate* decoderCells[2];
  AbstractBranch* branch = nullptr;
  X86InstructionCapture capture;
  // Set when the block's first instruction cannot be read: no IR is built, and the block is
  // left to the interpreter.
  std::uint8_t notTranslatable = 0;
};
