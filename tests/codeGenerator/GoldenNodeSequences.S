/* The words node generators must give where their form is fixed, as assembler text: each
   sequence lies between `golden NAME` and `end_golden NAME` (see GoldenSequences.h). */

	.machine power7
	.section ".rodata", "a"
	.align 2

#include "GoldenMacros.h"

/* Floating point: f3 = f1 * f2. */
golden fmul_3_1_2
	fmul	3, 1, 2
end_golden fmul_3_1_2

/* Register copies emitted for equal registers too: r5, f5, v5. */
golden copies_to_themselves
	mr	5, 5
	fmr	5, 5
	vor	5, 5, 5
end_golden copies_to_themselves

/* The barriers. */
golden barriers
	sync
	lwsync
	isync
end_golden barriers

/* Vector constants into v2: bytes of 7, halfwords of 15, words of 3. */
golden vector_splats
	vspltisb	2, 7
	vspltish	2, 15
	vspltisw	2, 3
end_golden vector_splats

/* An indexed load: index r5 in RA, base r6 in RB. */
golden indexed_load
	lwzx	7, 5, 6
end_golden indexed_load

/* The displacement limits of a D-form load and store: r7 = d(r6), d(r6) = r7. */
golden displacement_limits
	lwz	7, -32768(6)
	lwz	7, 32767(6)
	stw	7, -32768(6)
	stw	7, 32767(6)
end_golden displacement_limits

/* Doubleword accesses whose displacement is no multiple of 4: through r0, base in RA. */
golden doubleword_at_base_plus_2
	li	0, 2
	ldx	7, 6, 0
	li	0, 2
	stdx	7, 6, 0
	li	0, 2
	lwax	7, 6, 0
end_golden doubleword_at_base_plus_2

/* The guarded store of r7 at 8(r6), guard r8. */
golden conditional_store
	cmplwi	0, 8, 0
	beq	0, 1f
	std	7, 8(6)
1:
end_golden conditional_store

/* The vector load through the stack with d = 0x7ffffff8 from r6 into v2: the second
   displacement wraps to -0x80000000. */
golden vector_via_stack_wrap
	lis	0, 0x7fff
	ori	0, 0, 0xfff8
	ldx	0, 6, 0
	std	0, -16(1)
	lis	0, -0x8000
	ldx	0, 6, 0
	std	0, -8(1)
	li	0, -16
	lvx	2, 1, 0
end_golden vector_via_stack_wrap

/* A 64-bit split load from the address in r9 into f3, parked without a slot. */
golden park_double_without_slot
	lwbrx	0, 0, 9
	stw	0, -4(1)
	addi	11, 9, 4
	lwbrx	0, 0, 11
	stw	0, -8(1)
	b	1f
1:	lfd	3, -8(1)
end_golden park_double_without_slot

/* The vector constant 00 01 02 .. 0f into v2 through the stack when the data order is
   little-endian: bytes 0-7 go to r1-8, bytes 8-15 to r1-16. */
golden vector_constant_little_endian
	lis	0, 0x0001
	ori	0, 0, 0x0203
	sldi	0, 0, 32
	oris	0, 0, 0x0405
	ori	0, 0, 0x0607
	std	0, -8(1)
	lis	0, 0x0809
	ori	0, 0, 0x0a0b
	sldi	0, 0, 32
	oris	0, 0, 0x0c0d
	ori	0, 0, 0x0e0f
	std	0, -16(1)
	li	0, -16
	lvx	2, 1, 0
end_golden vector_constant_little_endian
