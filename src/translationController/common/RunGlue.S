/* The run glue, the count trampolines, the indirect-exit lookups and the partition
   entries; the register convention is in RunGlue.h. Code in the LITTLE_ENDIAN_REGIONs runs with the thread in
   little-endian order: it is assembled here in big-endian order and
   swapGlueToLittleEndian reverses its words at start-up. */

#include "translationController/common/GlueAssembly.h"

	.machine power7
	.section ".text"

/* The glue's code lies between these two labels. */
	.globl	glueCodeStart
glueCodeStart:

/* runGlue's frame: the minimal area, then r14-r31, f14-f31, the condition register,
   the context, and v20-v31 (16-byte aligned). */
#define GLUE_GPR_SAVE 112
#define GLUE_FPR_SAVE 256
#define GLUE_CR_SAVE 400
#define GLUE_CONTEXT 408
#define GLUE_VR_SAVE 416
#define GLUE_FRAME 608

/* A frame for a call out of a trampoline or a lookup: the minimal area only. */
#define CALL_FRAME 112

/* Branches to \label when the host has no vector unit (BE_TARSEL_VMX clear): there the
   vector registers are neither saved nor restored, their instructions being illegal. r11
   and cr0 are scratch. */
.macro SKIP_WITHOUT_ALTIVEC label
	addis	%r11, %r2, BE_TARSEL_VMX@toc@ha
	lbz	%r11, BE_TARSEL_VMX@toc@l(%r11)
	cmpwi	%cr0, %r11, 0
	beq	%cr0, \label
.endm

.macro SAVE_HOST_STATE
	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -GLUE_FRAME(%r1)
	.irp	n, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	std	%r\n, GLUE_GPR_SAVE + 8 * (\n - 14)(%r1)
	stfd	%f\n, GLUE_FPR_SAVE + 8 * (\n - 14)(%r1)
	.endr
	mfcr	%r0
	stw	%r0, GLUE_CR_SAVE(%r1)
	SKIP_WITHOUT_ALTIVEC 1f
	.irp	n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	li	%r0, GLUE_VR_SAVE + 16 * (\n - 20)
	stvx	%v\n, %r1, %r0
	.endr
1:
.endm

.macro RESTORE_HOST_STATE
	SKIP_WITHOUT_ALTIVEC 1f
	.irp	n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	li	%r0, GLUE_VR_SAVE + 16 * (\n - 20)
	lvx	%v\n, %r1, %r0
	.endr
1:
	lwz	%r0, GLUE_CR_SAVE(%r1)
	mtcrf	0xff, %r0
	.irp	n, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	ld	%r\n, GLUE_GPR_SAVE + 8 * (\n - 14)(%r1)
	lfd	%f\n, GLUE_FPR_SAVE + 8 * (\n - 14)(%r1)
	.endr
	addi	%r1, %r1, GLUE_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
.endm

/* Calls the code of the block in r3 (r4 = context) and keeps the context in the frame;
   the pinned registers are loaded before and stored after. From \loaded up to \stored the
   pinned registers hold the subject's registers. */
.macro CALL_BLOCK loaded, stored
	std	%r4, GLUE_CONTEXT(%r1)
	LOAD_PINNED %r4, %r5, %r6
	.globl	\loaded
\loaded:
	ld	%r11, BLOCK_TARGET_CODE(%r3)
	mtctr	%r11
	bctrl
	ld	%r4, GLUE_CONTEXT(%r1)
	STORE_PINNED %r4, %r5, %r6
	.globl	\stored
\stored:
.endm

/* Jumps to the code of the block in r3 with the context in r4. */
.macro ENTER_BLOCK
	ld	%r11, BLOCK_TARGET_CODE(%r3)
	mtctr	%r11
	bctr
.endm

/* With the block to go to in r3 and the context in r4: back to the run glue, which returns
   the block to the run loop, when the thread has an interrupt pending (LR is the return
   into the glue at every block exit). Computed exits check here. */
.macro RETURN_IF_INTERRUPT_PENDING
	lbz	%r0, CONTEXT_INTERRUPT_PENDING(%r4)
	cmpwi	%cr0, %r0, 0
	bnelr	%cr0
.endm

/* Probes way \way of the set at \set for the target in r4: on a match, r3 is the
   block and the code branches to \hit. r12 is scratch. */
.macro PROBE_ENTRY set, offset, hit
	ld	%r3, \offset(\set)
	lwz	%r12, BLOCK_SUBJECT_ADDRESS(%r3)
	cmplw	%cr0, %r12, %r4
	beq	%cr0, \hit
.endm

/* The steps of the shared replacement seed in r8 (seed := rotl(seed, seed & 31) + 47);
   r9 is scratch. */
.macro STEP_SEED
	rlwinm	%r9, %r8, 0, 27, 31
	rotlw	%r8, %r8, %r9
	addi	%r8, %r8, 47
.endm

/* A count trampoline's body: execCountBlock counts the block in r3 and interprets or
   translates it, answering the block to run in r3; the link register is kept round the
   call in a call frame; then that block is entered. */
.macro COUNT_THEN_ENTER
	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -CALL_FRAME(%r1)
	bl	execCountBlock
	addi	%r1, %r1, CALL_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	ENTER_BLOCK
.endm

/* ---------------------------------------------------------------- big-endian run */

CALLABLE_ENTRY runGlue
	.globl	runGlueCode
runGlueCode:
	SAVE_HOST_STATE
	CALL_BLOCK runGlueSubjectRegistersLoaded, runGlueSubjectRegistersStored
	RESTORE_HOST_STATE
	blr
	.globl	runGlueCodeEnd
runGlueCodeEnd:
END_CALLABLE_ENTRY runGlue

CODE_ENTRY countTrampoline
	COUNT_THEN_ENTER

CODE_ENTRY lookupIndirectExit
	cmpwi	%cr0, %r4, -1
	beq	%cr0, 2f
	rlwinm	%r11, %r4, 3, 25, 26		/* ((target >> 2) & 3) * 32 */
	add	%r11, %r11, %r5
	PROBE_ENTRY %r11, TABLE_ENTRIES + 0, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 8, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 16, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 24, 1f
2:	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -CALL_FRAME(%r1)
	STORE_PINNED %r14, %r11, %r12
	mr	%r3, %r14
	bl	resolveIndirectExit
	nop
	LOAD_PINNED %r14, %r11, %r12
	addi	%r1, %r1, CALL_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
1:	mr	%r4, %r14
	RETURN_IF_INTERRUPT_PENDING
	ENTER_BLOCK

/* The partition entries: r3 = the exit border guard, r4 = the context. The link and the
   target block are run byte order words, the entry guard's partition a host-order word that
   is copied, never read as an address. \sync chooses the synchronising entry. */
.macro PARTITION_ENTRY sync
	.if \sync
	li	%r11, -1
	std	%r11, CONTEXT_CURRENT_PARTITION(%r4)
	sync
	.endif
	ld	%r11, EXIT_GUARD_LINK(%r3)
	cmpdi	%cr0, %r11, 0
	bne	%cr0, 1f
	b	execPartitionSwitch
1:	ld	%r12, ENTRY_GUARD_PARTITION(%r11)
	std	%r12, CONTEXT_CURRENT_PARTITION(%r4)
	ld	%r3, ENTRY_GUARD_TARGET_BLOCK(%r11)
	.if \sync
	sync
	.endif
	ENTER_BLOCK
.endm

CODE_ENTRY enterPartition
	PARTITION_ENTRY 0

CODE_ENTRY enterPartitionSynchronised
	PARTITION_ENTRY 1

/* ------------------------------------------------------------- little-endian run */

CALLABLE_ENTRY runGlueLittleEndian
	.globl	runGlueLittleEndianCode
runGlueLittleEndianCode:
	SAVE_HOST_STATE
	SWITCH_ENDIAN PR_ENDIAN_LITTLE
.LrunGlueMiddle:
	AFTER_SWITCH
	CALL_BLOCK runGlueLittleEndianSubjectRegistersLoaded, runGlueLittleEndianSubjectRegistersStored
	SWITCH_ENDIAN PR_ENDIAN_BIG
.LrunGlueMiddleEnd:
	AFTER_SWITCH
	RESTORE_HOST_STATE
	blr
	.globl	runGlueLittleEndianCodeEnd
runGlueLittleEndianCodeEnd:
END_CALLABLE_ENTRY runGlueLittleEndian

	.align	4
	.globl	countTrampolineLittleEndian
countTrampolineLittleEndian:
	COUNT_THEN_ENTER
.LcountTrampolineLittleEndianEnd:

/* The overflow probe of the little-endian lookups: for a match in overflow entry i, a
   seed step picks way w of the set at r11, the way's block moves to entry i and the
   matched block into way w; then the code branches to \hit with r3 = the block. The
   seed is kept in big-endian order so that C++ reads the same value. */
.macro PROBE_OVERFLOW hit
	.irp	i, 0, 1, 2, 3
	ld	%r3, TABLE_OVERFLOW + 8 * \i(%r5)
	lwz	%r12, BLOCK_SUBJECT_ADDRESS(%r3)
	cmplw	%cr0, %r12, %r4
	li	%r7, TABLE_OVERFLOW + 8 * \i
	beq	%cr0, 3f
	.endr
	b	4f
3:	addis	%r10, %r2, replacementSeed@toc@ha
	addi	%r10, %r10, replacementSeed@toc@l
	lwbrx	%r8, 0, %r10
	STEP_SEED
	stwbrx	%r8, 0, %r10
	rlwinm	%r8, %r8, 3, 27, 28		/* (seed & 3) * 8 */
	add	%r8, %r8, %r11
	ld	%r9, 0(%r8)
	stdx	%r9, %r7, %r5
	std	%r3, 0(%r8)
	b	\hit
4:
.endm

/* The miss path of the little-endian lookups, in three steps: store the pinned
   registers and switch to big-endian order; call resolveIndirectExit (context in r14,
   target in r4, table in r18) and switch back; reload and enter the block. */
.macro MISS_TO_BIG_ENDIAN
	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -CALL_FRAME(%r1)
	STORE_PINNED %r14, %r11, %r12
	mr	%r18, %r5
	mr	%r3, %r14
	SWITCH_ENDIAN PR_ENDIAN_BIG
.endm
.macro RESOLVE_IN_BIG_ENDIAN
	AFTER_SWITCH
	mr	%r5, %r18
	bl	resolveIndirectExit
	nop
	mr	%r4, %r14
	SWITCH_ENDIAN PR_ENDIAN_LITTLE
.endm
.macro RELOAD_AND_ENTER
	AFTER_SWITCH
	LOAD_PINNED %r14, %r11, %r12
	addi	%r1, %r1, CALL_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	mr	%r4, %r14
	ENTER_BLOCK
.endm

	.align	4
	.globl	lookupIndirectExitLittleEndian
lookupIndirectExitLittleEndian:
	cmpwi	%cr0, %r4, -1
	beq	%cr0, 2f
	rlwinm	%r11, %r4, 3, 25, 26
	add	%r11, %r11, %r5
	PROBE_ENTRY %r11, TABLE_ENTRIES + 0, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 8, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 16, 1f
	PROBE_ENTRY %r11, TABLE_ENTRIES + 24, 1f
	PROBE_OVERFLOW 1f
2:	MISS_TO_BIG_ENDIAN
.LlookupLittleEndianFirstEnd:
	RESOLVE_IN_BIG_ENDIAN
.LlookupLittleEndianSecond:
	RELOAD_AND_ENTER
1:	mr	%r4, %r14
	RETURN_IF_INTERRUPT_PENDING
	ENTER_BLOCK
.LlookupLittleEndianSecondEnd:

/* Host-order words (the partition's ways, the tags) are read with byte-reversed loads,
   since the thread is in little-endian order here. */
	.align	4
	.globl	lookupIndirectExitInPartitionLittleEndian
lookupIndirectExitInPartitionLittleEndian:
	mr	%r14, %r3
	cmpwi	%cr0, %r4, -1
	beq	%cr0, 2f
	rlwinm	%r11, %r4, 3, 25, 26
	add	%r11, %r11, %r5
	PROBE_OVERFLOW 1f
	/* The ways of the partition's set: (target >> 2) & 8191. */
	li	%r6, CONTEXT_CURRENT_PARTITION
	ldbrx	%r6, %r6, %r14
	rlwinm	%r7, %r4, 3, 14, 26		/* ((target >> 2) & 8191) * 32 */
	add	%r6, %r6, %r7
	addi	%r6, %r6, PARTITION_TABLE
	li	%r9, TABLE_TAG
	ldbrx	%r9, %r9, %r5			/* the exit's wanted tag */
	.irp	w, 0, 1, 2, 3
	li	%r3, 8 * \w
	ldbrx	%r3, %r3, %r6
	lwz	%r12, BLOCK_SUBJECT_ADDRESS(%r3)
	cmplw	%cr0, %r12, %r4
	bne	%cr0, 5f
	li	%r7, BLOCK_TAG_MASK
	ldbrx	%r7, %r7, %r3
	li	%r8, BLOCK_COMPATIBILITY_TAG
	ldbrx	%r8, %r8, %r3
	or	%r8, %r8, %r7
	or	%r7, %r9, %r7
	cmpd	%cr0, %r7, %r8
	beq	%cr0, 6f
5:
	.endr
	b	2f
	/* Found in the partition: into the first way of the exit's set that holds the
	   sentinel (address 0xFFFFFFFF), or else into a way the seed picks, whose block
	   moves into the overflow entry of the same index. */
6:	.irp	w, 0, 1, 2, 3
	ld	%r7, 8 * \w(%r11)
	lwz	%r12, BLOCK_SUBJECT_ADDRESS(%r7)
	cmpwi	%cr0, %r12, -1
	li	%r8, 8 * \w
	beq	%cr0, 7f
	.endr
	addis	%r10, %r2, replacementSeed@toc@ha
	addi	%r10, %r10, replacementSeed@toc@l
	lwbrx	%r8, 0, %r10
	STEP_SEED
	stwbrx	%r8, 0, %r10
	rlwinm	%r8, %r8, 3, 27, 28
	ldx	%r7, %r8, %r11
	addi	%r9, %r8, TABLE_OVERFLOW
	stdx	%r7, %r9, %r5
7:	stdx	%r3, %r8, %r11
	b	1f
2:	MISS_TO_BIG_ENDIAN
.LlookupInPartitionFirstEnd:
	RESOLVE_IN_BIG_ENDIAN
.LlookupInPartitionSecond:
	RELOAD_AND_ENTER
1:	mr	%r4, %r14
	RETURN_IF_INTERRUPT_PENDING
	ENTER_BLOCK
.LlookupInPartitionSecondEnd:

	.align	4
	.globl	enterPartitionLittleEndian
enterPartitionLittleEndian:
	PARTITION_ENTRY 0
.LenterPartitionLittleEndianEnd:

	.align	4
	.globl	enterPartitionSynchronisedLittleEndian
enterPartitionSynchronisedLittleEndian:
	PARTITION_ENTRY 1
.LenterPartitionSynchronisedLittleEndianEnd:

	.globl	glueCodeEnd
glueCodeEnd:

/* The regions that run in little-endian order. */
	LITTLE_ENDIAN_REGION .LrunGlueMiddle, .LrunGlueMiddleEnd
	LITTLE_ENDIAN_REGION countTrampolineLittleEndian, .LcountTrampolineLittleEndianEnd
	LITTLE_ENDIAN_REGION lookupIndirectExitLittleEndian, .LlookupLittleEndianFirstEnd
	LITTLE_ENDIAN_REGION .LlookupLittleEndianSecond, .LlookupLittleEndianSecondEnd
	LITTLE_ENDIAN_REGION lookupIndirectExitInPartitionLittleEndian, .LlookupInPartitionFirstEnd
	LITTLE_ENDIAN_REGION .LlookupInPartitionSecond, .LlookupInPartitionSecondEnd
	LITTLE_ENDIAN_REGION enterPartitionLittleEndian, .LenterPartitionLittleEndianEnd
	LITTLE_ENDIAN_REGION enterPartitionSynchronisedLittleEndian, .LenterPartitionSynchronisedLittleEndianEnd

	.section .note.GNU-stack, "", @progbits
