/* 32-bit values entering vector and MMX lanes from general registers whose host register may
   hold more than 32 bits: a product merged into the low byte or word of another register,
   a 16-bit sum, and the word merge read again in the next block. Each such value goes
   through MOVD to XMM and MMX, CVTSI2SD, CVTSI2SS, PINSRW to XMM and MMX, and an unsigned
   compare; the bits above the value must be those x86 defines (zero, or the sign for the
   conversions), whatever the host held. Every pair runs hot, and the destination of its
   last round is printed, one line a pair. */
#include "fixture.inc"

	.set	ROUNDS, 2000

	.data
	.align	16
pattern:	.long	0x44444444, 0x33333333, 0x22222222, 0x11111111
result:		.long	0, 0, 0, 0
/* Loaded, so that nothing is known of them when the block is translated. */
factor:		.long	0x1234567b
merged:		.long	0x0badbeef

/* The producers leave their value in EDI; EAX starts as `factor`, EDX and EDI as `merged`
   shifted right (known positive, so that nothing above bit 31 is expected of them). */
.macro PRODUCE_word
	imul	%eax, %eax
	mov	%ax, %di
.endm
.macro PRODUCE_byte
	imul	%eax, %eax
	mov	%al, %dl
	mov	%edx, %edi
.endm
.macro PRODUCE_wordSum
	imul	%eax, %eax
	add	%ax, %di
.endm
.macro PRODUCE_wordThenJump
	imul	%eax, %eax
	mov	%ax, %di
	jmp	1f
1:
.endm

/* The consumers leave what they made in `result`. */
.macro CONSUME_movdXmm
	movd	%edi, %xmm3
	movdqu	%xmm3, result
.endm
.macro CONSUME_movdMmx
	movd	%edi, %mm2
	movq	%mm2, result
.endm
.macro CONSUME_cvtsi2sd
	cvtsi2sd %edi, %xmm3
	movdqu	%xmm3, result
.endm
.macro CONSUME_cvtsi2ss
	cvtsi2ss %edi, %xmm3
	movdqu	%xmm3, result
.endm
.macro CONSUME_pinsrwXmm
	pinsrw	$1, %edi, %xmm3
	movdqu	%xmm3, result
.endm
.macro CONSUME_pinsrwMmx
	pinsrw	$2, %edi, %mm2
	movq	%mm2, result
.endm
.macro CONSUME_compare
	cmp	$0x0bae0000, %edi
	setb	%al
	movzbl	%al, %eax
	mov	%eax, result
.endm

.macro CASE producer, consumer
	movdqa	pattern, %xmm0
	movdqu	%xmm0, result
	mov	$ROUNDS, %ecx
2:	movdqa	pattern, %xmm3
	movq	pattern, %mm2
	mov	factor, %eax
	mov	merged, %edx
	mov	merged, %edi
	shr	%edx
	shr	%edi
	PRODUCE_\producer
	CONSUME_\consumer
	dec	%ecx
	jnz	2b
	emms
	mov	result + 12, %eax
	call	put_hex
	mov	result + 8, %eax
	call	put_hex
	mov	result + 4, %eax
	call	put_hex
	mov	result, %eax
	call	put_hex
	call	put_newline
.endm

	.text
	.globl	_start
_start:
	.irp	producer, word, byte, wordSum, wordThenJump
	.irp	consumer, movdXmm, movdMmx, cvtsi2sd, cvtsi2ss, pinsrwXmm, pinsrwMmx, compare
	CASE	\producer, \consumer
	.endr
	.endr
	jmp	finish
