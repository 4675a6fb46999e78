#pragma once

#include <cstdint>

#include "irManager/common/GenerationContext.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/TargetAddress.h"

class AbstractTargetCodeStore;
class BasicBlock;
class IR;
class Partition;
class ThreadContext;
struct TargetCodeBuffer;
class X86IRConstructorContext;
class X86ReplayRanges;
struct MemberScan;

// The process's single generation controller: it turns a block of subject code into IR,
// generates PowerPC code from it into the code store of the translating thread's
// partition, commits the code and points the block at it. It owns the long-lived objects
// of translation (the generation context with its IR, the front end's context) and
// reuses them for every translation. Callers hold the translation lock, obtain the
// controller, fill GenerationOptions, set the context's partition, translate and release.
class GenController {
 public:
  // Start-up, before any thread can translate: a free lock and a free controller.
  static void initialiseGenController();
  // Waits until the controller is free, takes it and returns the single instance.
  static GenController* obtainGenController(ThreadContext* context);
  // Gives the controller back; any other pointer is an internal error.
  static void releaseGenController(GenController* controller, ThreadContext* context);
  // The single instance.
  static GenController* instance();

  // One basic block, or a group block from a trigger block; the caller holds the
  // translation lock and the controller, and has filled GenerationOptions. A block the
  // front end cannot translate keeps its code pointer.
  static BasicBlock* translateBlock(ThreadContext* context, BasicBlock* block);
  static BasicBlock* translateGroupBlock(ThreadContext* context, BasicBlock* block);

  // Per translation: the observer and the traversal ordering exist, no group builder.
  void prepareGeneration();
  // The front end's context, made on first use.
  X86IRConstructorContext* getIRConstructorContext();
  // Decodes the block into ir; false when the block cannot be translated (left to the
  // interpreter).
  bool buildBlockIR(ThreadContext* context, BasicBlock* block, IR* ir, X86ReplayRanges* collector);
  // Code buffer, generation, commit and code pointer of one basic block; false when the
  // block cannot be translated.
  bool generateAndCommit(ThreadContext* context, BasicBlock* block, IR* ir);
  // Generates the block into the obtained buffer of store, with a fresh region or a
  // smaller block on overflow; the code's start, or 0 when the block cannot be translated.
  TargetAddress defGenBlock(ThreadContext* context, BasicBlock* block, IR* ir, AbstractTargetCodeStore* store);
  // The basic-block code store of the partition's block store, made on first use.
  static AbstractTargetCodeStore* basicBlockCodeStore(Partition* partition);
  // The group-block code store of the partition's block store, made on first use.
  static AbstractTargetCodeStore* groupBlockCodeStore(Partition* partition);
  // Decodes a group member for selection: its successors, the registers it reads before
  // writing them and those it writes; the IR is emptied again. False when the block cannot
  // be translated.
  bool scanGroupMember(ThreadContext* context, BasicBlock* block, X86ReplayRanges* collector, MemberScan* scan);
  // Empties the IR and the traversal ordering after an attempt.
  void discardAttempt(IR* ir);

  // The word that ends every block's code.
  static constexpr std::uint32_t END_MARKER = 0xfcfffffc;
  // The end marker behind a block's code: at the next 4-byte boundary when it fits,
  // otherwise the buffer overflows.
  static void plantEndMarker(TargetCodeBuffer* buffer);

  GenerationContext generation;
  // 1 while the controller is free; read and written under controllerLock.
  std::uint8_t available = 1;
  static quenlarkStaticLock_t controllerLock;
};
