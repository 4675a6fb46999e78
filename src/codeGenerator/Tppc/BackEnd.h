#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"
#include "codeGenerator/Tppc/ParameterList.h"
#include "translationDataManager/glueLayout/PinnedRegisters.h"
#include "translationDataManager/common/TargetCodeBuffer.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/TargetAddress.h"

// The failure words of a generation record: linking sets them when a branch cannot reach
// its target (status LINK_FAILURE_STATUS, detail -1); 0 means no failure so far.
struct GenerationStatus {
  std::uint32_t status;
  std::int32_t detail;
};
// Status code 132 of kind 1, as (code << 16) | kind.
constexpr std::uint32_t LINK_FAILURE_STATUS = (132u << 16) | 1u;

// A relocation: a word that refers to a label, resolved when the block is linked.
struct BaseLinkTableEntry {
  enum Type : std::int32_t {
    BRANCH = 0,              // the 26-bit displacement of b/bl at site
    CONDITIONAL_BRANCH = 1,  // the 16-bit displacement of bc at site
    ADDRESS = 2,             // a 64-bit data word at site
    ADDRESS_LOAD = 3,        // the five-word placeholder of plantLoadLabelAddress at site
  };
  std::int32_t type;
  std::uint16_t label;
  TargetAddress site;
};

class AbstractOperation;
class BasicBlock;
class GenerationObserver;

// What the frame of one block needs of its translation; the generation controller fills
// it from its context and the block's IR.
struct BlockFrameRequest {
  // A group block is being generated (its members get neither counter nor self-check).
  bool groupBlock;
  // The block may become a member of a group block: its counter returns to the run loop at 0.
  bool groupCandidate;
  // The self-check routine of this kind of block (a function descriptor) and the block.
  TargetAddress selfCheckRoutine;
  TargetAddress block;
  // The block's saved-subject-code record and the partition's code-write generation word.
  TargetAddress selfCheckRecord;
  TargetAddress partitionGeneration;
};

// The PowerPC back end: every word of translated code is written through the one back end
// of the process (theBackEnd), which holds the code buffer, the label and relocation state
// of the block being generated and the regions of code that keep big-endian order.
class BackEnd {
 public:
  // A stretch of generated code that stays in big-endian order in little-endian mode.
  struct UnreversedRegion {
    std::uint64_t start;
    std::uint64_t end;
  };
  // What patchUp patches.
  enum PatchType : std::int32_t { PATCH_LOW_HALF = 5, PATCH_BRANCH = 6, PATCH_CONDITIONAL_BRANCH = 7 };

  BackEnd();
  virtual ~BackEnd();
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  // --- Code buffer and position.
  // Points the general, vector and current-section references at one buffer, as the
  // generation controller does before each attempt.
  void setCodeBuffer(TargetCodeBuffer* buffer) { codeBuffer = vectorCodeBuffer = currentSection = buffer; }
  // Writes one instruction word; a vector (AltiVec) word goes through the vector reference.
  void emit(std::uint32_t word) { codeBuffer->emit(word); }
  void emitVector(std::uint32_t word) { vectorCodeBuffer->emit(word); }
  // The current word of the current-section buffer, as an address.
  TargetAddress getCurrentPosition() const { return currentSection->position(); }
  // Makes position the current word when the buffer is ok and start <= position < end;
  // otherwise clears ok and leaves the current word.
  void setCurrentPosition(TargetAddress position);
  // Whether every word of the current-section buffer so far has been written.
  bool isOk() const { return currentSection->ok; }

  // --- Emission primitives.
  // Puts value into general register r with the shortest of the fixed forms (at most five
  // words; always five with GENERATE_FULL_IMMEDIATES).
  void loadImmediate64(TRegID r, std::uint64_t value);
  void loadImmediate64(TRegID r, const void* address) {
    loadImmediate64(r, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)));
  }
  // Five words that linking turns into the load of label's address into r.
  void plantLoadLabelAddress(TRegID r, std::uint16_t label);
  // nop until the position is a multiple of 16 bytes.
  void plantAlignmentNops();
  // The time base: its upper half zero-extended into high, its lower half into low.
  void plantReadTimeBase(TRegID high, TRegID low);
  // The subject registers pinned in host registers to and from the thread context (r4).
  void plantSaveSubjectRegisters();
  void plantRestoreSubjectRegisters();
  void plantJumpToRegister(TRegID r);
  // Compares r with value (32 bits when isWord) and branches to label when they are equal
  // (differ, for the second).
  void plantCompareImmediateAndBranch(TRegID r, std::uint64_t value, std::uint16_t label, bool isWord);
  void plantCompareImmediateAndBranchNotEqual(TRegID r, std::uint64_t value, std::uint16_t label, bool isWord);
  // Calls target (through the entry word of a function descriptor when isDescriptor) with
  // r as the scratch register; the descriptor's TOC is not loaded.
  void plantCallToAddress(TargetAddress target, TRegID r, bool isDescriptor);
  // The lookup of the base, limit and 32-bit flag of the segment that the selector names
  // from the descriptor tables table0 (selector bit 2 clear) and table1 (set), in two parts:
  // the fields, which leave base, limit and flag in t3-t5 with the operands untouched, and
  // the moves of the three into the results; temporaries[0..6] are the node's scratch
  // registers.
  void plantSegmentDescriptorFields(const TRegID* temporaries, TRegID table0, TRegID table1, TRegID selector);
  void plantSegmentDescriptorResults(const TRegID* temporaries, TRegID baseOut, TRegID limitOut, TRegID flagOut);

  // --- Labels, relocations and linking.
  std::uint16_t newLabel() { return ++labelCounter; }
  // Binds label to address, or to the current position when address is 0; a label keeps
  // its first binding.
  void bindLabel(std::uint16_t label, TargetAddress address = 0);
  // The address label is bound to, or 0.
  TargetAddress labelAddress(std::uint16_t label) const;
  void addRelocation(TargetAddress site, std::uint16_t label, std::int32_t type);
  void addBranchRelocation(TargetAddress site, std::uint16_t label) {
    addRelocation(site, label, BaseLinkTableEntry::BRANCH);
  }
  void addConditionalBranchRelocation(TargetAddress site, std::uint16_t label) {
    addRelocation(site, label, BaseLinkTableEntry::CONDITIONAL_BRANCH);
  }
  void addAddressRelocation(TargetAddress site, std::uint16_t label) {
    addRelocation(site, label, BaseLinkTableEntry::ADDRESS);
  }
  void plantBranchToLabel(std::uint16_t label);
  void plantBranchToNextInstruction();
  // Resolves every relocation of the block (planting far stubs after it where a branch
  // cannot reach), records a failure in record (when there is one), and resets the label
  // state.
  void S_link(GenerationStatus* record);
  // Moves the labels, relocations and unreversed regions of moved code by delta.
  void relocateLabelsInRange(TargetAddress low, TargetAddress high, std::int64_t delta);
  // Patches one emitted instruction at site to refer to target. A conditional branch that
  // cannot reach goes through a trampoline at the current position; one out of its reach
  // too is recorded in record (when there is one) as linking records its failures.
  void patchUp(TargetAddress site, PatchType type, TargetAddress target, GenerationStatus* record = nullptr);
  // Empties the label state: counter 0, no labels, no relocations.
  void resetLabelState();

  // --- Byte order.
  // Opens a region at the current position, and closes the newest one there.
  void openUnreversedRegion();
  void closeUnreversedRegion();
  // Byte-reverses every word from start up to end or the end marker, then puts the regions
  // back in big-endian order and empties the region list.
  void byteSwapCode(TargetAddress start, TargetAddress end);

  // The code buffer references (all three point to one buffer).
  TargetCodeBuffer* codeBuffer = nullptr;
  TargetCodeBuffer* vectorCodeBuffer = nullptr;
  TargetCodeBuffer* currentSection = nullptr;

  // Label state of the block being generated.
  std::uint16_t labelCounter = 0;
  LiteListPool<BaseLinkTableEntry*> relocationPool;
  LiteList<BaseLinkTableEntry*> relocations{&relocationPool};
  Lite_Map<std::uint16_t, std::uint64_t> labels{LABEL_BUCKETS};

  // The unreversed regions of the blocks generated since the last swap, oldest first.
  LiteListPool<UnreversedRegion> regionPool;
  LiteList<UnreversedRegion> unreversedRegions{&regionPool};

  // --- Calls from translated code.
  // The whole sequence of one call: a frame, the preserved r3-r13 of `preserved`, the
  // argument moves of `parameters` (which it empties), the call through a descriptor's
  // entry word (isDescriptor) or to a code address, and the result from r3 into
  // resultRegister when hasResult. In little-endian run the call runs big-endian, switched
  // around it. A descriptor whose TOC is not the translator's is an internal error.
  void call(TargetAddress target, bool isDescriptor, ParameterList& parameters, const PPCRegisterSet& preserved,
            bool hasResult, TRegID resultRegister);
  // The system call that switches the thread's byte order (mode 0 big-endian, 1 little).
  void plantEndianSwitch(std::uint64_t mode);
  // Reads back into r the doubleword at offset(r1) that little-endian code stored, once the
  // thread runs big-endian: its two words byte-reversed and joined, high word first.
  void plantReloadSwappedDoubleword(TRegID r, std::int32_t offset);
  // The bracket of a node's call into a run-time routine: a frame of its own keeps every
  // register the allocator may hold across the call (r0, r3-r13, r20, CTR, XER, LR); in
  // little-endian run the call runs big-endian, in an unreversed region. Between the two
  // r1 is the frame; arguments and results travel through the thread context.
  void plantSaveForCall();
  void plantRestoreAfterCall();
  void plantCallToRegister(TRegID r);
  // The tail jump into the code of the block whose BasicBlock is in r3.
  void plantJumpToBlockCode();
  // beq to label (cr0's EQ bit), its displacement filled in at link time.
  void plantBranchIfEqual(std::uint16_t label);

  // --- Floating-point status. The host rounding mode (FPSCR RN) from the rounding control
  // of the x87 control word or of MXCSR in s; d takes s's value (d must not be s). RC 00,
  // 01, 10, 11 become RN 00, 11, 10, 01; no other FPSCR bit changes; cr0 changes.
  void plantX87RoundingModeChange(TRegID d, TRegID s);
  void plantSseRoundingModeChange(TRegID d, TRegID s);
  // The compare of the doubles in a and b into d: the x87 condition code (0 greater, 1 less,
  // 4 equal, 7 unordered) or the EFLAGS image (0, 0x01, 0x40, 0x45); cr0 changes.
  void plantX87CompareCode(TRegID d, TRegID a, TRegID b);
  void plantFloatCompareToEflags(TRegID d, TRegID a, TRegID b);
  // d = a rounded to an integral double in the current FPSCR rounding mode through a
  // conversion to a 64-bit integer and back, with t as scratch: zeros, infinities, NaNs and
  // magnitudes of 2^63 and more are their own result, and a negative value that rounds to
  // zero gives -0. Changes cr1, cr5, cr6, cr7 and clears VXSOFT, VXSQRT and VXCVI.
  void plantRoundToIntegerByConversion(TRegID d, TRegID a, TRegID t);

  // --- Call-outs, the pending call and block jumps. Each call-out passes the thread
  // context (r4) as the routine's first argument; store and reload move the pinned subject
  // registers to and from the register file.
  void plantCallWithTwoImmediates(TargetAddress target, std::uint64_t a, std::uint64_t b);
  void plantCallWithRegisterAndImmediate(TargetAddress target, TRegID reg, std::uint64_t a);
  void plantCallWithImmediate(TargetAddress target, std::uint64_t a, bool store);
  void plantCallWithImmediateAndReload(TargetAddress target, std::uint64_t a);
  // Arms the per-block call, planted by the first exit that flushes it.
  void setPendingCall(TargetAddress target) {
    pendingCallTarget = target;
    pendingCall = true;
  }
  // The pending call (store, call, reload) when it is armed; disarms it.
  void flushPendingCall(const PPCRegisterSet& keep);
  // The same keeping reg too (nothing added for -1).
  void flushPendingCallKeeping(TRegID reg);
  // The call of the last pending target, armed or not; disarms it.
  void plantPendingCall(const PPCRegisterSet& keep);
  // Leaves for block (or, when null, for the block already in r3); an exit to a block can
  // be linked to the block's code later (BlockLinks).
  void plantJumpToBlock(const BasicBlock* block);
  // With the block to go to in r3: back to the run glue (which returns the block to the run
  // loop) when the thread has an interrupt pending. There the subject's state is exact and
  // the interrupt is served; a host signal that finds translated code running only marks
  // it pending.
  void plantReturnIfInterruptPending();
  // Leaves for block; when it is an exit border guard that is linked, for its entry
  // guard's target block in the entry guard's partition (unless exceptions are precise).
  void plantLinkedJumpToBlock(const BasicBlock* block, bool exitGuard);

  // --- Exits to computed targets, through the exit's branch-target table (an address).
  // Leaves through the out-of-line probe of the run glue with the address register's
  // zero-extended value.
  void plantJumpToExitLookup(TRegID address, TargetAddress table);
  // Probes the four ways of the address's set inline and enters a cached block straight
  // away; a miss, or the address 0xFFFFFFFF that empty entries would match, calls the
  // run-time lookup, which leaves the block in r3 (the caller then jumps to it), or in
  // little-endian run leaves through the glue's miss path.
  void plantIndirectExitLookup(TRegID address, TargetAddress table);

  // --- Full-state save. Every register in the layout of a signal context's machine
  // context, a siginfo of signo, errorNumber and code, and a call of the receiver that
  // raises the signal; the receivers never return into the block, and a trap follows.
  // The fault-point form records the point with observer (the receiver maps it back).
  void plantSaveAllAndCall(GenerationObserver* observer, std::uint32_t signo, std::uint32_t errorNumber,
                           std::uint32_t code);
  // The stored-state form: the subject state {tag, eip} travels in the frame.
  void plantSaveAllAndCallWithValue(std::uint64_t tag, std::uint32_t eip, std::uint32_t signo,
                                    std::uint32_t errorNumber, std::uint32_t code);

  // --- Floating-point values in subject byte order. Writes floating-point register value
  // to subject memory at base + index (index 0: base alone) through the stack: a double
  // (node of data kind 4) as two byte-reversed words, a single as one; each subject word
  // is recorded with observer first.
  void plantStoreFloatReversed(GenerationObserver* observer, const AbstractOperation* node, TRegID base, TRegID index,
                               TRegID value);

  // --- Spill, fill and copy between host registers and register-file slots (aRegister
  // words from r4); sizes in bits.
  void K_spillConstant(std::uint32_t value, std::uint32_t aRegister, std::uint16_t sizeInBits);
  void K_spillGeneric(TRegID source, std::uint32_t aRegister, std::uint16_t sizeInBits);
  void K_fillGeneric(TRegID destination, std::uint32_t aRegister, std::uint16_t sizeInBits);
  // Emits even when the two are equal.
  void K_copyReg(TRegID destination, TRegID source);

  // --- The frame of a block.
  // Opens the block: its start, the execution-counter decrement of group blocks and the
  // self-check prologue of self-checking translations.
  void beginBlock(const BlockFrameRequest& request);
  // lwz/addic./stw of the counter of the block in r3, and beqlr when returnWhenZero.
  void plantExecutionCounterDecrement(bool returnWhenZero);
  // The self-check of a self-checking translation; recordLabel gives the record's address.
  void plantBlockPrologue(const BlockFrameRequest& request, std::uint16_t recordLabel);
  // The revision-number form of the group-block self-check, which this back end lacks.
  void K_plantRevisionNumberCheck();
  // Links the block and returns its code size in bytes (far stubs included), also when
  // the buffer overflowed.
  std::int32_t endBlock(GenerationStatus* record);

  ParameterList parameters{this};
  // The subject address of the block being generated. A direct exit to a block at or
  // below it may close a loop, so it checks for a pending interrupt; every loop of
  // translated code has such an exit or a computed one, which checks too.
  std::uint32_t blockSubjectAddress = 0;
  bool pendingCall = false;
  TargetAddress pendingCallTarget = 0;
  TargetAddress blockStart = 0;

  static constexpr std::uint32_t LABEL_BUCKETS = 73;

 private:
  void plantFarStub(TargetAddress target);
  void recordLinkFailure(GenerationStatus* record);
};

// The byte displacement from r4 (the thread context) of a subject register's word, and
// that base register.
constexpr std::int16_t getSubjectRegisterOffset(RegisterID id) { return static_cast<std::int16_t>(4 * id); }
constexpr TRegID getSubjectRegisterBase() { return R4; }

// The word the generation controller writes after each block's code; it reads the same
// in both byte orders.
constexpr std::uint32_t END_OF_CODE_MARKER = 0xFCFFFFFCu;

// The five words of the full form of loading value into general register r: lis, ori,
// rldicr (shift left by 32), oris, ori.
constexpr std::uint32_t FULL_IMMEDIATE_WORDS = 5;
void fullImmediateWords(TRegID r, std::uint64_t value, std::uint32_t* words);

// Makes new code at [start, start + length) visible to instruction fetch: the data cache
// written back and the instruction cache invalidated, line by line.
void flushInstructionCache(TargetAddress start, std::uint64_t length);

// Copy of BE_FLOATING_POINT_GENERATOR made when the back end is constructed.
extern std::int32_t backEndFloatingPointGenerator;

// The process's back end; null until start-up creates it.
extern BackEnd* theBackEnd;

// Where the glue keeps the subject register a pinned host register holds while translated
// code is not running: its byte offset from the thread context, or for vectors from the
// context's XMM area; -1 for a host register that is not pinned.
int getContextOffsetForTargetRegister(int hostRegister);
