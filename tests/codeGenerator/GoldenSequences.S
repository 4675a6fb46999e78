/* The words the back end's emitters must give, as assembler text: each sequence lies
   between `golden NAME` and `end_golden NAME` (see GoldenSequences.h). */

	.machine power7
	.section ".rodata", "a"
	.align 2

.macro golden name
	.globl golden_\name
golden_\name:
.endm
.macro end_golden name
	.globl golden_\name\()_end
golden_\name\()_end:
.endm

/* The harness's own check: a return. */
golden blr
	blr
end_golden blr

	.section .note.GNU-stack, "", @progbits
