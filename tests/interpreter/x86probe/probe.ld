/* The probe's layout: the control block, the code, then the records and stacks. The data
   page (0x25000000) is no segment: the probe maps it itself at start, below the span of its
   segments, so that the pages on both sides of it are plainly unmapped. A hole inside that
   span would be ambiguous: an i386 kernel maps each segment apart and leaves the hole
   unmapped (SEGV_MAPERR), qemu-i386 reserves the whole span without access (SEGV_ACCERR).
   The addresses are fixed: the tested side maps each segment at its link address, clear
   of the bench's own mappings. */
ENTRY(_start)
PHDRS {
  control PT_LOAD FLAGS(6);
  code PT_LOAD FLAGS(5);
  work PT_LOAD FLAGS(6);
}
SECTIONS {
  .probecontrol 0x25008000 : { KEEP(*(.probecontrol)) } :control
  .text 0x25100000 : { *(.text .text.*) *(.rodata .rodata.*) } :code
  .data ALIGN(0x1000) : { *(.data .data.*) } :work
  .bss : { *(.bss .bss.*) *(COMMON) } :work
  /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame*) }
}
