/* Loops on a writable and executable page that store into their own code while it runs: the
   immediate of the instruction right after the store, of one three instructions on, and of
   one before the store in the same block (seen from the next round on). Each loop runs
   1,000 rounds with ECX counting from 1 and adds what the patched instruction gives to ESI;
   the sums are printed. */
#include "fixture.inc"

	.set	SYS_MMAP2, 192
	.set	PROT_ALL, 7
	.set	MAP_PRIVATE_ANONYMOUS, 0x22
	.set	ROUNDS, 1000

	.bss
	.lcomm	page, 4

	.text
/* The loops, copied to the page and called there with EBX = the copy's first byte. An
   immediate is reached from EBX by its distance from `loops`. */
loops:
next_instruction:
	xor	%esi, %esi
	mov	$1, %ecx
1:	mov	%ecx, next_immediate - loops(%ebx)
	.byte	0xb8			/* mov $imm32, %eax */
next_immediate:
	.long	0
	add	%eax, %esi
	inc	%ecx
	cmp	$ROUNDS, %ecx
	jbe	1b
	ret
further_instruction:
	xor	%esi, %esi
	mov	$1, %ecx
1:	mov	%ecx, further_immediate - loops(%ebx)
	mov	%ecx, %edx
	xor	%eax, %eax
	add	%edx, %eax
	.byte	0x05			/* add $imm32, %eax */
further_immediate:
	.long	0
	add	%eax, %esi
	inc	%ecx
	cmp	$ROUNDS, %ecx
	jbe	1b
	ret
earlier_instruction:
	xor	%esi, %esi
	mov	$1, %ecx
1:	.byte	0xb8			/* mov $imm32, %eax */
earlier_immediate:
	.long	0
	add	%eax, %esi
	mov	%ecx, earlier_immediate - loops(%ebx)
	inc	%ecx
	cmp	$ROUNDS, %ecx
	jbe	1b
	ret
loops_end:

	.globl	_start
_start:
	mov	$SYS_MMAP2, %eax
	xor	%ebx, %ebx
	mov	$4096, %ecx
	mov	$PROT_ALL, %edx
	mov	$MAP_PRIVATE_ANONYMOUS, %esi
	mov	$-1, %edi
	xor	%ebp, %ebp
	int	$0x80
	mov	%eax, page
	mov	%eax, %edi
	mov	$loops, %esi
	mov	$loops_end - loops, %ecx
	cld
	rep	movsb
	.irp	entry, next_instruction, further_instruction, earlier_instruction
	mov	page, %ebx
	lea	\entry - loops(%ebx), %eax
	call	*%eax
	mov	%esi, %eax
	call	put_hex
	call	put_newline
	.endr
	jmp	finish
