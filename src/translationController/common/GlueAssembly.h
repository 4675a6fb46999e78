/* Assembler macros shared by the run glue, the exec stubs and their tests: moving the
   pinned subject registers between the host registers and the register file, and the
   function descriptors of the entries that C++ calls (the byte-order switch is the host
   layer's, HostCpu.h). Register numbers are those of RunGlue.h and of the pinned-register
   table; the offsets and the pinned runs come from the generated GlueOffsets.h. */
#pragma once
/* clang-format off */

#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tlinux/HostCpu.h"

/* Moves one run of pinned registers, PINNED_RUN_LENGTH host registers from number \first
   on, to or from memory at \base + \offset, \stride bytes apart, with the instruction
   \move; \indexed uses its indexed form (vectors) with \s2 as the index. */
.macro MOVE_PINNED_RUN first, offset, stride, base, s2, move, indexed=0
	.set	.Lpinned\@, 0
	.rept	PINNED_RUN_LENGTH
	.if \indexed
	li	\s2, \offset + \stride * .Lpinned\@
	\move	\first + .Lpinned\@, \base, \s2
	.else
	\move	\first + .Lpinned\@, \offset + \stride * .Lpinned\@(\base)
	.endif
	.set	.Lpinned\@, .Lpinned\@ + 1
	.endr
.endm

/* Moves the pinned registers (PinnedRegisters.h) between the host registers and the
   register file of the context in \ctx with the instructions given for words, doubles and
   vectors: the general and x87 runs; when the context's sse_enabled word is non-zero also
   the XMM halves and vectors (the latter in the area xmmArea points at). \s1 and \s2 are
   scratch registers; cr0 is changed. */
.macro MOVE_PINNED ctx, s1, s2, word, double, vector
	MOVE_PINNED_RUN PINNED_GENERAL_FIRST, PINNED_GENERAL_OFFSET, PINNED_GENERAL_STRIDE, \ctx, \s2, \word
	MOVE_PINNED_RUN PINNED_X87_FIRST, PINNED_X87_OFFSET, PINNED_X87_STRIDE, \ctx, \s2, \double
	lwz	\s1, CONTEXT_SSE_ENABLED(\ctx)
	cmpwi	%cr0, \s1, 0
	beq	%cr0, .Lno_sse\@
	MOVE_PINNED_RUN PINNED_XMM_HALVES_FIRST, PINNED_XMM_HALVES_OFFSET, PINNED_XMM_HALVES_STRIDE, \ctx, \s2, \double
	ld	\s1, CONTEXT_XMM_AREA(\ctx)
	MOVE_PINNED_RUN PINNED_VECTORS_FIRST, PINNED_VECTORS_OFFSET, PINNED_VECTORS_STRIDE, \s1, \s2, \vector, 1
.Lno_sse\@:
.endm

/* Stores the pinned registers into the register file. */
.macro STORE_PINNED ctx, s1, s2
	MOVE_PINNED \ctx, \s1, \s2, stw, stfd, stvx
.endm

/* The reverse of STORE_PINNED, reading sse_enabled anew. */
.macro LOAD_PINNED ctx, s1, s2
	MOVE_PINNED \ctx, \s1, \s2, lwz, lfd, lvx
.endm

/* Records [start, end) as code that runs with the thread in little-endian order. Such code
   is assembled in big-endian order like the rest; swapGlueToLittleEndian reverses its
   words at start-up. */
.macro LITTLE_ENDIAN_REGION start, end
	.pushsection vexa_little_endian_code, "aw"
	.balign	8
	.quad	\start, \end
	.popsection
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
        /* clang-format on */
