; A boot ROM that checks the memory map as a loader relies on it and reports through
; NextREG 0x10: flash boot from slot 2 when every check passed, slot 1 when one failed.
; On the way it prints a message through the boot ROM's print routine at 0x0103.
        .org 0
        di
        ld sp,0xC000
        ld hl,message
        push hl
        call print
        pop hl
        ; the 8 KiB image is seen at 0x0000 and again at 0x2000
        ld a,(0x0000)
        ld b,a
        ld a,(0x2000)
        cp b
        jp nz,fail
        ld hl,checks
        ld de,0x8000
        ld bc,checks_end-checks
        ldir
        jp 0x8000
fail:   nextreg 0x10,0x81
1:      halt
        jr 1b

        .org 0x0103
print:  ret

message:
        .ascii "ROM"
        .byte 0x07
        .ascii " OK"
        .byte 0

; Copied to 0x8000: leaves the boot ROM in configuration mode, writes through the
; configuration-mode bank 20 (SRAM page 8) and reads the byte back through MMU slot 6.
checks:
        nextreg 0x03,0xB0
        nextreg 0x04,20
        ld a,0x5A
        ld (0x0001),a
        nextreg 0x56,8
        ld a,(0xC001)
        cp 0x5A
        jr nz,2f
        nextreg 0x10,0x82
1:      halt
        jr 1b
2:      nextreg 0x10,0x81
        jr 1b
checks_end:
