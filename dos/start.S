// Start-up of TRILVOX.COM. DOS loads the file at offset 100h of a segment
// whose first 256 bytes are the program segment prefix (PSP), points CS, DS,
// ES and SS at that segment and jumps here. This code checks the machine,
// clears the zeroed data, sets up the stack, splits the command tail into
// argc/argv, calls run_player and exits with its status.
#include "dos/memory_layout.h"

#define PSP_TOP_SEGMENT 0x02  /* PSP word: first segment after the program's memory */
#define PSP_TAIL_LENGTH 0x80  /* PSP byte: length of the command tail */
#define PSP_TAIL 0x81         /* PSP: the command tail, ended by a CR */
#define MAX_TAIL_LENGTH 126   /* the tail's CR still fits in the PSP after this */

    .section .startup, "ax"
    .code16                     // 8086 code until the processor is known
    .globl _start
_start:
    // A 386 or later? FLAGS bits 12-15 cannot be cleared on an 8086/80186 and
    // cannot be set in real mode on an 80286.
    pushf
    pop     %bx                 // the flags as they came, restored below
    mov     %bx, %ax
    and     $0x0FFF, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xF000, %ax
    cmp     $0xF000, %ax
    jne     1f
    jmp     no_386              // (no conditional near jumps before a 386 is known)
1:
    mov     %bx, %ax
    or      $0xF000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    push    %bx
    popf
    test    $0xF000, %ax
    jnz     1f
    jmp     no_386
1:

    // The whole 64 KB segment must belong to the program.
    mov     PSP_TOP_SEGMENT, %ax
    mov     %cs, %dx
    sub     %dx, %ax
    cmp     $MIN_SEGMENTS, %ax
    jb      no_memory

    cld
    // Zeroed data: DOS does not clear memory beyond the file's image.
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb
    // The stack: 32-bit code addresses it through ESP, so its high half must
    // be 0. The free part is painted so that its use can be measured; no
    // interrupt may push onto it meanwhile.
    cli
    movl    $STACK_TOP, %esp
    mov     $__bss_end, %di
    mov     $STACK_TOP, %cx
    sub     %di, %cx
    mov     $STACK_PAINT, %al
    rep stosb
    sti
    xorl    %ebp, %ebp

    // argv[0] is the program's name; the arguments follow, split at blanks
    // and packed in place in the PSP, each ended by a NUL. Double quotes
    // group blanks into an argument and are dropped ("" is an empty one).
    movl    $program_name, argv
    movl    $1, argc
    mov     $PSP_TAIL, %si      // next byte of the tail
    mov     %si, %di            // where the current argument is packed
    xor     %bh, %bh
    mov     PSP_TAIL_LENGTH, %bl
    cmp     $MAX_TAIL_LENGTH, %bx
    jbe     1f
    mov     $MAX_TAIL_LENGTH, %bx
1:  add     %si, %bx            // end of the tail
next_argument:
    cmp     %bx, %si
    jae     arguments_done
    lodsb
    cmp     $0x20, %al
    je      next_argument
    cmp     $0x09, %al
    je      next_argument
    dec     %si
    movw    argc, %cx
    cmp     $MAX_ARGUMENTS, %cx
    ja      arguments_done      // argv is full: the rest is ignored
    shl     $2, %cx
    mov     %cx, %bp
    movw    %di, argv(%bp)      // argv[argc] = this argument (high half stays 0)
    incw    argc
    xor     %dl, %dl            // 1 inside double quotes
copy_character:
    cmp     %bx, %si
    jae     end_argument
    lodsb
    cmp     $0x22, %al
    jne     1f
    xor     $1, %dl
    jmp     copy_character
1:  test    %dl, %dl
    jnz     2f
    cmp     $0x20, %al
    je      end_argument
    cmp     $0x09, %al
    je      end_argument
2:  stosb
    jmp     copy_character
end_argument:
    movb    $0, (%di)
    inc     %di
    jmp     next_argument
arguments_done:

    .code16gcc                  // from here on the calling convention of the C++ code
    pushl   $argv
    pushl   argc
    call    _Z10run_playeriPPc   // int run_player(int argc, char* argv[])
    addl    $8, %esp
#ifdef TRILVOX_STACK_REPORT
    pushl   %eax
    call    report_stack_use
    popl    %eax
#endif
    mov     $0x4C, %ah          // INT 21h function 4Ch: exit with status AL
    int     $0x21

    .code16
no_386:
    mov     $message_386, %dx
    mov     $message_386_end - message_386, %cx
    jmp     refuse
no_memory:
    mov     $message_memory, %dx
    mov     $message_memory_end - message_memory, %cx
refuse:
    mov     $0x40, %ah          // INT 21h function 40h: write CX bytes at DS:DX
    mov     $2, %bx             // to standard error
    int     $0x21
    mov     $0x4C01, %ax        // exit with status 1
    int     $0x21

    .section .rodata
program_name:
    .asciz  "TRILVOX"
message_386:
    .ascii  "TRILVOX needs a 386 or later processor.\r\n"
message_386_end:
message_memory:
    .ascii  "TRILVOX needs 64 KB of free memory.\r\n"
message_memory_end:

    .section .bss
    .balign 4
argc:
    .space  4
argv:                           // char* argv[MAX_ARGUMENTS + 2], NULL-terminated
    .space  4 * (MAX_ARGUMENTS + 2)

    .section .note.GNU-stack, "", @progbits
