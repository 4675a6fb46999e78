/* An undefined opcode in the middle of a hot block: each round the instructions before
   it run, then SIGILL arrives at its address; the handler records what it was given and
   jumps back into the loop. The records are printed at the end. */
#include "fixture.inc"

	.set	ROUNDS, 20

	.globl	_start
_start:
	mov	$4, %ebx			/* SIGILL */
	mov	$on_sigill, %ecx
	call	install_handler
	xor	%edx, %edx
	mov	$ROUNDS, %edi
round:
	SET_RESUME next_round
	mov	%edi, %eax
	imul	$3, %eax
	add	$0x100, %eax
	inc	%edx
	cmp	$7, %eax
undefined:
	ud2
	add	$0x55, %eax			/* never reached */
	inc	%edx
next_round:
	dec	%edi
	jnz	round
	mov	%edx, %eax
	call	put_hex
	call	put_newline
	jmp	finish

/* Records the signal, si_code, si_addr, the frame's EIP relative to the opcode, EAX, EDX
   and the arithmetic flags, one line a round. */
on_sigill:
	mov	8(%esp), %esi			/* siginfo */
	mov	12(%esp), %edi			/* ucontext */
	mov	SI_SIGNO(%esi), %eax
	call	put_hex
	mov	SI_CODE(%esi), %eax
	call	put_hex
	mov	SI_ADDR(%esi), %eax
	sub	$undefined, %eax
	call	put_hex
	mov	UC_EIP(%edi), %eax
	sub	$undefined, %eax
	call	put_hex
	mov	UC_EAX(%edi), %eax
	call	put_hex
	mov	UC_EDX(%edi), %eax
	call	put_hex
	mov	UC_EFLAGS(%edi), %eax
	and	$ARITHMETIC_FLAGS, %eax
	call	put_hex
	call	put_newline
	mov	UC_EDX(%edi), %edx		/* the loop goes on with the frame's EDX and EDI */
	mov	UC_EDI(%edi), %edi
	RESUME
