/* A run-time routine as translated code calls it (through its function descriptor) that
   changes every register the register save around a call must keep: r0, r3-r12, r20, CTR
   and XER. It gives nothing back. */

	.section ".opd", "aw"
	.align	3
	.globl	clobberSavedRegisters
clobberSavedRegisters:
	.quad	.L.clobberSavedRegisters, .TOC.@tocbase, 0

	.text
.L.clobberSavedRegisters:
	li	0, -1
	li	3, -3
	li	4, -4
	li	5, -5
	li	6, -6
	li	7, -7
	li	8, -8
	li	9, -9
	li	10, -10
	li	11, -11
	li	12, -12
	li	20, -20
	mtctr	0
	mtxer	0
	blr

	.section .note.GNU-stack, "", @progbits
