/* Placeholders for the code addresses of BlockCode.h: each is a single trap until the
   run loop and its exec stubs take the names over. */

	.machine power7
	.section ".text"

.macro PLACEHOLDER name
	.align 2
	.globl \name
\name:
	trap
.endm

	PLACEHOLDER countTrampoline
	PLACEHOLDER countTrampolineLittleEndian
	PLACEHOLDER execLeaveRunLoop
	PLACEHOLDER execPartitionSwitch
	PLACEHOLDER execCacheFlush
	PLACEHOLDER execNullTargetCodeError
	PLACEHOLDER execNullTargetCodeBorderGuardEntryBlockError

	.section .note.GNU-stack, "", @progbits
