/* The words the back end's emitters must give, as assembler text: each sequence lies
   between `golden NAME` and `end_golden NAME` (see GoldenSequences.h). */

	.machine power7
	.section ".rodata", "a"
	.align 2

#include "GoldenMacros.h"

/* The harness's own check: a return. */
golden blr
	blr
end_golden blr

/* loadImmediate64 into r5, one sequence per value. */
golden load_0
	li	5, 0
end_golden load_0
golden load_minus_1
	li	5, -1
end_golden load_minus_1
golden load_0x8000
	lis	5, 0
	ori	5, 5, 0x8000
end_golden load_0x8000
golden load_0x7fff0000
	lis	5, 0x7fff
end_golden load_0x7fff0000
golden load_0x80000000
	li	5, 0
	oris	5, 5, 0x8000
end_golden load_0x80000000
golden load_0x80008000
	li	5, 0
	ori	5, 5, 0x8000
	oris	5, 5, 0x8000
end_golden load_0x80008000
golden load_0x100000000
	li	5, 1
	sldi	5, 5, 32
end_golden load_0x100000000
golden load_0xffffffff00000000
	lis	5, -1
	ori	5, 5, 0xffff
	sldi	5, 5, 32
end_golden load_0xffffffff00000000
golden load_0x12345678
	lis	5, 0x1234
	ori	5, 5, 0x5678
end_golden load_0x12345678
/* With GENERATE_FULL_IMMEDIATES: always five words. */
golden full_load_0
	lis	5, 0
	ori	5, 5, 0
	sldi	5, 5, 32
	oris	5, 5, 0
	ori	5, 5, 0
end_golden full_load_0
golden full_load_0x12345678
	lis	5, 0
	ori	5, 5, 0
	sldi	5, 5, 32
	oris	5, 5, 0x1234
	ori	5, 5, 0x5678
end_golden full_load_0x12345678

/* plantReadTimeBase(r6, r7): the time base's halves, each zero-extended. */
golden read_time_base
	.machine push
	.machine ppc64
	mftb	7
	.machine pop
	rldicl	6, 7, 32, 32
	rldicl	7, 7, 0, 32
end_golden read_time_base

/* plantSaveSubjectRegisters and plantRestoreSubjectRegisters, without and with SSE. */
.macro general_and_x87 gpr, fpr
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	\gpr	24 + \n, 4 * \n(4)
	.endr
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	\fpr	24 + \n, 928 + 8 * \n(4)
	.endr
.endm
.macro xmm fpr, vector
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	\fpr	16 + \n, 736 + 16 * \n(4)
	.endr
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	li	0, 608 + 16 * \n
	\vector	24 + \n, 4, 0
	.endr
.endm
golden save_subject_registers
	general_and_x87 stw, stfd
end_golden save_subject_registers
golden save_subject_registers_sse
	general_and_x87 stw, stfd
	xmm stfd, stvx
end_golden save_subject_registers_sse
golden restore_subject_registers
	general_and_x87 lwz, lfd
end_golden restore_subject_registers
golden restore_subject_registers_sse
	general_and_x87 lwz, lfd
	xmm lfd, lvx
end_golden restore_subject_registers_sse

/* plantCompareImmediateAndBranch(r5, ..., label, ...), the branch not yet linked. */
golden compare_word_0x12345678
	addis	0, 5, -0x1234
	cmpwi	0, 0x5678
	beq	.
end_golden compare_word_0x12345678
golden compare_word_minus_5
	cmpwi	5, -5
	beq	.
end_golden compare_word_minus_5
golden compare_doubleword_0x12345678
	lis	0, 0x1234
	ori	0, 0, 0x5678
	cmpd	5, 0
	beq	.
end_golden compare_doubleword_0x12345678
golden compare_doubleword_not_equal_7
	cmpdi	5, 7
	bne	.
end_golden compare_doubleword_not_equal_7

/* plantCallToAddress(0x12345678, r11, isDescriptor) and plantJumpToRegister(r9). */
golden call_descriptor
	lis	11, 0x1234
	ori	11, 11, 0x5678
	ld	11, 0(11)
	mtlr	11
	blrl
end_golden call_descriptor
golden jump_to_register
	mtctr	9
	bctr
end_golden jump_to_register

/* A linked type-3 placeholder of r5 for a label at 0x12345678. */
golden linked_address_load
	lis	5, 0x1234
	ori	5, 5, 0x5678
	nop
	nop
	nop
end_golden linked_address_load

	.section .note.GNU-stack, "", @progbits
