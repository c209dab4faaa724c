# The loader at the head of the master boot record we write.
#
# The BIOS loads the record at 0000:7C00 and jumps to it with the boot drive
# in DL. The loader moves itself to 0000:0600, so that the partition's own
# boot sector can be loaded where the BIOS put the record, then:
#   - finds the one entry of the table marked active (0x80); any other flag
#     than 0x00 or 0x80, or a second active entry: "Invalid partition table";
#   - with no active entry, hands the boot on to the next device (INT 18h), so
#     a disk written without an active partition never stops a machine booting;
#   - reads the partition's first sector to 0000:7C00, by the extended read
#     (INT 13h AH=42h) when INT 13h AH=41h says the BIOS offers it, else by the
#     CHS address in the entry (AH=02h), resetting the disk between tries;
#     a read that keeps failing: "Error loading operating system";
#   - a sector that does not end in 0x55 0xAA: "Missing operating system";
#     the word is cleared before every read, or a read that failed without
#     a word would find the record's own 0x55AA still there;
#   - jumps to it with DL the boot drive and DS:SI (and DS:BP) on the entry,
#     as partition boot sectors expect.
# Texts go to the screen through the BIOS teletype (INT 10h AH=0Eh); after
# one the machine waits with interrupts on, so Ctrl+Alt+Del still works.
#
# Linked at 0x0600. Everything up to the far jump runs at 0x7C00 and so
# uses no absolute address of its own. The record's bytes from 440 on (disk
# signature, table, 0x55AA) belong to the writer, and the three before them
# stay zero: the build refuses a loader longer than 437 bytes.

        .code16
        .text
        .globl  _start

        .set    RECORD_LOAD, 0x7C00
        .set    RECORD_HOME, 0x0600
        .set    TABLE, RECORD_HOME + 446
        .set    ENTRIES, 4
        .set    ENTRY_SIZE, 16
        .set    SIGNATURE, RECORD_LOAD + 510
        .set    TRIES, 5

_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $RECORD_LOAD, %sp
        mov     %ax, %ds
        mov     %ax, %es
        sti
        cld
        mov     $RECORD_LOAD, %si
        mov     $RECORD_HOME, %di
        mov     $256, %cx
        rep movsw
        ljmp    $0, $moved

moved:
        mov     %dl, drive

        # Find the active entry; BX keeps it, 0 while none is found.
        mov     $TABLE, %si
        mov     $ENTRIES, %cx
        xor     %bx, %bx
scan:
        mov     (%si), %al
        test    %al, %al
        jz      next
        cmp     $0x80, %al
        jne     invalid
        test    %bx, %bx
        jnz     invalid
        mov     %si, %bx
next:
        add     $ENTRY_SIZE, %si
        loop    scan
        test    %bx, %bx
        jnz     found
        int     $0x18
        jmp     halt

found:
        mov     %bx, active
        movb    $TRIES, tries
        # Extended reads offered: AH=41h answers carry clear, BX=AA55, and bit 0
        # of CX (the disk address packet calls).
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        mov     drive, %dl
        int     $0x13
        jc      chs_read
        cmp     $0xAA55, %bx
        jne     chs_read
        test    $1, %cl
        jz      chs_read

lba_read:
        # A BIOS may leave in the packet the count it managed to read (0
        # after a failure); a retry with that count would read nothing.
        movw    $1, packet_count
        movw    $0, SIGNATURE
        mov     active, %si
        mov     8(%si), %eax
        mov     %eax, packet_lba
        mov     $packet, %si
        mov     $0x42, %ah
        mov     drive, %dl
        int     $0x13
        jnc     loaded
        call    retry
        jmp     lba_read

chs_read:
        movw    $0, SIGNATURE
        mov     active, %si
        mov     1(%si), %dh
        mov     2(%si), %cx
        mov     drive, %dl
        mov     $RECORD_LOAD, %bx
        mov     $0x0201, %ax
        int     $0x13
        jnc     loaded
        call    retry
        jmp     chs_read

# A failed read: reset the disk and let the caller try again, or give up.
retry:
        decb    tries
        jz      load_error
        xor     %ah, %ah
        mov     drive, %dl
        int     $0x13
        ret

loaded:
        cmpw    $0xAA55, SIGNATURE
        jne     missing
        mov     active, %si
        mov     %si, %bp
        mov     drive, %dl
        ljmp    $0, $RECORD_LOAD

invalid:
        mov     $text_invalid, %si
        jmp     show
load_error:
        mov     $text_load_error, %si
        jmp     show
missing:
        mov     $text_missing, %si
show:
        lodsb
        test    %al, %al
        jz      halt
        mov     $0x0E, %ah
        mov     $0x0007, %bx
        int     $0x10
        jmp     show
halt:
        sti
        hlt
        jmp     halt

# The extended read's disk address packet: one sector to 0000:7C00.
        .balign 4
packet:
        .byte   16, 0
packet_count:
        .word   1
        .word   RECORD_LOAD, 0
packet_lba:
        .long   0, 0

active: .word   0
drive:  .byte   0
tries:  .byte   0

text_invalid:
        .asciz  "Invalid partition table"
text_load_error:
        .asciz  "Error loading operating system"
text_missing:
        .asciz  "Missing operating system"
