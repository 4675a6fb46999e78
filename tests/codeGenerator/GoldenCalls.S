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

	.section .note.GNU-stack, "", @progbits
