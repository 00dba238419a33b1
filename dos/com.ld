/* TRILVOX.COM: one 64 KB segment. DOS loads the file image at offset 100h,
 * after the program segment prefix; zeroed data and the stack follow the
 * image inside the same segment. Keep STACK_TOP in step with memory_layout.h. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_TOP = 0xFFF0;
MIN_FREE_STACK = 2048;  /* the least stack the program may be left with */

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))  /* _start must be the first byte of the file */
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __stack_top = STACK_TOP;

    /* Constructors would need a runtime that this program does not have. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported in TRILVOX.COM")

    /DISCARD/ : { *(.eh_frame .eh_frame_hdr .comment .note .note.*) }
}

ASSERT(__bss_end + MIN_FREE_STACK <= STACK_TOP, "TRILVOX.COM: code, data and stack do not fit in 64 KB")
