/* The words of the back end's calls, call-outs, spill and fill and block frame, as
   assembler text: each sequence lies between `golden NAME` and `end_golden NAME` (see
   GoldenSequences.h). */

	.machine power7
	.section ".rodata", "a"
	.align 2

#include "GoldenMacros.h"

/* The doubleword little-endian code stored at offset(r1), read back into reg. */
.macro reload_swapped reg, offset
	li	0, \offset + 4
	lwbrx	0, 1, 0
	sldi	\reg, 0, 32
	li	0, \offset
	lwbrx	0, 1, 0
	or	\reg, \reg, 0
.endm

/* Parameter moves. */
golden swappedPair
	mr	12, 3
	mr	3, 4
	mr	4, 12
end_golden swappedPair

golden swappedPairWithR12Busy
	mr	11, 3
	mr	3, 4
	mr	4, 11
	mr	5, 12
end_golden swappedPairWithR12Busy

golden noScratchNeeded
	mr	3, 4
	mr	4, 5
	li	5, 0x1234
end_golden noScratchNeeded

/* A call of 0x12345678 with no parameter, nothing preserved and no result. */
golden plainCall
	mflr	0
	std	0, 16(1)
	stdu	1, -128(1)
	lis	11, 0x1234
	ori	11, 11, 0x5678
	mtlr	11
	blrl
	ld	1, 0(1)
	ld	0, 16(1)
	mtlr	0
end_golden plainCall

/* Little-endian run, without the fast switch: arguments {r4, 5}, the result in r3. */
golden littleEndianCall
	mflr	0
	std	0, 16(1)
	stdu	1, -128(1)
	mr	3, 4
	li	4, 5
	std	3, 112(1)
	std	4, 120(1)
	li	0, 171
	li	3, 20
	li	4, 0
	sc
	reload_swapped 3, 112
	reload_swapped 4, 120
	lis	11, 0x1234
	ori	11, 11, 0x5678
	mtlr	11
	blrl
	std	3, 112(1)
	li	0, 171
	li	3, 20
	li	4, 1
	sc
	reload_swapped 3, 112
	ld	1, 0(1)
	ld	0, 16(1)
	mtlr	0
end_golden littleEndianCall

golden fastEndianSwitch
	li	0, 0x1ebe
	sc
end_golden fastEndianSwitch

/* Block jumps. */
golden jumpToBlockInR3
	ld	11, 8(3)
	mtctr	11
	bctr
end_golden jumpToBlockInR3

golden callThroughR9
	mtlr	9
	blrl
end_golden callThroughR9

/* Spill and fill: EAX-sized, 16-bit, 64-bit and 48-bit general registers, floating point
   at 32 and 64 bits, a vector; slot 100 (byte 400) and the XMM slot 156 (byte 624). */
golden slotForms
	lwz	14, 400(4)
	stw	14, 400(4)
	ld	14, 400(4)
	std	14, 400(4)
	ld	14, 400(4)
	std	14, 400(4)
	lfd	14, 400(4)
	stfd	14, 400(4)
	lfd	14, 400(4)
	li	0, 624
	lvx	14, 4, 0
	li	0, 624
	stvx	14, 4, 0
	li	0, 0x55
	stw	0, 400(4)
	li	0, 0x55
	std	0, 400(4)
	mr	14, 24
	fmr	14, 24
	vor	14, 24, 24
end_golden slotForms

/* The execution counter of a group-block candidate. */
golden counterDecrement
	lwz	0, 0(3)
	addic.	0, 0, -1
	stw	0, 0(3)
	beqlr
end_golden counterDecrement

/* The register save before a node's call into a run-time routine, big-endian run. */
golden saveForCall
	stdu	1, -256(1)
	std	0, 0x28(1)
	std	3, 0x30(1)
	std	4, 0x38(1)
	std	5, 0x40(1)
	std	6, 0x48(1)
	std	7, 0x50(1)
	std	8, 0x58(1)
	std	9, 0x60(1)
	std	10, 0x68(1)
	std	11, 0x70(1)
	std	12, 0x78(1)
	std	13, 0x80(1)
	std	20, 0x88(1)
	mfctr	0
	std	0, 0x90(1)
	mfxer	0
	std	0, 0x98(1)
	mflr	0
	std	0, 0x108(1)
end_golden saveForCall

/* The restore after it. */
golden restoreAfterCall
	ld	0, 0x108(1)
	mtlr	0
	ld	0, 0x98(1)
	mtxer	0
	ld	0, 0x90(1)
	mtctr	0
	ld	20, 0x88(1)
	ld	13, 0x80(1)
	ld	12, 0x78(1)
	ld	11, 0x70(1)
	ld	10, 0x68(1)
	ld	9, 0x60(1)
	ld	8, 0x58(1)
	ld	7, 0x50(1)
	ld	6, 0x48(1)
	ld	5, 0x40(1)
	ld	4, 0x38(1)
	ld	3, 0x30(1)
	ld	0, 0x28(1)
	ld	1, 0(1)
end_golden restoreAfterCall

/* What the save adds in a little-endian run: r3-r12 cross the switch to big-endian order
   through the transfer area, each word reloaded byte-reversed. */
golden bigEndianForCall
	std	3, 0xa0(1)
	std	4, 0xa8(1)
	std	5, 0xb0(1)
	std	6, 0xb8(1)
	std	7, 0xc0(1)
	std	8, 0xc8(1)
	std	9, 0xd0(1)
	std	10, 0xd8(1)
	std	11, 0xe0(1)
	std	12, 0xe8(1)
	li	0, 171
	li	3, 20
	li	4, 0
	sc
	li	0, 0xa4
	lwbrx	0, 1, 0
	sldi	3, 0, 32
	li	0, 0xa0
	lwbrx	0, 1, 0
	or	3, 3, 0
	li	0, 0xac
	lwbrx	0, 1, 0
	sldi	4, 0, 32
	li	0, 0xa8
	lwbrx	0, 1, 0
	or	4, 4, 0
	li	0, 0xb4
	lwbrx	0, 1, 0
	sldi	5, 0, 32
	li	0, 0xb0
	lwbrx	0, 1, 0
	or	5, 5, 0
	li	0, 0xbc
	lwbrx	0, 1, 0
	sldi	6, 0, 32
	li	0, 0xb8
	lwbrx	0, 1, 0
	or	6, 6, 0
	li	0, 0xc4
	lwbrx	0, 1, 0
	sldi	7, 0, 32
	li	0, 0xc0
	lwbrx	0, 1, 0
	or	7, 7, 0
	li	0, 0xcc
	lwbrx	0, 1, 0
	sldi	8, 0, 32
	li	0, 0xc8
	lwbrx	0, 1, 0
	or	8, 8, 0
	li	0, 0xd4
	lwbrx	0, 1, 0
	sldi	9, 0, 32
	li	0, 0xd0
	lwbrx	0, 1, 0
	or	9, 9, 0
	li	0, 0xdc
	lwbrx	0, 1, 0
	sldi	10, 0, 32
	li	0, 0xd8
	lwbrx	0, 1, 0
	or	10, 10, 0
	li	0, 0xe4
	lwbrx	0, 1, 0
	sldi	11, 0, 32
	li	0, 0xe0
	lwbrx	0, 1, 0
	or	11, 11, 0
	li	0, 0xec
	lwbrx	0, 1, 0
	sldi	12, 0, 32
	li	0, 0xe8
	lwbrx	0, 1, 0
	or	12, 12, 0
end_golden bigEndianForCall

/* What the restore puts first in a little-endian run: the switch back. */
golden littleEndianAfterCall
	li	0, 171
	li	3, 20
	li	4, 1
	sc
end_golden littleEndianAfterCall

	.section .note.GNU-stack, "", @progbits
