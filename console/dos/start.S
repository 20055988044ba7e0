// Entry point of every .COM program of this build. DOS jumps here, at
// offset 100h, with CS = DS = ES = SS = the program's segment and SP near
// the top of it. The compiled code is 32-bit code run in a 16-bit segment
// (GCC's -m16), so it calls with 32-bit return addresses (calll) and
// addresses the stack through ESP: on an 8086 or a 286 it would run
// instructions the CPU does not have. So the stub first makes sure it runs
// on a 386 or later, using only 8086 instructions until cpu_is_386.
        .code16
        .section .text.start, "ax"
        .globl _start, cpu_is_386
_start:
        // FLAGS bits 12-15 tell the three apart. An 8086 keeps them all
        // set, a 286 in real mode keeps them all clear, and a 386 lets
        // a program set IOPL and NT (12-14) while bit 15 stays clear. So
        // with 7000h written, AH reads back negative, zero or positive.
        pushf
        movw    $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        popf                    // the flags as DOS handed them over
        testb   %ah, %ah
        jg      cpu_is_386

        movw    $cpu_too_old_message, %dx
        movb    $0x09, %ah      // write a $-terminated string
        int     $0x21
        xorb    %al, %al        // exit status 0: nothing was asked
        jmp     exit

cpu_is_386:
        cld                     // the compiled code assumes DF = 0
        movzwl  %sp, %esp       // ESP's upper half is whatever DOS left

        // .bss takes no room in the file, so it is cleared here (ES is
        // the program's segment, and stays so: GCC's string code needs it).
        movw    $__bss_start, %di
        movw    $__bss_size, %cx
        xorb    %al, %al
        rep stosb

        calll   console_start
        calll   main

        // main's return value, the key code, is the exit status.
exit:
        movb    $0x4C, %ah
        int     $0x21

        .section .rodata.cpu_too_old_message, "a"
cpu_too_old_message:
        .ascii  "anykey needs a 386 or later\r\n$"

        .section .note.GNU-stack, "", @progbits
