// The one way into the BIOS and DOS; see bios.h for the register block.
//
// The compiled code keeps values in EBX, ESI, EDI and EBP across any call,
// all 32 bits of them (cprintf's format pointer stays in ESI across the
// scroll of a line feed), and it addresses its stack through ESP. A
// real-mode BIOS, DOS, or a resident program in front of them, owes its
// caller only the 16-bit registers, and some BIOSes lose even BP while
// scrolling: so every general register is saved whole around the
// interrupt, and ESP's upper half, which the stub cleared at start-up, is
// cleared again after it.
        .code16
        .section .text.call_interrupt, "ax"
        .globl call_video_bios, call_dos
call_video_bios:
        movb    $0x10, %cl
        jmp     call_interrupt
call_dos:
        movb    $0x21, %cl

// CL = interrupt vector.
call_interrupt:
        // INT takes its vector only as an immediate byte, so the byte is
        // written into the instruction below. The jump makes a 386 fetch
        // the instruction afresh rather than run what it prefetched.
        movb    %cl, interrupt_vector
        jmp     1f
1:      pushal

        movw    registers + 0, %ax
        movw    registers + 2, %bx
        movw    registers + 4, %cx
        movw    registers + 6, %dx
        .byte   0xCD            // INT imm8
interrupt_vector:
        .byte   0
        movw    %ax, registers + 0
        movw    %bx, registers + 2
        movw    %cx, registers + 4
        movw    %dx, registers + 6
        setc    registers + 8

        popal
        movzwl  %sp, %esp
        retl

        // Only the test fixtures use the keyboard BIOS, so this entry has
        // a section of its own, which the linker drops from ANYKEY.COM.
        .section .text.call_keyboard_bios, "ax"
        .globl call_keyboard_bios
call_keyboard_bios:
        movb    $0x16, %cl
        jmp     call_interrupt

        .section .bss.registers, "aw", @nobits
        .globl registers
registers:
        .skip   10

        .section .note.GNU-stack, "", @progbits
