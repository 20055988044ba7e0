// Entry point of every .COM program of this build. DOS jumps here, at
// offset 100h, with CS = DS = ES = SS = the program's segment and SP near
// the top of it. The compiled code is 32-bit code run in a 16-bit segment
// (GCC's -m16), so it calls with 32-bit return addresses (calll) and
// addresses the stack through ESP.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld                     // the compiled code assumes DF = 0
        movzwl  %sp, %esp       // ESP's upper half is whatever DOS left

        // .bss takes no room in the file, so it is cleared here (ES is
        // the program's segment, and stays so: GCC's string code needs it).
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        calll   console_start
        calll   main

        // main's return value, the key code, is the exit status.
        movb    $0x4C, %ah
        int     $0x21

        .section .note.GNU-stack, "", @progbits
