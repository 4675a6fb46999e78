#pragma once

#include <cstdint>

class BasicBlock;
class ThreadContext;

// The hand-written glue between the run loop and translated code.
//
// Register convention between the glue, the exec stubs and translated code. The byte
// offsets are those of the generated "translationDataManager/glueLayout/GlueOffsets.h"; the
// pinned registers (r24-r31, f16-f31, v24-v31 below) are those of the one pinned-register
// table, translationDataManager/glueLayout/PinnedRegisters.h, from which the glue, the back
// end and the start-up all take them.
//
// | register        | holds                                                               |
// |-----------------|---------------------------------------------------------------------|
// | r1              | stack; translated code pushes no frame                              |
// | r2              | the translator's TOC; never written by the glue, the stubs or       |
// |                 | translated code                                                     |
// | r3              | the BasicBlock* at every entry through a code pointer; the next     |
// |                 | block on return                                                     |
// | r4              | the ThreadContext* at every such entry and throughout translated    |
// |                 | code                                                                |
// | r4, r5, r14 at  | zero-extended target, branch-target table, context (translated code |
// | entry to        | sets r14 before it branches there)                                  |
// | lookupIndirect- |                                                                     |
// | Exit(LittleEnd- |                                                                     |
// | ian)            |                                                                     |
// | r14 in a stub   | the context, kept across the core call; then r4 := r14              |
// | r13             | thread pointer; never touched                                       |
// | r15-r17         | little-endian paths only: r3, r4 and r12 parked around the prctl sc |
// | r24-r31         | EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI: ids 0-7, context bytes 0-31 |
// | f24-f31         | fp0-fp7 as doubles: ids 232 + 2n, bytes 928 + 8n                    |
// | f16-f23         | xmm0_fp_l-xmm7_fp_l: ids 184 + 4n, bytes 736 + 16n; only while      |
// |                 | sse_enabled (id 98, byte 392) is non-zero, read again before the    |
// |                 | stores                                                              |
// | v24-v31         | xmm0-xmm7: ids 152 + 4n from xmmArea (bytes 608 + 16n, 16-byte      |
// |                 | aligned); same condition                                            |
// | LR              | at block entry, the return into the glue (or the trampoline's       |
// |                 | caller): blocks are entered with bctr, so beqlr after the counter   |
// |                 | decrement returns to the loop                                       |
//
// The glue saves and restores r14-r31, f14-f31, v20-v31 and the condition register
// around translated code, which may use them freely. VRSAVE keeps the all-ones value
// enableVectorRegisterSaving gave it. Every frame is made with stdu, 16-byte aligned,
// with LR saved at 16 in the caller's frame; nothing is kept below r1.
//
// Only runGlue and runGlueLittleEndian are C++ functions (with descriptors); the
// trampolines and lookups below are raw code addresses that translated code branches to.

// Enters translated code in big-endian run: loads the pinned registers, calls the
// block's code with r3 = block and r4 = context, stores them back and returns the block
// the code returned.
extern "C" BasicBlock* runGlue(BasicBlock* block, ThreadContext* context);
// The same in little-endian run: the middle runs with the thread in little-endian data
// order, switched around it with prctl.
extern "C" BasicBlock* runGlueLittleEndian(BasicBlock* block, ThreadContext* context);

extern "C" {
// The code of every untranslated block: runs execCountBlock and continues in the block
// it returns. The little-endian twin runs in little-endian order.
extern const unsigned int countTrampoline[];
extern const unsigned int countTrampolineLittleEndian[];
// The out-of-line probe of a computed exit's branch-target table; a miss goes to
// resolveIndirectExit. Target 0xFFFFFFFF always misses.
extern const unsigned int lookupIndirectExit[];
extern const unsigned int lookupIndirectExitLittleEndian[];
// Little-endian run only, entered with the context in r3: the overflow entries, then
// the ways of the thread's partition, then resolveIndirectExit.
extern const unsigned int lookupIndirectExitInPartitionLittleEndian[];
// The partition entries, the code of exit border-guard blocks (r3 = the guard, r4 = the
// context): a linked guard makes the entry guard's partition the thread's current one and
// continues in the entry guard's target block; an unlinked one continues in
// execPartitionSwitch with the same registers. The synchronising entry first makes the
// current partition all ones, and puts a full barrier on both sides of the switch. The
// little-endian twins run in little-endian order and copy the host-order partition word
// unchanged.
extern const unsigned int enterPartition[];
extern const unsigned int enterPartitionSynchronised[];
extern const unsigned int enterPartitionLittleEndian[];
extern const unsigned int enterPartitionSynchronisedLittleEndian[];
}

// Labels of the glue's code: all of it, each run glue's own code, and the stretch of it in
// which the pinned registers hold the subject's registers.
extern "C" {
extern const unsigned int glueCodeStart[], glueCodeEnd[];
extern const unsigned int runGlueCode[], runGlueCodeEnd[], runGlueSubjectRegistersLoaded[],
    runGlueSubjectRegistersStored[];
extern const unsigned int runGlueLittleEndianCode[], runGlueLittleEndianCodeEnd[],
    runGlueLittleEndianSubjectRegistersLoaded[], runGlueLittleEndianSubjectRegistersStored[];
}

// Whether a host code address lies in the glue (its trampolines, lookups, partition entries
// and run glues).
bool isGlueCode(std::uint64_t address);
// Whether the pinned registers hold the subject's registers at a host code address of the
// glue or of translated code: everywhere but in a run glue before it has loaded them or
// after it has stored them back.
bool pinnedRegistersHoldSubjectAt(std::uint64_t address);

// Makes the border guards' partition-entry words the big-endian entries (as the translator
// starts) or the little-endian ones (when the run is configured little-endian).
void selectBigEndianPartitionEntries();
void selectLittleEndianPartitionEntries();

// A region of glue or exec-stub code that executes with the thread in little-endian
// order: assembled in big-endian order like all the rest (LITTLE_ENDIAN_REGION in
// GlueAssembly.h records it in the section vexa_little_endian_code), made little-endian
// by swapGlueToLittleEndian.
struct GlueRegion {
  const unsigned int* start;
  const unsigned int* end;
};
extern "C" const GlueRegion __start_vexa_little_endian_code[] __attribute__((weak));
extern "C" const GlueRegion __stop_vexa_little_endian_code[] __attribute__((weak));
// The regions of every piece of glue and every exec stub linked into the program.
inline const GlueRegion* littleEndianRegionsBegin() { return __start_vexa_little_endian_code; }
inline const GlueRegion* littleEndianRegionsEnd() { return __stop_vexa_little_endian_code; }

// Byte-reverses every word of each little-endian region, in place; once, at start-up,
// before any code runs in little-endian order.
void swapGlueToLittleEndian();
// With BE_TARSEL_VMX on, sets VRSAVE to all ones so that the kernel keeps every vector
// register of the thread.
void enableVectorRegisterSaving();
