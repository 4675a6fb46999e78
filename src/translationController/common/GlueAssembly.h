/* Assembler macros shared by the run glue, the exec stubs and their tests: moving the
   pinned subject registers between the host registers and the register file, and the
   function descriptors of the entries that C++ calls. Register numbers and offsets are
   those of RunGlue.h; the offsets come from the generated GlueOffsets.h. */
#pragma once

#include "translationController/GlueOffsets.h"

/* Stores r24-r31 and f24-f31 into the register file of the context in \ctx; when the
   context's sse_enabled word is non-zero also f16-f23 and v24-v31 (the latter into the
   area xmmArea points at). \s1 and \s2 are scratch registers; cr0 is changed. */
.macro STORE_PINNED ctx, s1, s2
	stw	%r24, CONTEXT_EAX + 0(\ctx)
	stw	%r25, CONTEXT_EAX + 4(\ctx)
	stw	%r26, CONTEXT_EAX + 8(\ctx)
	stw	%r27, CONTEXT_EAX + 12(\ctx)
	stw	%r28, CONTEXT_EAX + 16(\ctx)
	stw	%r29, CONTEXT_EAX + 20(\ctx)
	stw	%r30, CONTEXT_EAX + 24(\ctx)
	stw	%r31, CONTEXT_EAX + 28(\ctx)
	stfd	%f24, CONTEXT_FP0 + 0(\ctx)
	stfd	%f25, CONTEXT_FP0 + 8(\ctx)
	stfd	%f26, CONTEXT_FP0 + 16(\ctx)
	stfd	%f27, CONTEXT_FP0 + 24(\ctx)
	stfd	%f28, CONTEXT_FP0 + 32(\ctx)
	stfd	%f29, CONTEXT_FP0 + 40(\ctx)
	stfd	%f30, CONTEXT_FP0 + 48(\ctx)
	stfd	%f31, CONTEXT_FP0 + 56(\ctx)
	lwz	\s1, CONTEXT_SSE_ENABLED(\ctx)
	cmpwi	%cr0, \s1, 0
	beq	%cr0, .Lno_sse\@
	stfd	%f16, CONTEXT_XMM0_FP_L + 0(\ctx)
	stfd	%f17, CONTEXT_XMM0_FP_L + 16(\ctx)
	stfd	%f18, CONTEXT_XMM0_FP_L + 32(\ctx)
	stfd	%f19, CONTEXT_XMM0_FP_L + 48(\ctx)
	stfd	%f20, CONTEXT_XMM0_FP_L + 64(\ctx)
	stfd	%f21, CONTEXT_XMM0_FP_L + 80(\ctx)
	stfd	%f22, CONTEXT_XMM0_FP_L + 96(\ctx)
	stfd	%f23, CONTEXT_XMM0_FP_L + 112(\ctx)
	ld	\s1, CONTEXT_XMM_AREA(\ctx)
	addi	\s1, \s1, XMM_AREA_XMM0
	li	\s2, 0
	stvx	%v24, \s1, \s2
	li	\s2, 16
	stvx	%v25, \s1, \s2
	li	\s2, 32
	stvx	%v26, \s1, \s2
	li	\s2, 48
	stvx	%v27, \s1, \s2
	li	\s2, 64
	stvx	%v28, \s1, \s2
	li	\s2, 80
	stvx	%v29, \s1, \s2
	li	\s2, 96
	stvx	%v30, \s1, \s2
	li	\s2, 112
	stvx	%v31, \s1, \s2
.Lno_sse\@:
.endm

/* The reverse of STORE_PINNED: loads the pinned registers from the register file of the
   context in \ctx, reading sse_enabled anew. */
.macro LOAD_PINNED ctx, s1, s2
	lwz	%r24, CONTEXT_EAX + 0(\ctx)
	lwz	%r25, CONTEXT_EAX + 4(\ctx)
	lwz	%r26, CONTEXT_EAX + 8(\ctx)
	lwz	%r27, CONTEXT_EAX + 12(\ctx)
	lwz	%r28, CONTEXT_EAX + 16(\ctx)
	lwz	%r29, CONTEXT_EAX + 20(\ctx)
	lwz	%r30, CONTEXT_EAX + 24(\ctx)
	lwz	%r31, CONTEXT_EAX + 28(\ctx)
	lfd	%f24, CONTEXT_FP0 + 0(\ctx)
	lfd	%f25, CONTEXT_FP0 + 8(\ctx)
	lfd	%f26, CONTEXT_FP0 + 16(\ctx)
	lfd	%f27, CONTEXT_FP0 + 24(\ctx)
	lfd	%f28, CONTEXT_FP0 + 32(\ctx)
	lfd	%f29, CONTEXT_FP0 + 40(\ctx)
	lfd	%f30, CONTEXT_FP0 + 48(\ctx)
	lfd	%f31, CONTEXT_FP0 + 56(\ctx)
	lwz	\s1, CONTEXT_SSE_ENABLED(\ctx)
	cmpwi	%cr0, \s1, 0
	beq	%cr0, .Lno_sse\@
	lfd	%f16, CONTEXT_XMM0_FP_L + 0(\ctx)
	lfd	%f17, CONTEXT_XMM0_FP_L + 16(\ctx)
	lfd	%f18, CONTEXT_XMM0_FP_L + 32(\ctx)
	lfd	%f19, CONTEXT_XMM0_FP_L + 48(\ctx)
	lfd	%f20, CONTEXT_XMM0_FP_L + 64(\ctx)
	lfd	%f21, CONTEXT_XMM0_FP_L + 80(\ctx)
	lfd	%f22, CONTEXT_XMM0_FP_L + 96(\ctx)
	lfd	%f23, CONTEXT_XMM0_FP_L + 112(\ctx)
	ld	\s1, CONTEXT_XMM_AREA(\ctx)
	addi	\s1, \s1, XMM_AREA_XMM0
	li	\s2, 0
	lvx	%v24, \s1, \s2
	li	\s2, 16
	lvx	%v25, \s1, \s2
	li	\s2, 32
	lvx	%v26, \s1, \s2
	li	\s2, 48
	lvx	%v27, \s1, \s2
	li	\s2, 64
	lvx	%v28, \s1, \s2
	li	\s2, 80
	lvx	%v29, \s1, \s2
	li	\s2, 96
	lvx	%v30, \s1, \s2
	li	\s2, 112
	lvx	%v31, \s1, \s2
.Lno_sse\@:
.endm

/* Switches the whole thread's data order with prctl(PR_SET_ENDIAN, \order), issued as
   system call 171; r3, r4 and r12 live on in r15, r16 and r17 across the call. The
   result is not examined. */
#define PRCTL_SYSCALL 171
#define PR_SET_ENDIAN 20
#define PR_ENDIAN_BIG 0
#define PR_ENDIAN_LITTLE 1
.macro SWITCH_ENDIAN order
	mr	%r15, %r3
	mr	%r16, %r4
	mr	%r17, %r12
	li	%r0, PRCTL_SYSCALL
	li	%r3, PR_SET_ENDIAN
	li	%r4, \order
	sc
.endm
.macro AFTER_SWITCH
	mr	%r3, %r15
	mr	%r4, %r16
	mr	%r12, %r17
.endm

/* A global entry that C++ calls: its function descriptor in .opd and the code label
   .L.\name that follows. */
.macro CALLABLE_ENTRY name
	.globl	\name
	.section ".opd", "aw"
	.align	3
\name:
	.quad	.L.\name, .TOC.@tocbase, 0
	.previous
	.type	\name, @function
	.align	4
.L.\name:
.endm
.macro END_CALLABLE_ENTRY name
	.size	\name, . - .L.\name
.endm

/* A raw code address: translated code and blocks branch to it directly. */
.macro CODE_ENTRY name
	.globl	\name
	.align	4
\name:
.endm
