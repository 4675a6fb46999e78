/* The exec stub, one macro for every stub: EXEC_STUB name, core makes a stub that can be
   entered from translated code in either byte order, stores the pinned registers, calls
   core (block in r3, context in r4, returning the next block in r3) with the context
   kept in r14, reloads the pinned registers and returns r3 with r4 = the context.

   Layout: the entry word, a branch to the big-endian entry, padding, then the
   little-endian head, the big-endian middle around the core call, the little-endian
   tail and the big-endian entry. The head and the tail are little-endian regions: they
   are assembled here in big-endian order like the rest and made little-endian at
   start-up (swapGlueToLittleEndian). */
#pragma once
/* clang-format off */

#include "translationController/common/ExecStubFrame.h"
#include "translationController/common/GlueAssembly.h"

.macro EXEC_STUB name, core
	CODE_ENTRY \name
	/* Read big-endian this is a harmless subfic (so r0 and XER[CA] must be dead at every
	   jump into a stub); read little-endian the same bytes are a branch to the head,
	   32 bytes on. */
	subfic	%r0, %r0, 72
	b	.L.\name\().bigEndianEntry
	.rept	6
	trap
	.endr
.L.\name\().head:
	mflr	%r0
	std	%r0, 16(%r1)
	STORE_PINNED %r4, %r5, %r6
	stdu	%r1, -EXEC_STUB_FRAME(%r1)
	SWITCH_ENDIAN PR_ENDIAN_BIG
.L.\name\().headEnd:
	AFTER_SWITCH
	mr	%r14, %r4
	bl	\core
	nop
	mr	%r4, %r14
	SWITCH_ENDIAN PR_ENDIAN_LITTLE
.L.\name\().tail:
	AFTER_SWITCH
	LOAD_PINNED %r4, %r5, %r6
	addi	%r1, %r1, EXEC_STUB_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	blr
.L.\name\().tailEnd:
	LITTLE_ENDIAN_REGION .L.\name\().head, .L.\name\().headEnd
	LITTLE_ENDIAN_REGION .L.\name\().tail, .L.\name\().tailEnd
.L.\name\().bigEndianEntry:
	mflr	%r0
	std	%r0, 16(%r1)
	stdu	%r1, -EXEC_STUB_FRAME(%r1)
	STORE_PINNED %r4, %r5, %r6
	mr	%r14, %r4
	bl	\core
	nop
	mr	%r4, %r14
	LOAD_PINNED %r14, %r5, %r6
	addi	%r1, %r1, EXEC_STUB_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	blr
.endm
                  /* clang-format on */
