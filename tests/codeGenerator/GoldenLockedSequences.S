/* The locked sequences of a byte, halfword and word add (result r5, address r6, source r7,
   scratch r14-r19) in both byte orders: the byte whole; the halfword and the word up to the
   branch over their call for an operand no reservation covers (their last word is sync).
   Branches are not linked yet (displacement 0). */
#include "GoldenMacros.h"

	.text
golden locked_add_byte_big
	sync
	clrrwi	0, 6, 2
	rlwinm	11, 6, 3, 27, 28
	li	18, 0
	ori	18, 18, 255
	slw	18, 18, 11
	lwarx	14, 0, 0
	rotlwi	15, 14, 8
	rlwimi	15, 14, 24, 0, 7
	rlwimi	15, 14, 24, 16, 23
	srw	16, 15, 11
	clrlwi	16, 16, 24
	add	17, 16, 7
	clrlwi	17, 17, 24
	slw	17, 17, 11
	andc	15, 15, 18
	or	15, 15, 17
	rotlwi	19, 15, 8
	rlwimi	19, 15, 24, 0, 7
	rlwimi	19, 15, 24, 16, 23
	stwcx.	19, 0, 0
	bne	.
	mr	5, 16
	sync
end_golden locked_add_byte_big

golden locked_add_halfword_big
	sync
	clrlwi	0, 6, 30
	cmplwi	0, 3
	beq	.
	clrrwi	0, 6, 2
	rlwinm	11, 6, 3, 27, 28
	li	18, 0
	ori	18, 18, 65535
	slw	18, 18, 11
	lwarx	14, 0, 0
	rotlwi	15, 14, 8
	rlwimi	15, 14, 24, 0, 7
	rlwimi	15, 14, 24, 16, 23
	srw	16, 15, 11
	clrlwi	16, 16, 16
	add	17, 16, 7
	clrlwi	17, 17, 16
	slw	17, 17, 11
	andc	15, 15, 18
	or	15, 15, 17
	rotlwi	19, 15, 8
	rlwimi	19, 15, 24, 0, 7
	rlwimi	19, 15, 24, 16, 23
	stwcx.	19, 0, 0
	bne	.
	mr	5, 16
	b	.
end_golden locked_add_halfword_big

golden locked_add_word_big
	sync
	andi.	0, 6, 3
	bne	.
	lwarx	11, 0, 6
	rotlwi	14, 11, 8
	rlwimi	14, 11, 24, 0, 7
	rlwimi	14, 11, 24, 16, 23
	add	11, 14, 7
	rotlwi	0, 11, 8
	rlwimi	0, 11, 24, 0, 7
	rlwimi	0, 11, 24, 16, 23
	stwcx.	0, 0, 6
	bne	.
	mr	5, 14
	b	.
end_golden locked_add_word_big

golden locked_add_byte_little
	sync
	clrrwi	0, 6, 2
	rlwinm	11, 6, 3, 27, 28
	li	18, 0
	ori	18, 18, 255
	slw	18, 18, 11
	lwarx	14, 0, 0
	mr	15, 14
	srw	16, 15, 11
	clrlwi	16, 16, 24
	add	17, 16, 7
	clrlwi	17, 17, 24
	slw	17, 17, 11
	andc	15, 15, 18
	or	15, 15, 17
	mr	19, 15
	stwcx.	19, 0, 0
	bne	.
	mr	5, 16
	sync
end_golden locked_add_byte_little

golden locked_add_halfword_little
	sync
	clrlwi	0, 6, 30
	cmplwi	0, 3
	beq	.
	clrrwi	0, 6, 2
	rlwinm	11, 6, 3, 27, 28
	li	18, 0
	ori	18, 18, 65535
	slw	18, 18, 11
	lwarx	14, 0, 0
	mr	15, 14
	srw	16, 15, 11
	clrlwi	16, 16, 16
	add	17, 16, 7
	clrlwi	17, 17, 16
	slw	17, 17, 11
	andc	15, 15, 18
	or	15, 15, 17
	mr	19, 15
	stwcx.	19, 0, 0
	bne	.
	mr	5, 16
	b	.
end_golden locked_add_halfword_little

golden locked_add_word_little
	sync
	andi.	0, 6, 3
	bne	.
	lwarx	11, 0, 6
	mr	14, 11
	add	11, 14, 7
	mr	0, 11
	stwcx.	0, 0, 6
	bne	.
	mr	5, 14
	b	.
end_golden locked_add_word_little

	.section .note.GNU-stack, "", @progbits
