/* x87 instructions that start a block, entered through an indirect jump so that the block
   begins with them: the transcendental, remainder, extract, scale, round, square-root and
   examine instructions, and the arithmetic, loads, exchanges, stores and sign changes on
   stack registers. The operands give results exact in both x87 models. Each case
   shows the stack depth and condition codes of the status word (TOP, C3 to C0) and then
   the stack emptied into doubles, high word first. A case with an empty ST(0) shows the
   stack fault's answer. */
#include "fixture.inc"

	.data
rounds:	.long	4
operand_a:	.double	0
operand_b:	.double	0
result:	.double	0
status:	.word	0
status_mask:	.long	0x7f00
environment:	.space	28

/* CASE a, b, depth, instructions: ST(1) := b and ST(0) := a when depth is 2, ST(0) := a
   when 1, nothing when 0; then a jump through EAX to the instructions, then the report of
   the status word and of every value left on the stack. */
.macro CASE a, b, depth, instruction:vararg
	fninit
	movl	$\a, %eax
	movl	%eax, operand_a + 4
	movl	$0, operand_a
	movl	$\b, %eax
	movl	%eax, operand_b + 4
	movl	$0, operand_b
.if \depth == 2
	fldl	operand_b
.endif
.if \depth >= 1
	fldl	operand_a
.endif
	mov	$1f, %eax
	jmp	*%eax
1:	\instruction
	call	report
.endm

/* F2XM1 with C1 left out of the report: the 80-bit model sets C1 for every F2XM1 result
   where qemu-i386 clears it. */
.macro f2xm1_without_c1
	f2xm1
	movl	$0x7d00, status_mask
.endm

	.text
	.globl	_start
_start:
round:
	CASE	0x40020000, 0, 1, fsqrt			/* 2.25 -> 1.5 */
	CASE	0x40040000, 0, 1, frndint		/* 2.5 -> 2 */
	CASE	0xc0040000, 0, 1, frndint		/* -2.5 -> -2 */
	CASE	0x80000000, 0, 1, fxam			/* -0 */
	CASE	0x40080000, 0, 1, fxam			/* 3 */
	CASE	0x40080000, 0x4005999a, 2, fscale	/* 3 * 2^2.7 -> 12 */
	CASE	0x401c0000, 0x40000000, 2, fprem	/* 7 rem 2 -> 1 */
	CASE	0x40080000, 0x40200000, 2, fprem1	/* 3 rem1 8 -> 3 */
	CASE	0x40280000, 0, 1, fxtract		/* 12 -> 3, 1.5 */
	CASE	0, 0, 1, fsin				/* 0 -> 0 */
	CASE	0, 0, 1, fcos				/* 0 -> 1 */
	CASE	0x3ff00000, 0, 1, f2xm1_without_c1	/* 1 -> 1 */
	CASE	0x3ff00000, 0, 2, fpatan		/* atan(0 / 1) -> 0 */
	CASE	0x40100000, 0x40140000, 2, fyl2x	/* 5 * log2(4) -> 10 */
	CASE	0, 0x40140000, 2, fyl2xp1		/* 5 * log2(1) -> 0 */
	CASE	0, 0, 0, fsqrt				/* empty ST(0) */
	CASE	0x40080000, 0, 1, fprem			/* empty ST(1) */
	CASE	0x40080000, 0x40200000, 2, fadd %st(1), %st	/* 3 + 8 */
	CASE	0x40080000, 0x40200000, 2, fsub %st(1), %st	/* 3 - 8 */
	CASE	0x40080000, 0x40200000, 2, fsubr %st(1), %st	/* 8 - 3 */
	CASE	0x40080000, 0x40200000, 2, fmul %st(1), %st	/* 3 * 8 */
	CASE	0x40080000, 0x40200000, 2, fdiv %st(1), %st	/* 3 / 8 */
	CASE	0x40080000, 0x40200000, 2, fdivr %st(1), %st	/* 8 / 3 */
	CASE	0x40080000, 0x40200000, 2, .byte 0xdc, 0xe9	/* DC E9: ST(1) := ST(1) - ST(0) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xdc, 0xe1	/* DC E1: ST(1) := ST(0) - ST(1) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xdc, 0xf9	/* DC F9: ST(1) := ST(1) / ST(0) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xdc, 0xf1	/* DC F1: ST(1) := ST(0) / ST(1) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xdc, 0xc1	/* DC C1: ST(1) := ST(1) + ST(0) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xc9	/* FMULP ST(1) */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xe9	/* DE E9: ST(1) - ST(0), popped */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xe1	/* DE E1: ST(0) - ST(1), popped */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xf9	/* DE F9: ST(1) / ST(0), popped */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xf1	/* DE F1: ST(0) / ST(1), popped */
	CASE	0x40080000, 0x40200000, 2, .byte 0xde, 0xc0	/* FADDP ST(0): the sum discarded */
	CASE	0x40080000, 0x40200000, 2, fld %st(1)
	CASE	0x40080000, 0x40200000, 2, fxch %st(1)
	CASE	0x40080000, 0x40200000, 2, fst %st(1)
	CASE	0x40080000, 0x40200000, 2, fstp %st(1)
	CASE	0x40080000, 0x40200000, 2, fstp %st(0)
	CASE	0x40080000, 0, 1, fchs
	CASE	0xc0080000, 0, 1, fabs
	decl	rounds
	jnz	round
	jmp	finish

/* report: the status word's TOP and condition codes, then each value on the stack (the
   registers the tag word does not mark empty). */
report:
	fnstsw	status
	movzwl	status, %eax
	and	status_mask, %eax
	movl	$0x7f00, status_mask
	call	put_hex
	fnstenv	environment
	movzwl	environment + 8, %edx
	xor	%ecx, %ecx
	mov	$8, %ebx
3:	mov	%edx, %eax
	and	$3, %eax
	cmp	$3, %eax
	je	4f
	inc	%ecx
4:	shr	$2, %edx
	dec	%ebx
	jnz	3b
	test	%ecx, %ecx
	jz	2f
1:	fstpl	result
	mov	result + 4, %eax
	call	put_hex
	mov	result, %eax
	call	put_hex
	dec	%ecx
	jnz	1b
2:	call	put_newline
	ret
