# The x87's constants under each rounding control: log2 10 rounds up to the next value,
# log2 e, pi, log10 2 and ln 2 round down and toward zero to the one before (found by the
# fuzzer, seed 87: the loads kept the value rounded to nearest).
# environment: VEXA_CFG_X87_PRECISION_TYPE=80BIT
.intel_syntax noprefix
.text
fuzz_body:
  mov WORD PTR [fuzz_buf+3072], 0x37f
  fldcw WORD PTR [fuzz_buf+3072]
  fld1
  fstp TBYTE PTR [fuzz_buf+0]
  fldl2t
  fstp TBYTE PTR [fuzz_buf+10]
  fldl2e
  fstp TBYTE PTR [fuzz_buf+20]
  fldpi
  fstp TBYTE PTR [fuzz_buf+30]
  fldlg2
  fstp TBYTE PTR [fuzz_buf+40]
  fldln2
  fstp TBYTE PTR [fuzz_buf+50]
  fldz
  fstp TBYTE PTR [fuzz_buf+60]
  mov WORD PTR [fuzz_buf+3072], 0x77f
  fldcw WORD PTR [fuzz_buf+3072]
  fld1
  fstp TBYTE PTR [fuzz_buf+70]
  fldl2t
  fstp TBYTE PTR [fuzz_buf+80]
  fldl2e
  fstp TBYTE PTR [fuzz_buf+90]
  fldpi
  fstp TBYTE PTR [fuzz_buf+100]
  fldlg2
  fstp TBYTE PTR [fuzz_buf+110]
  fldln2
  fstp TBYTE PTR [fuzz_buf+120]
  fldz
  fstp TBYTE PTR [fuzz_buf+130]
  mov WORD PTR [fuzz_buf+3072], 0xb7f
  fldcw WORD PTR [fuzz_buf+3072]
  fld1
  fstp TBYTE PTR [fuzz_buf+140]
  fldl2t
  fstp TBYTE PTR [fuzz_buf+150]
  fldl2e
  fstp TBYTE PTR [fuzz_buf+160]
  fldpi
  fstp TBYTE PTR [fuzz_buf+170]
  fldlg2
  fstp TBYTE PTR [fuzz_buf+180]
  fldln2
  fstp TBYTE PTR [fuzz_buf+190]
  fldz
  fstp TBYTE PTR [fuzz_buf+200]
  mov WORD PTR [fuzz_buf+3072], 0xf7f
  fldcw WORD PTR [fuzz_buf+3072]
  fld1
  fstp TBYTE PTR [fuzz_buf+210]
  fldl2t
  fstp TBYTE PTR [fuzz_buf+220]
  fldl2e
  fstp TBYTE PTR [fuzz_buf+230]
  fldpi
  fstp TBYTE PTR [fuzz_buf+240]
  fldlg2
  fstp TBYTE PTR [fuzz_buf+250]
  fldln2
  fstp TBYTE PTR [fuzz_buf+260]
  fldz
  fstp TBYTE PTR [fuzz_buf+270]
  mov WORD PTR [fuzz_buf+3072], 0x37f
  fldcw WORD PTR [fuzz_buf+3072]
  ret
.section .rodata
.p2align 2
fuzz_flags_mask: .long 0x400
fuzz_rounds: .long 1
.data
.p2align 6
fuzz_buf: .zero 4096
.p2align 4
fuzz_initial_state: .long 0, 0, 0, 0, 0, 0, 0, 0, 0x202, 0, 0, 0, 0, 0, 0, 0
fuzz_initial_fx:
.short 0x37f
.zero 22
.long 0x1f80, 0xffff
.zero 480
.section .rodata
.p2align 2
.globl fuzz_programs
fuzz_programs:
.long 87, fuzz_body, fuzz_buf, fuzz_initial_state, fuzz_initial_fx, fuzz_rounds, fuzz_flags_mask
.globl fuzz_program_count
fuzz_program_count: .long 1
.section .note.GNU-stack,"",@progbits
