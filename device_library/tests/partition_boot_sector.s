# A partition boot sector for the boot tests: it tells the first serial port
# (COM1) that it was reached, with what the master boot record handed it:
#   "partition boot sector: drive DD entry FF LLLLLLLL\r\n"
# DD the boot drive from DL, FF and LLLLLLLL the boot flag and first sector
# of the entry DS:SI points at, all in hex. Then it halts for good.

        .code16
        .text
        .globl  _start

        .set    COM1, 0x3F8
        .set    LINE_STATUS, COM1 + 5
        .set    SENT, 0x20  # transmit holding register empty

_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp
        mov     %ax, %es
        mov     %si, %bx        # the entry, read through the MBR's DS
        mov     %ds:(%bx), %ch
        mov     %ds:8(%bx), %ebp
        mov     %ax, %ds
        cld

        mov     $text_start, %si
        call    send_text
        mov     %dl, %al
        call    send_byte
        mov     $text_entry, %si
        call    send_text
        mov     %ch, %al
        call    send_byte
        mov     $' ', %al
        call    send_char
        mov     $4, %cl
1:      rol     $8, %ebp
        mov     %bp, %ax
        call    send_byte
        dec     %cl
        jnz     1b
        mov     $text_end, %si
        call    send_text
2:      hlt
        jmp     2b

send_text:
        lodsb
        test    %al, %al
        jz      1f
        call    send_char
        jmp     send_text
1:      ret

# AL as two hex digits.
send_byte:
        push    %ax
        shr     $4, %al
        call    send_digit
        pop     %ax
send_digit:
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     send_char
        add     $'A' - '0' - 10, %al
send_char:
        push    %dx
        push    %ax
        mov     $LINE_STATUS, %dx
1:      in      %dx, %al
        test    $SENT, %al
        jz      1b
        pop     %ax
        mov     $COM1, %dx
        out     %al, %dx
        pop     %dx
        ret

text_start:
        .asciz  "partition boot sector: drive "
text_entry:
        .asciz  " entry "
text_end:
        .asciz  "\r\n"

        .org    510
        .byte   0x55, 0xAA
