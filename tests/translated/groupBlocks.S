/* Hot loops of several blocks each, run long enough that their blocks are joined into one
   piece of code: a register written on one path of a loop and read only on the other, a
   register written before a computed jump and read only behind it, flags set in one block
   and read by a conditional jump two blocks later, and a store and a load of one address
   in different blocks. The words each loop leaves are printed. */
#include "fixture.inc"

	.set	ROUNDS, 20000

	.data
	.align	4
slot:	.long	0
targets:
	.long	computed_0, computed_1, computed_2, computed_3

	.text
	.globl	_start
_start:
/* EDX is written on both paths; only the odd path reads it before the join writes it. */
	mov	$ROUNDS, %ecx
	xor	%esi, %esi
	xor	%edi, %edi
one_path:
	test	$1, %cl
	jz	one_path_even
	mov	%ecx, %edx
	add	%edx, %esi
	jmp	one_path_join
one_path_even:
	lea	3(%ecx), %edx
	add	$7, %edi
one_path_join:
	mov	%ecx, %edx
	rol	$3, %edx
	xor	%edx, %edi
	dec	%ecx
	jnz	one_path
	mov	%esi, %eax
	call	put_hex
	mov	%edi, %eax
	call	put_hex
	mov	%edx, %eax
	call	put_hex
	call	put_newline

/* EAX is written ahead of the computed jump and read only by its targets. */
	mov	$ROUNDS, %ecx
	xor	%esi, %esi
computed:
	mov	%ecx, %ebx
	and	$3, %ebx
	mov	%ecx, %eax
	imul	$3, %eax
	jmp	*targets(, %ebx, 4)
computed_0:
	add	%eax, %esi
	jmp	computed_next
computed_1:
	sub	%eax, %esi
	jmp	computed_next
computed_2:
	xor	%eax, %esi
	jmp	computed_next
computed_3:
	lea	1(%esi, %eax), %esi
computed_next:
	dec	%ecx
	jnz	computed
	mov	%esi, %eax
	call	put_hex
	call	put_newline

/* The compare's flags reach the conditional jumps two blocks on. */
	mov	$ROUNDS, %ecx
	mov	$ROUNDS / 2, %edx
	xor	%esi, %esi
	xor	%edi, %edi
	xor	%ebx, %ebx
late_flags:
	cmp	%edx, %ecx
	jmp	late_flags_a
late_flags_a:
	lea	1(%ebx), %ebx
	jmp	late_flags_b
late_flags_b:
	jb	late_flags_below
	adc	$5, %edi
	jmp	late_flags_next
late_flags_below:
	pushf
	pop	%eax
	and	$ARITHMETIC_FLAGS, %eax
	add	%eax, %esi
late_flags_next:
	dec	%ecx
	jnz	late_flags
	mov	%esi, %eax
	call	put_hex
	mov	%edi, %eax
	call	put_hex
	mov	%ebx, %eax
	call	put_hex
	call	put_newline

/* A store in one block, loads of it and a read-modify-write in the next, a load after. */
	mov	$ROUNDS, %ecx
	xor	%esi, %esi
	xor	%edi, %edi
memory:
	mov	%ecx, slot
	jmp	memory_b
memory_b:
	mov	slot, %eax
	add	%eax, %esi
	addl	$3, slot
	jmp	memory_c
memory_c:
	mov	slot, %edx
	xor	%edx, %edi
	dec	%ecx
	jnz	memory
	mov	%esi, %eax
	call	put_hex
	mov	%edi, %eax
	call	put_hex
	mov	slot, %eax
	call	put_hex
	call	put_newline
	jmp	finish
