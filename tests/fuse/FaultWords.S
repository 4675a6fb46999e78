/* Instruction words for the fault inspector's tests, assembled here and never executed:
   each is read as data, at the address a synthetic context names as NIP. */
	.machine power7
	.section ".rodata", "a"
	.align 2
	.globl faultWords
faultWords:
	stwx 3, 0, 5         /* 0: RA 0 in an (RA|0) form: (RB) alone */
	lwzx 3, 0, 5         /* 1 */
	lwz 3, -8(0)         /* 2: RA 0, negative D */
	lwzu 3, -16(4)       /* 3: update form, negative D */
	ld 3, -8(4)          /* 4: DS form, negative */
	std 3, -4(0)         /* 5: DS form, RA 0 (displacement's low bits dropped: -4) */
	stdu 3, -32(4)       /* 6 */
	lwbrx 3, 4, 5        /* 7: byte-reversed */
	sthbrx 3, 4, 5       /* 8 */
	lswi 3, 0, 4         /* 9: string forms */
	stswi 3, 4, 5        /* 10 */
	lswx 3, 4, 5         /* 11 */
	stswx 3, 4, 5        /* 12 */
	add 3, 4, 5          /* 13: no access */
	lvebx 3, 4, 5        /* 14: an access the description does not hold */
	lmw 30, 8(4)         /* 15: multiple-word transfers */
	stmw 3, 8(4)         /* 16 */
	stw 3, 0(4)          /* 17 */
	stwu 3, 2(4)         /* 18 */
	sthx 3, 4, 5         /* 19 */
	stbu 3, 1(4)         /* 20 */
	lha 3, 0(4)          /* 21: a load */
	stwcx. 3, 4, 5       /* 22: a conditional store */
	stfd 1, 0(4)         /* 23 */
	stfs 1, 0(4)         /* 24 */
	stfiwx 1, 4, 5       /* 25 */
	lbzx 3, 4, 5         /* 26 */
	ldbrx 3, 4, 5        /* 27 */
	stdbrx 3, 4, 5       /* 28 */
	.globl faultWordsEnd
faultWordsEnd:
	.section .note.GNU-stack, "", @progbits
