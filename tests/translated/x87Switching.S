/* Hot x87 loops through the changes of the x87 model and of the rounding control: the
   memory forms of the arithmetic, loads, stores and compares, the constants, FILD and
   FISTP of a 64-bit integer a double cannot hold (also after functions replaced it on the
   stack and after moves between registers), FLD of an 80-bit value and FBLD (which
   switch a double-model thread to the 80-bit model, and the pop that empties the stack
   switches it back under 64BIT_PLUS), FLDCW between the rounds (FRNDINT, FISTP and a
   division under each rounding control), the environment and state instructions (with the
   whole environment image), FNCLEX, FXAM of an empty register, memory forms under a segment
   prefix, FPTAN and FSINCOS in and out of range, the compares into EFLAGS read by
   conditional sets, and a status word stored to AX before a pop, a step of TOP, a stack
   fault or the entry to MMX and read after it. Each routine runs 200
   times; the words it leaves on its first run are printed, then how many later runs left
   other words. */
#include "fixture.inc"

	.data
a:	.double	1.25
b:	.double	-3.5
c:	.float	0.75
d:	.double	10.0
e:	.float	4.0
f:	.float	-1024.25
i16:	.word	-7
i32:	.long	1234
i64:	.quad	0x7fffffffffffffff
i64_large:	.quad	0x1000000000000001	/* 2^60 + 1: a double holds 2^60 */
i64_three:	.quad	3
i64_minus_one:	.quad	-1
bcd:	.byte	0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0, 0x80	/* -87654321 */
m80:	.quad	0xc000000000000000				/* 1.5 */
	.word	0x3fff
one:	.double	1.0
three:	.double	3.0
huge:	.double	1e20
quiet_nan:	.quad	0x7ff8000000000000
roundings:	.double	2.5, -2.5, 3.5, 0.5, -0.5, 1.7, -1.7
control_words:	.word	0x037f, 0x077f, 0x0b7f, 0x0f7f
control:	.word	0x037f
/* An FRSTOR image: rounding down, C3 C2 C0 set, TOP 6, registers 6 (1.5) and 7 (+0) in use. */
state_image:	.long	0x0a7f, 0x7500, 0x4fff, 0, 0, 0, 0
	.quad	0xc000000000000000
	.word	0x3fff
	.fill	70, 1, 0
routine:	.long	0
word_count:	.long	0
rounds_left:	.long	0
mismatches:	.long	0
	.bss
	.lcomm	results, 256
	.lcomm	first, 256
	.lcomm	environment, 28
	.lcomm	save_area, 108

/* Results are stored at `results` + OUT, which each store advances. */
.macro RESET
	.set	OUT, 0
.endm
.macro DOUBLE_OUT				/* FSTP m64 */
	fstpl	results + OUT
	.set	OUT, OUT + 8
.endm
.macro WORD_OUT register=%eax			/* a general register */
	mov	\register, results + OUT
	.set	OUT, OUT + 4
.endm
.macro STATUS_OUT mask=0x7f40			/* C3, TOP, C2, C1, C0 and SF */
	fnstsw	%ax
	and	$\mask, %eax
	WORD_OUT
.endm

.macro HOT routine_name, words
	movl	$\routine_name, routine
	movl	$\words, word_count
	call	run_hot
.endm

	.text
	.globl	_start
_start:
	HOT	memory_forms, MEMORY_FORMS_WORDS
	HOT	integers, INTEGERS_WORDS
	HOT	integers_replaced, REPLACED_WORDS
	HOT	constants_and_compares, COMPARES_WORDS
	HOT	pushing_and_flag_compares, PUSHING_WORDS
	HOT	eighty_bit_loads, EIGHTY_WORDS
	xor	%esi, %esi
1:	mov	control_words(,%esi,2), %ax
	mov	%ax, control
	HOT	roundings_under_control, ROUNDING_WORDS
	inc	%esi
	cmp	$4, %esi
	jne	1b
	fninit
	HOT	housekeeping, HOUSEKEEPING_WORDS
	HOT	environments, ENVIRONMENT_WORDS
	HOT	environment_images, IMAGE_WORDS
	HOT	status_before_changes, STATUS_WORDS
	jmp	finish

/* run_hot: `routine` 200 times, compared with its first run's `word_count` words. */
run_hot:
	pusha
	movl	$0, mismatches
	movl	$199, rounds_left
	call	*routine
	xor	%esi, %esi
1:	mov	results(,%esi,4), %eax
	mov	%eax, first(,%esi,4)
	inc	%esi
	cmp	word_count, %esi
	jne	1b
2:	call	*routine
	xor	%esi, %esi
3:	mov	results(,%esi,4), %eax
	cmp	%eax, first(,%esi,4)
	je	4f
	incl	mismatches
4:	inc	%esi
	cmp	word_count, %esi
	jne	3b
	decl	rounds_left
	jnz	2b
	xor	%esi, %esi
5:	mov	first(,%esi,4), %eax
	call	put_hex
	inc	%esi
	cmp	word_count, %esi
	jne	5b
	mov	mismatches, %eax
	call	put_hex
	call	put_newline
	popa
	ret

/* The arithmetic with float and integer operands in memory, single loads and stores. */
memory_forms:
	RESET
	fldl	a
	faddl	b
	fmuls	c
	fsubl	d
	fdivrs	e
	fiaddl	i32
	fimuls	i16
	fisubrl	i32
	fidivs	i16
	fsubrl	d
	fdivl	a
	DOUBLE_OUT
	flds	c
	fsts	results + OUT
	.set	OUT, OUT + 4
	DOUBLE_OUT
	flds	f
	DOUBLE_OUT
	fldl	b
	fsts	results + OUT
	.set	OUT, OUT + 4
	fstl	results + OUT
	.set	OUT, OUT + 8
	fstps	results + OUT
	.set	OUT, OUT + 4
	/* under a segment prefix */
	.byte	0x26
	fldl	a
	.byte	0x36
	fmuls	c
	.byte	0x3e
	fstpl	results + OUT
	.set	OUT, OUT + 8
	ret
	.set	MEMORY_FORMS_WORDS, OUT / 4

/* FILD and FIST of each size; 2^63 - 1 loaded and stored back exactly, and after an
   addition the indefinite integer. */
integers:
	RESET
	fildl	i32
	fildll	i64
	fistpll	results + OUT
	.set	OUT, OUT + 8
	fistl	results + OUT
	.set	OUT, OUT + 4
	fistps	results + OUT
	.set	OUT, OUT + 4
	filds	i16
	fistl	results + OUT
	.set	OUT, OUT + 4
	fistpl	results + OUT
	.set	OUT, OUT + 4
	fildll	i64
	fld1
	faddp
	fistpll	results + OUT
	.set	OUT, OUT + 8
	fldl	d
	fchs
	fistpll	results + OUT
	.set	OUT, OUT + 8
	ret
	.set	INTEGERS_WORDS, OUT / 4

/* A 64-bit integer loaded by FILD and replaced on the stack by a function, a remainder, a
   scaled or extracted value, a conditional move or a restored state: FISTP m64 stores the
   new value, not the integer loaded. Moved by FXCH, FLD ST(i) and FSTP ST(i), it stays
   exact. */
.macro INTEGER_OUT
	fistpll	results + OUT
	.set	OUT, OUT + 8
.endm
integers_replaced:
	RESET
	fildll	i64_large
	fsqrt
	INTEGER_OUT
	fildll	i64_three
	fsin
	INTEGER_OUT
	fildll	i64_three
	fcos
	INTEGER_OUT
	fildll	i64_minus_one
	f2xm1
	INTEGER_OUT
	fildll	i64_three
	fld1
	fpatan
	INTEGER_OUT
	fildll	i64_three
	fld1
	fyl2x
	INTEGER_OUT
	fildll	i64_three
	fldz
	fyl2xp1
	INTEGER_OUT
	fld1
	fildll	i64_three
	fscale
	INTEGER_OUT
	fstp	%st(0)
	fld1
	fadd	%st(0), %st
	fildll	i64_three
	fprem
	INTEGER_OUT
	fildll	i64_three
	fprem1
	INTEGER_OUT
	fstp	%st(0)
	fildll	i64_three
	fxtract
	INTEGER_OUT
	INTEGER_OUT
	fildll	i64_three
	fsincos
	INTEGER_OUT
	INTEGER_OUT
	fildll	i64_three
	fptan
	INTEGER_OUT
	INTEGER_OUT
	fldl	a
	fnsave	save_area
	fildll	i64_three
	frstor	save_area
	INTEGER_OUT
	/* moved, not replaced */
	fildll	i64_large
	fld1
	fxch	%st(1)
	INTEGER_OUT
	INTEGER_OUT
	fildll	i64_large
	fld	%st(0)
	INTEGER_OUT
	INTEGER_OUT
	fildll	i64_large
	fldz
	fxch	%st(1)
	fstp	%st(1)
	INTEGER_OUT
	fld1
	fildll	i64_three
	stc
	fcmovb	%st(1), %st
	INTEGER_OUT
	fstp	%st(0)
	fld1
	fildll	i64_large
	clc
	fcmovb	%st(1), %st
	INTEGER_OUT
	fstp	%st(0)
	ret
	.set	REPLACED_WORDS, OUT / 4

/* FPTAN and FSINCOS of 0 push (their results exact); of 1e20 they set C2 and push
   nothing. FCOMI, FUCOMI and their popping forms, less, greater, equal and unordered, with
   the flags read by SETB, SETE, SETP and SETBE in the same block. */
.macro FLAGS_OUT
	setb	%al
	sete	%ah
	setp	%cl
	setbe	%ch
	movzwl	%ax, %eax
	movzwl	%cx, %ecx
	shl	$16, %ecx
	or	%ecx, %eax
	WORD_OUT
.endm
pushing_and_flag_compares:
	RESET
	fldz
	fptan
	STATUS_OUT 0x3c00
	DOUBLE_OUT
	DOUBLE_OUT
	fldz
	fsincos
	STATUS_OUT 0x3c00
	DOUBLE_OUT
	DOUBLE_OUT
	fldl	huge
	fptan
	STATUS_OUT 0x3c00
	DOUBLE_OUT
	fldl	huge
	fsincos
	STATUS_OUT 0x3c00
	DOUBLE_OUT
	fldl	a
	fldl	b
	fcomi	%st(1), %st
	FLAGS_OUT
	fucomi	%st(1), %st
	FLAGS_OUT
	fxch	%st(1)
	fcomip	%st(1), %st
	FLAGS_OUT
	fldl	b
	fucomip	%st(1), %st
	FLAGS_OUT
	fldl	quiet_nan
	fucomi	%st(1), %st
	FLAGS_OUT
	fcomip	%st(1), %st
	FLAGS_OUT
	fstp	%st(0)
	/* A copysign: FXAM's C1 read through FNSTSW AX after a pop and FABS, and the TOP the
	   status word held before the pop. */
	fld1
	fldl	b
	fxam
	fnstsw	%ax
	fstp	%st(0)
	fabs
	mov	%eax, %ecx
	test	$2, %ah
	je	1f
	fchs
1:	DOUBLE_OUT
	and	$0x3a00, %ecx
	WORD_OUT %ecx
	ret
	.set	PUSHING_WORDS, OUT / 4

/* The constants, and compares of each form with their condition codes. */
constants_and_compares:
	RESET
	fld1
	DOUBLE_OUT
	fldz
	DOUBLE_OUT
	fldpi
	DOUBLE_OUT
	fldl2e
	DOUBLE_OUT
	fldl2t
	DOUBLE_OUT
	fldlg2
	DOUBLE_OUT
	fldln2
	DOUBLE_OUT
	fldl	a
	fcoml	b
	STATUS_OUT
	fcoms	c
	STATUS_OUT
	ficoml	i32
	STATUS_OUT
	ficoms	i16
	STATUS_OUT
	ftst
	STATUS_OUT
	fldl	a
	fucom	%st(1)
	STATUS_OUT
	fcom	%st(1)
	STATUS_OUT
	fcomp	%st(1)
	STATUS_OUT
	fcompl	a
	STATUS_OUT
	fldl	b
	fldl	a
	fucompp
	STATUS_OUT
	fldl	a
	fldl	a
	fcompp
	STATUS_OUT
	/* FCMOVcc on flags set by CMP */
	fldl	b
	fldl	a
	mov	$1, %eax
	cmp	$2, %eax
	fcmovb	%st(1), %st
	fcmovnb	%st(1), %st
	fcmove	%st(1), %st
	DOUBLE_OUT
	fstp	%st(0)
	ret
	.set	COMPARES_WORDS, OUT / 4

/* 80-bit values: FLD m80 and FBLD, FSTP m80 and FBSTP, each stack emptied at the end. */
eighty_bit_loads:
	RESET
	fldt	m80
	faddl	a
	fstpt	results + OUT
	.set	OUT, OUT + 12
	fldl	d
	DOUBLE_OUT
	fbld	bcd
	fld	%st(0)
	fbstp	results + OUT
	.set	OUT, OUT + 12
	DOUBLE_OUT
	fldl	a
	fstpt	results + OUT
	.set	OUT, OUT + 12
	ret
	.set	EIGHTY_WORDS, OUT / 4

/* Under the control word in `control`, loaded first in the block and again in the middle
   of one: FRNDINT, FISTP and 1/3 of each value. */
roundings_under_control:
	RESET
	fldcw	control
	xor	%edx, %edx
	fldcw	control
	.set	k, 0
	.rept	7
	fldl	roundings + k
	frndint
	DOUBLE_OUT
	fldl	roundings + k
	fistpl	results + OUT
	.set	OUT, OUT + 4
	.set	k, k + 8
	.endr
	fldl	one
	fdivl	three
	DOUBLE_OUT
	fldl	roundings
	fmull	roundings + 40
	DOUBLE_OUT
	ret
	.set	ROUNDING_WORDS, OUT / 4

/* TOP steps (which clear C0 to C3), FFREE and FFREEP, FXAM of an empty register over a
   negative and a positive value, FNCLEX as a block's first instruction and after another
   (the condition codes and TOP stay). */
housekeeping:
	RESET
	fld1
	fldz
	fcoml	one
	fincstp
	STATUS_OUT
	fdecstp
	STATUS_OUT
	ffree	%st(1)
	STATUS_OUT
	ffreep	%st(0)
	STATUS_OUT
	fld1
	fchs
	ffree	%st(0)
	fxam
	STATUS_OUT
	fincstp
	fld1
	ffree	%st(0)
	fxam
	STATUS_OUT
	fincstp
	fld1
	fcoml	a
	mov	$1f, %eax
	jmp	*%eax
1:	fnclex
	STATUS_OUT
	fcoml	b
	xor	%eax, %eax
	fnclex
	STATUS_OUT
	fninit
	ret
	.set	HOUSEKEEPING_WORDS, OUT / 4

/* FNSTENV and FLDENV of an environment whose TOP differs from the stack's, then a read of
   ST(1); FNSAVE, then a push into register 7; FRSTOR of a state with TOP 5 and registers
   5 and 6 valid. */
environments:
	RESET
	fninit
	fldl	a
	fldl	b
	fldl	d			/* TOP 5 */
	fnstenv	environment
	fincstp
	fincstp				/* TOP 7 */
	fldenv	environment		/* TOP 5 again */
	fld	%st(1)			/* register 6: b */
	DOUBLE_OUT
	STATUS_OUT
	ffree	%st(2)			/* register 7 empty */
	fnsave	save_area
	fld1
	fnstenv	environment
	movzwl	environment + 4, %eax
	and	$0x3800, %eax
	WORD_OUT
	movzwl	environment + 8, %eax
	WORD_OUT
	frstor	save_area
	STATUS_OUT
	fnstenv	environment
	movzwl	environment + 8, %eax
	WORD_OUT
	DOUBLE_OUT
	DOUBLE_OUT
	fninit
	ret
	.set	ENVIRONMENT_WORDS, OUT / 4

/* The whole 28-byte environment FNSTENV and FNSAVE write over bytes 0xAA, after FNINIT and
   FRSTOR (which leave the instruction and operand pointers zero). */
.macro FILL_AA area, bytes
	mov	$0xaaaaaaaa, %eax
	mov	$\area, %edi
	mov	$\bytes / 4, %ecx
	rep stosl
.endm
.macro ENVIRONMENT_OUT area
	.set	k, 0
	.rept	7
	mov	\area + k, %eax
	WORD_OUT
	.set	k, k + 4
	.endr
.endm
environment_images:
	RESET
	fninit
	frstor	state_image
	FILL_AA	environment, 28
	fnstenv	environment
	ENVIRONMENT_OUT	environment
	FILL_AA	save_area, 108
	fnsave	save_area
	ENVIRONMENT_OUT	save_area
	ret
	.set	IMAGE_WORDS, OUT / 4

/* FNSTSW AX, then an instruction that changes TOP or raises the stack fault before AX is
   read: AX holds the word of FNSTSW's moment. */
.macro AX_OUT
	movzwl	%ax, %eax
	WORD_OUT
.endm
status_before_changes:
	RESET
	fninit
	fld1
	fnstsw	%ax
	fincstp
	AX_OUT
	fninit
	fld1
	fnstsw	%ax
	fdecstp
	AX_OUT
	fninit
	fld1
	fld1
	fnstsw	%ax
	ffreep	%st(0)
	AX_OUT
	fninit
	fld1
	fnstsw	%ax
	fildll	i64_three
	AX_OUT
	fninit
	fld1
	fnstsw	%ax
	fadd	%st(2), %st		/* an empty register */
	AX_OUT
	fninit
	.rept	8
	fld1
	.endr
	fnstsw	%ax
	fld1				/* onto a full stack */
	AX_OUT
	fninit
	fld1
	fld1
	fnstsw	%ax
	movd	%ecx, %mm0		/* into the MMX state */
	AX_OUT
	emms
	fninit
	ret
	.set	STATUS_WORDS, OUT / 4
