/* Hand-written stand-ins for translated blocks and callers, for the glue tests. Each
   fake block is entered like translated code: r3 = the block, r4 = the context, LR =
   the return into the glue. */

#include "translationController/common/ExecStubMacro.h"

	.machine power7

/* \reg := the address of \sym (TOC-relative). */
.macro ADDRESS reg, sym
	addis	\reg, %r2, \sym@toc@ha
	addi	\reg, \reg, \sym@toc@l
.endm

/* PinnedImage: r24-r31 at 0, f24-f31 at 64, f16-f23 at 128, v24-v31 at 192. */
.macro SAVE_IMAGE base, s
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	std	%r\n, 8 * (\n - 24)(\base)
	stfd	%f\n, 64 + 8 * (\n - 24)(\base)
	li	\s, 192 + 16 * (\n - 24)
	stvx	%v\n, \base, \s
	.endr
	.irp	n, 16, 17, 18, 19, 20, 21, 22, 23
	stfd	%f\n, 128 + 8 * (\n - 16)(\base)
	.endr
.endm
.macro LOAD_IMAGE base, s
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	ld	%r\n, 8 * (\n - 24)(\base)
	lfd	%f\n, 64 + 8 * (\n - 24)(\base)
	li	\s, 192 + 16 * (\n - 24)
	lvx	%v\n, \base, \s
	.endr
	.irp	n, 16, 17, 18, 19, 20, 21, 22, 23
	lfd	%f\n, 128 + 8 * (\n - 16)(\base)
	.endr
.endm

/* HarnessImage: r14-r31 at 0, f14-f31 at 144, CR at 288, the caller's r1 at 296,
   v20-v31 at 304. */
.macro SAVE_CALLEE_SAVED base, s
	.irp	n, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	std	%r\n, 8 * (\n - 14)(\base)
	stfd	%f\n, 144 + 8 * (\n - 14)(\base)
	.endr
	mfcr	\s
	std	\s, 288(\base)
	.irp	n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	li	\s, 304 + 16 * (\n - 20)
	stvx	%v\n, \base, \s
	.endr
.endm
.macro LOAD_CALLEE_SAVED base, s
	.irp	n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	li	\s, 304 + 16 * (\n - 20)
	lvx	%v\n, \base, \s
	.endr
	ld	\s, 288(\base)
	mtcrf	0xff, \s
	.irp	n, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	ld	%r\n, 8 * (\n - 14)(\base)
	lfd	%f\n, 144 + 8 * (\n - 14)(\base)
	.endr
.endm

	.section ".text"

/* Records what it finds at entry, then loads pinnedToLoad. */
	.globl	fakeRoundTripBlock
	.align	4
fakeRoundTripBlock:
	ADDRESS	%r11, pinnedAtEntry
	SAVE_IMAGE %r11, %r12
	ADDRESS	%r11, pinnedToLoad
	LOAD_IMAGE %r11, %r12
	blr

/* Loads pinnedToLoad and turns sse_enabled on. */
	.globl	fakeEnableSseBlock
	.align	4
fakeEnableSseBlock:
	ADDRESS	%r11, pinnedToLoad
	LOAD_IMAGE %r11, %r12
	li	%r12, 1
	stw	%r12, CONTEXT_SSE_ENABLED(%r4)
	blr

/* Overwrites every callee-saved register the glue promises to keep. */
	.globl	fakeClobberBlock
	.align	4
fakeClobberBlock:
	ADDRESS	%r11, clobberValue
	.irp	n, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	li	%r\n, -\n
	lfd	%f\n, 0(%r11)
	.endr
	.irp	n, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vspltisw %v\n, -1
	.endr
	li	%r12, -1
	mtcrf	0xff, %r12
	blr

/* InspectRecord: r1, r2, r13, r3, r4, the back chain at r1, the context's EAX word,
   and a count of entries. */
	.globl	fakeInspectBlock
	.align	4
fakeInspectBlock:
	ADDRESS	%r11, inspectRecord
	std	%r1, 0(%r11)
	std	%r2, 8(%r11)
	std	%r13, 16(%r11)
	std	%r3, 24(%r11)
	std	%r4, 32(%r11)
	ld	%r12, 0(%r1)
	std	%r12, 40(%r11)
	lwz	%r12, CONTEXT_EAX(%r4)
	std	%r12, 48(%r11)
	ld	%r12, 56(%r11)
	addi	%r12, %r12, 1
	std	%r12, 56(%r11)
	blr

/* Continues in the block chainTarget names, through its code pointer. */
	.globl	fakeChainBlock
	.align	4
fakeChainBlock:
	ADDRESS	%r11, chainTarget
	ld	%r3, 0(%r11)
	ld	%r12, BLOCK_TARGET_CODE(%r3)
	mtctr	%r12
	bctr

	.globl	fakeReturnSelfBlock
	.align	4
fakeReturnSelfBlock:
	blr

/* The counter sequence of translated blocks: an exhausted block returns itself to the
   loop; otherwise this one returns chainTarget. */
	.globl	fakeCountingBlock
	.align	4
fakeCountingBlock:
	lwz	%r12, BLOCK_EXECUTION_COUNTER(%r3)
	addic.	%r12, %r12, -1
	stw	%r12, BLOCK_EXECUTION_COUNTER(%r3)
	beqlr
	ADDRESS	%r11, chainTarget
	ld	%r3, 0(%r11)
	blr

/* Calls testStub and records r3, r4 and the pinned registers it comes back with
   (StubRecord: LR, r3, r4, r24-r31, f24). */
	.globl	fakeCallStubBlock
	.align	4
fakeCallStubBlock:
	mflr	%r0
	ADDRESS	%r11, stubRecord
	std	%r0, 0(%r11)
	li	%r14, 0
	bl	testStub
	ADDRESS	%r11, stubRecord
	std	%r3, 8(%r11)
	std	%r4, 16(%r11)
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	std	%r\n, 24 + 8 * (\n - 24)(%r11)
	.endr
	stfd	%f24, 88(%r11)
	ld	%r0, 0(%r11)
	mtlr	%r0
	blr

/* A computed exit: r24 := lookupArguments.newEax (not stored), then the lookup glue with
   the target and the table of lookupArguments. */
	.globl	fakeIndirectExitBlock
	.align	4
fakeIndirectExitBlock:
	mr	%r14, %r4
	ADDRESS	%r11, lookupArguments
	ld	%r24, 16(%r11)
	ld	%r4, 0(%r11)
	ld	%r5, 8(%r11)
	b	lookupIndirectExit

/* The stub macro around a test core. */
	EXEC_STUB testStub, testStubCore

/* runGlueHarness(block, context, const HarnessImage* in, HarnessImage* out): sets the
   callee-saved registers from in, calls runGlue, stores them into out (with the r1 it
   called from) and returns runGlue's result, keeping its own caller's registers. */
#define HARNESS_FRAME 640
#define HARNESS_OWN 112
#define HARNESS_OUT 608
	.globl	runGlueHarness
	.section ".opd", "aw"
	.align	3
runGlueHarness:
	.quad	.L.runGlueHarness, .TOC.@tocbase, 0
	.previous
	.type	runGlueHarness, @function
	.align	4
.L.runGlueHarness:
	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -HARNESS_FRAME(%r1)
	addi	%r11, %r1, HARNESS_OWN
	SAVE_CALLEE_SAVED %r11, %r12
	std	%r6, HARNESS_OUT(%r1)
	std	%r1, 296(%r6)
	LOAD_CALLEE_SAVED %r5, %r12
	bl	runGlue
	nop
	ld	%r6, HARNESS_OUT(%r1)
	SAVE_CALLEE_SAVED %r6, %r12
	addi	%r11, %r1, HARNESS_OWN
	LOAD_CALLEE_SAVED %r11, %r12
	addi	%r1, %r1, HARNESS_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	blr
	.size	runGlueHarness, . - .L.runGlueHarness

	.section ".data"
	.align	4
	.globl	pinnedAtEntry, pinnedToLoad, inspectRecord, chainTarget, stubRecord, lookupArguments, clobberValue
pinnedAtEntry:	.space	320
pinnedToLoad:	.space	320
inspectRecord:	.space	64
chainTarget:	.space	8
stubRecord:	.space	96
lookupArguments:	.space	24
clobberValue:	.quad	0x7ff4dead0badf00d

	.section .note.GNU-stack, "", @progbits
