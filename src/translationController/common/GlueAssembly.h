/* Assembler macros shared by the run glue, the exec stubs and their tests: moving the
   pinned subject registers between the host registers and the register file, and the
   function descriptors of the entries that C++ calls (the byte-order switch is the host
   layer's, HostCpu.h). Register numbers and offsets are those of RunGlue.h; the offsets
   come from the generated GlueOffsets.h. */
#pragma once
/* clang-format off */

#include "translationController/GlueOffsets.h"
#include "utilities/Tlinux/HostCpu.h"

/* Moves the pinned registers between the host registers and the register file of the
   context in \ctx with the instructions given for words, doubles and vectors: r24-r31
   and f24-f31; when the context's sse_enabled word is non-zero also f16-f23 and v24-v31
   (the latter in the area xmmArea points at). \s1 and \s2 are scratch registers; cr0 is
   changed. */
.macro MOVE_PINNED ctx, s1, s2, word, double, vector
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	\word	%r\n, CONTEXT_EAX + 4 * (\n - 24)(\ctx)
	.endr
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	\double	%f\n, CONTEXT_FP0 + 8 * (\n - 24)(\ctx)
	.endr
	lwz	\s1, CONTEXT_SSE_ENABLED(\ctx)
	cmpwi	%cr0, \s1, 0
	beq	%cr0, .Lno_sse\@
	.irp	n, 16, 17, 18, 19, 20, 21, 22, 23
	\double	%f\n, CONTEXT_XMM0_FP_L + 16 * (\n - 16)(\ctx)
	.endr
	ld	\s1, CONTEXT_XMM_AREA(\ctx)
	addi	\s1, \s1, XMM_AREA_XMM0
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	li	\s2, 16 * (\n - 24)
	\vector	%v\n, \s1, \s2
	.endr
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
