/* Loads whose value nothing uses: a load from an unmapped page must fault even when its
   register is overwritten or its flags are replaced before anything reads them. Each case
   shows the signal, si_code and si_addr; a case that does not fault shows nothing. The
   rounds run often enough that the blocks are translated also at the usual threshold.
   Every handler leaves by jumping back, as siglongjmp does: what the program needs after
   the jump (the round count) is in memory. */
#include "fixture.inc"

	.set	UNMAPPED, 0xff0

	.data
rounds:	.long	16

/* CASE access...: the load, then an instruction that overwrites its register and flags. */
.macro CASE access:vararg
	SET_RESUME 1f
	\access
	xor	%ecx, %ecx
1:
.endm

	.text
	.globl	_start
_start:
	mov	$11, %ebx			/* SIGSEGV */
	mov	$on_fault, %ecx
	call	install_handler
round:
	CASE	mov UNMAPPED, %ecx
	CASE	movzbl UNMAPPED + 1, %ecx
	CASE	movswl UNMAPPED + 2, %ecx
	CASE	add UNMAPPED + 4, %ecx
	CASE	cmpl $1, UNMAPPED + 8
	CASE	testw %ax, UNMAPPED + 12
	CASE	cmpb $0, UNMAPPED + 14
	decl	rounds
	jnz	round
	jmp	finish

on_fault:
	mov	8(%esp), %esi			/* siginfo */
	mov	SI_SIGNO(%esi), %eax
	call	put_hex
	mov	SI_CODE(%esi), %eax
	call	put_hex
	mov	SI_ADDR(%esi), %eax
	call	put_hex
	call	put_newline
	RESUME
