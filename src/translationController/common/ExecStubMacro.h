/* The exec stub, one macro for every stub: EXEC_STUB name, core makes a stub that can be
   entered from translated code in either byte order, stores the pinned registers, calls
   core (block in r3, context in r4, returning the next block in r3) with the context
   kept in r14, reloads the pinned registers and returns r3 with r4 = the context.

   Layout: the entry word (little-endian: branch to the head at 32; big-endian: the
   harmless subfic r0,r0,72, so r0 and XER[CA] must be dead at every jump into a stub),
   a branch to the big-endian entry, padding, then the little-endian head, the
   big-endian middle around the core call, the little-endian tail and the big-endian
   entry. The little-endian fragments are stored in little-endian order. */
#pragma once

#include "translationController/common/ExecStubFrame.h"
#include "translationController/common/GlueAssembly.h"
#include "translationController/ExecStubLittleEndianFragments.h"

.macro EXEC_STUB name, core
	CODE_ENTRY \name
	.incbin	EXEC_STUB_ENTRY_WORD
	b	.L.\name\().bigEndianEntry
	.rept	6
	trap
	.endr
	.incbin	EXEC_STUB_LITTLE_ENDIAN_HEAD
	AFTER_SWITCH
	mr	%r14, %r4
	bl	\core
	nop
	mr	%r4, %r14
	SWITCH_ENDIAN PR_ENDIAN_LITTLE
	.incbin	EXEC_STUB_LITTLE_ENDIAN_TAIL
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
