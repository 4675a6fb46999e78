/* The little-endian fragments of every exec stub, assembled at build time with the
   little-endian assembler into three raw files that ExecStubMacro.h includes: the
   stub's entry word, the head that runs before the switch to big-endian order and the
   tail that runs after the switch back. FRAGMENT selects the fragment. */

#include "translationController/common/GlueAssembly.h"
#include "translationController/common/ExecStubFrame.h"

	.machine power7
	.section ".text"

#if FRAGMENT == 1
/* Read little-endian: a branch to the head, 32 bytes on. Read big-endian the same bytes
   are subfic r0,r0,72. */
	b	. + 32
#elif FRAGMENT == 2
	mflr	%r0
	std	%r0, 16(%r1)
	STORE_PINNED %r4, %r5, %r6
	stdu	%r1, -EXEC_STUB_FRAME(%r1)
	SWITCH_ENDIAN PR_ENDIAN_BIG
#elif FRAGMENT == 3
	AFTER_SWITCH
	LOAD_PINNED %r4, %r5, %r6
	addi	%r1, %r1, EXEC_STUB_FRAME
	ld	%r0, 16(%r1)
	mtlr	%r0
	blr
#else
#error "FRAGMENT must be 1, 2 or 3"
#endif
