/* The probe's layout: a data page with no mapping after it, the control block, the code,
   then the records and stacks. The addresses are fixed: the tested side maps each segment
   at its link address, clear of the bench's own mappings. */
ENTRY(_start)
PHDRS {
  data PT_LOAD FLAGS(6);
  control PT_LOAD FLAGS(6);
  code PT_LOAD FLAGS(5);
  work PT_LOAD FLAGS(6);
}
SECTIONS {
  .probedata 0x25000000 (NOLOAD) : { . = . + 0x1000; } :data
  .probecontrol 0x25008000 : { KEEP(*(.probecontrol)) } :control
  .text 0x25100000 : { *(.text .text.*) *(.rodata .rodata.*) } :code
  .data ALIGN(0x1000) : { *(.data .data.*) } :work
  .bss : { *(.bss .bss.*) *(COMMON) } :work
  /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame*) }
}
