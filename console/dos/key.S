// getch (console.h): one key from standard input, its code 0-255.
//
// Standard input is first asked what it is (int 21h AX=4400h):
// - The keyboard, the console's input device, is read through DOS's direct
//   console input (AH=07h), without echo. A key without a character code
//   comes from it as 0 and then its scan code; both are read, so the scan
//   code is left neither to COMMAND.COM nor to the next program.
// - NUL gives 26 at once. DOS's read of it gives no byte, but DOSBox's
//   gives a 0 for each byte asked for, so its device bit decides.
// - Anything else, a file or another device (AUX, a serial port), is read
//   as a file (AH=3Fh), one byte, into the disk transfer area DOS gives
//   every program in its program segment prefix, whose command tail the
//   program ignores; where the read gives none (an exhausted file), the key
//   is 26, Ctrl-Z, DOS's end of file. Direct console input knows no end:
//   at the end of a file it returns garbage or hangs, and from NUL it
//   returns 0. A device that has no byte yet is waited for.
//
// Ctrl-C and Ctrl-2 are keys here, whatever BREAK says. DOS looks for a
// break at the start of a call: under BREAK OFF only in those of its
// console calls that check (AH=01h-05h and 08h-0Bh), under BREAK ON in
// nearly every call, the exit included; the calls of AH=33h are answered
// before any check. It looks at the BIOS break flag and asks the console,
// without taking it, for the byte a read would get next: a Ctrl-C waiting
// in the keyboard buffer, or the 3 that stands for the scan code after
// Ctrl-2's 0, is taken for a break. That echoes ^C, empties the buffer and
// calls int 23h, whose COMMAND.COM handler ends the program and asks a
// batch whether to go on. So BREAK goes off with the first call, before
// the device query and the reads (none of which checks then), and back as
// it was with the last, once the key is read whole and no break is left
// pending. The exit's own check under BREAK ON then finds no more than what
// was typed after the key: a Ctrl-C there is a break for whatever comes
// next, as it would be at the next program's first call.
//
// Ctrl-Break gives 3. The BIOS empties its keyboard buffer for it, puts
// the word 0000h there and sets its break flag, and DOS's console hands a
// reader a Ctrl-C in place of that word (FreeDOS's for as long as the flag
// is set, to the next programs' reads as well). So it reads as the Ctrl-C
// it means to DOS, and what is left of it is taken with it: the flag is
// cleared and the 0000h word dropped, so that no break is pending for DOS
// or the next program. Only the keyboard's read does so: with input
// redirected, a Ctrl-Break is no key of ANYKEY's and stays DOS's.
//
// Written in assembly for its size: the compiled code spends twice the
// bytes on each call through the register block, and ANYKEY.COM has to
// stay within 1 KiB. As in bios.S, and for the same reasons, every general
// register is kept whole across the calls, and ESP's upper half is cleared
// after them.
        .code16

        // int 21h functions (AH), with their sub-functions (AL) in AX.
        .set    kReadKeyNoEchoNoBreak, 0x07
        .set    kGetBreakChecking, 0x3300       // into DL
        .set    kSetBreakChecking, 0x3301       // from DL
        .set    kBreakCheckingOff, 0
        .set    kReadFromHandle, 0x3F
        .set    kGetDeviceInfo, 0x4400          // into DX
        .set    kStandardInput, 0               // its handle
        // Device information, DL. The low bits are for a device only; for
        // a file they are its drive's number.
        .set    kDeviceInfoIsDevice, 0x80
        .set    kDeviceInfoIsConsoleInput, 0x01
        .set    kDeviceInfoIsNulDevice, 0x04
        .set    kDeviceInfoIsKeyboard, kDeviceInfoIsDevice | kDeviceInfoIsConsoleInput
        .set    kDeviceInfoIsNul, kDeviceInfoIsDevice | kDeviceInfoIsNulDevice
        // Where a byte of redirected input is read to.
        .set    kTransferArea, 0x80
        // The key once redirected input has run out: Ctrl-Z.
        .set    kEndOfInputKey, 26

        // int 16h functions (AH).
        .set    kReadKeystroke, 0x00

        // The BIOS data area: the break flag, whose top bit the BIOS sets
        // for Ctrl-Break, and the keyboard buffer's offsets of the next key
        // to read and of the place for the next key typed.
        .set    kBiosData, 0x40
        .set    kBreakFlag, 0x71
        .set    kBreakFlagBit, 0x80
        .set    kKeyboardHead, 0x1A
        .set    kKeyboardTail, 0x1C
        // What the BIOS leaves in the buffer for Ctrl-Break.
        .set    kCtrlBreakWord, 0x0000

        // Where pushal puts EAX: it pushes EAX, ECX, EDX, EBX, ESP, EBP,
        // ESI and EDI, four bytes each.
        .set    kSavedEax, 7 * 4

        .section .text.getch, "ax"
        .globl  getch
getch:
        pushal
        movw    $kGetBreakChecking, %ax
        int     $0x21
        pushw   %dx                     // BREAK, for the end
        movw    $kSetBreakChecking, %ax
        movb    $kBreakCheckingOff, %dl
        int     $0x21

        movw    $kGetDeviceInfo, %ax
        xorw    %bx, %bx                // kStandardInput, in fewer bytes
        // DOS leaves DX alone when the call fails: then input reads as a
        // device other than the keyboard, and the read of it fails too.
        movw    $kDeviceInfoIsDevice, %dx
        int     $0x21
        movb    $kEndOfInputKey, %cl
        andb    $kDeviceInfoIsKeyboard | kDeviceInfoIsNul, %dl
        cmpb    $kDeviceInfoIsKeyboard, %dl
        je      read_keyboard
        cmpb    $kDeviceInfoIsNul, %dl
        je      have_key

        movb    $kReadFromHandle, %ah   // BX is standard input still
        movw    $1, %cx
        movw    $kTransferArea, %dx
        int     $0x21
        // AX is the number of bytes read, or on failure (carry set) the
        // error code, which for this call is 5 or 6, never 1.
        movb    $kEndOfInputKey, %cl
        decw    %ax
        jnz     have_key
        movb    kTransferArea, %cl
        jmp     have_key

read_keyboard:
        movb    $kReadKeyNoEchoNoBreak, %ah
        int     $0x21
        movb    %al, %cl
        testb   %al, %al
        jnz     1f
        movb    $kReadKeyNoEchoNoBreak, %ah     // the scan code of a key without a character code
        int     $0x21
1:      pushw   $kBiosData              // FS is the compiled code's too, which loads it afresh each time
        popw    %fs
        andb    $~kBreakFlagBit & 0xFF, %fs:kBreakFlag
        movw    %fs:kKeyboardHead, %bx
        cmpw    %fs:kKeyboardTail, %bx
        je      have_key
        cmpw    $kCtrlBreakWord, %fs:(%bx)
        jne     have_key
        movb    $kReadKeystroke, %ah
        int     $0x16

have_key:
        popw    %dx
        movw    $kSetBreakChecking, %ax
        int     $0x21
        movw    %sp, %bp                // the key into AL as pushal saved it
        movb    %cl, kSavedEax(%bp)
        popal
        movzbl  %al, %eax
        movzwl  %sp, %esp
        retl

        .section .note.GNU-stack, "", @progbits
