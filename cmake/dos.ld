/* keblo.com: one 64 KiB segment, entered at 100h, right after the PSP. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  . = ALIGN(16) + 4096;  /* the stack: keblo needs under 1 KiB of it, DOS and interrupts the rest */
  __stack_top = .;
  ASSERT(__stack_top <= 0xFFFE, "keblo.com does not fit in one 64 KiB segment")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
