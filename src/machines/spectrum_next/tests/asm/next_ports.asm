; A boot ROM that checks the Next's registers and ports through the real ports, as a
; loader uses them, and reports through NextREG 0x10: flash boot from slot 1 when every
; check passed, from slot 2 + n when check n failed.
        .org 0
        di
        ld sp,0xC000
        ld hl,checks
        ld de,0x8000
        ld bc,checks_end-checks
        ldir
        jp 0x8000

; Copied to 0x8000. D holds the number of the check in progress.
checks:
        nextreg 0x03,0xB0       ; the +3 timing; the boot ROM's mapping ends
        ; 0: NextREG 0x00 and the board through the select and data ports
        ld d,0
        ld a,0x00
        call rdreg-checks+0x8000
        cp 0x0A
        jp nz,fail-checks+0x8000
        ld d,1
        ld a,0x0F
        call rdreg-checks+0x8000
        cp 3
        jp nz,fail-checks+0x8000
        ; 2: five writes to the Layer 2 clip window wrap; the read gives the second byte
        ld d,2
        ld bc,0x243B
        ld a,0x18
        out (c),a
        inc b
        ld a,0x11
        out (c),a
        ld a,0x22
        out (c),a
        ld a,0x33
        out (c),a
        ld a,0x44
        out (c),a
        ld a,0x55
        out (c),a
        in a,(c)
        cp 0x22
        jp nz,fail-checks+0x8000
        ; 3: an 8-bit colour reads back through NextREGs 0x41 and 0x44
        ld d,3
        nextreg 0x43,0x00
        nextreg 0x40,0x10
        nextreg 0x41,0x02
        nextreg 0x40,0x10
        ld a,0x41
        call rdreg-checks+0x8000
        cp 0x02
        jp nz,fail-checks+0x8000
        ld d,4
        ld a,0x44
        call rdreg-checks+0x8000
        cp 0x01
        jp nz,fail-checks+0x8000
        ; 5: a ULA+ colour written and read back through ports 0xBF3B and 0xFF3B
        ld d,5
        ld bc,0xBF3B
        ld a,0x3F
        out (c),a
        ld b,0xFF
        ld a,0x9A
        out (c),a
        in a,(c)
        cp 0x9A
        jp nz,fail-checks+0x8000
        ; 6: port 0x7FFD pages bank 3 into slots 6 and 7
        ld d,6
        ld bc,0x7FFD
        ld a,0x03
        out (c),a
        ld a,0x56
        call rdreg-checks+0x8000
        cp 6
        jp nz,fail-checks+0x8000
        ld a,0x5A
        ld (0xC000),a
        ; 7: locked, 0x7FFD changes nothing; NextREG 0x56 reaches the same page
        ld d,7
        ld bc,0x7FFD
        ld a,0x24
        out (c),a
        ld a,0x01
        out (c),a
        ld a,0x56
        call rdreg-checks+0x8000
        cp 8
        jp nz,fail-checks+0x8000
        nextreg 0x56,6
        ld a,(0xC000)
        cp 0x5A
        jp nz,fail-checks+0x8000
        ; 8: NextREG 0x08 bit 7 shows the lock
        ld d,8
        ld a,0x08
        call rdreg-checks+0x8000
        and 0x80
        jp nz,fail-checks+0x8000
        ; 9: the keyboard with no key down, and an unclaimed odd port
        ld d,9
        ld bc,0xFEFE
        in a,(c)
        cp 0xBF
        jp nz,fail-checks+0x8000
        ld bc,0x0001
        in a,(c)
        cp 0xFF
        jp nz,fail-checks+0x8000
        ; 10: the select port reads back the register it selected
        ld d,10
        ld bc,0x243B
        ld a,0x7B
        out (c),a
        in a,(c)
        cp 0x7B
        jp nz,fail-checks+0x8000
        nextreg 0x10,0x81
1:      halt
        jr 1b

fail:   ld a,d
        add a,0x82
        nextreg 0x10,a
1:      halt
        jr 1b

; NextREG A into A, through ports 0x243B and 0x253B.
rdreg:  ld bc,0x243B
        out (c),a
        inc b
        in a,(c)
        ret
checks_end:
