; A boot ROM for twin runs: writes that change what the picture or the devices show,
; mixed with writes of the same ports and registers that leave them as they were, on
; every line of several frames. NextREG 0x07's value is at 0x1FF0; the program at
; 0x1FF1: 0 the port loop, 1 the NextREG loop. The picture: a border, ULA cells in
; four attributes (one of them transparent), Layer 2 black in bank 8 and green in its
; shadow bank 11, which the picture never shows, the shadow screen in bank 7 blank.
        .set OFS, 0x8000

        .org 0
        di
        ld sp,0xBFF0
        ld hl,main
        ld de,OFS
        ld bc,end-main
        ldir
        ld a,(0x1FF0)
        ld b,a
        ld a,(0x1FF1)
        ld c,a
        push bc
        jp OFS

; Copied to 0x8000: the boot ROM's mapping ends with the +3 timing, so 0x7FFD decodes.
main:   nextreg 0x03,0xB0
        pop bc
        push bc
        ld a,b
        nextreg 0x07,a
        nextreg 0x15,0x08       ; the ULA over Layer 2
        ; Attributes cycling through four values; bright magenta paper and ink is the
        ; transparent colour.
        ld hl,0x5800
1:      ld a,l
        and 3
        ld d,0x5B
        jr z,2f
        rlca
        rlca
        rlca
        or 0x01
        ld d,a
2:      ld (hl),d
        inc hl
        ld a,h
        cp 0x5B
        jr nz,1b
        ld hl,0x4000
3:      ld (hl),l
        inc hl
        ld a,h
        cp 0x58
        jr nz,3b
        ; Layer 2's palette: 0x1C green; its shadow bank 11 starts at SRAM page 22.
        nextreg 0x43,0x10
        nextreg 0x40,0x1C
        nextreg 0x41,0x1C
        nextreg 0x56,22
        ld hl,0xC000
        ld de,0xC001
        ld bc,0x1FFF
        ld (hl),0x1C
        ldir
        nextreg 0x56,0x00
        pop bc
        ld a,c
        or a
        jp nz,regs+OFS-main

; The ports, each written on every pass, with the value that shows changing every few
; hundred passes and the rest changing on every pass.
ports:  ld hl,0
4:      inc hl
        ; 0xFE: the speaker bit every 16 passes, the border every 256.
        ld a,l
        and 0x10
        ld e,a
        ld a,h
        and 7
        or e
        out (0xFE),a
        ; 0xFF: the interrupt bit every 64 passes, the alternate screen every 512.
        ld a,l
        and 0x40
        ld e,a
        ld a,h
        rrca
        and 1
        or e
        out (0xFF),a
        ; 0x7FFD: the bank at 0xC000 every pass, the shadow screen every 1024.
        ld a,h
        and 4
        add a,a
        ld e,a
        ld a,l
        and 7
        or e
        ld bc,0x7FFD
        out (c),a
        ; 0x123B: the paging offset every other pass; else the CPU's mapping bits from
        ; the counter, the enable every 256 passes and the shadow bank every 2048.
        ld bc,0x123B
        ld a,l
        rrca
        jr nc,5f
        and 7
        or 0x10
        out (c),a
        jr 4b
5:      and 0x05
        ld e,a
        ld a,h
        and 1
        add a,a
        or e
        ld e,a
        ld a,h
        and 8
        or e
        out (c),a
        jr 4b

; The CTC's channel 0 counts, channel 1 stands; then NextREG writes on every pass: the
; user register and a palette entry every pass, the UART's joystick wiring (NextREG
; 0x0B) and, half way between, the CTC's interrupt enables every 256.
regs:   ld bc,0x183B
        ld a,0x05
        out (c),a
        ld a,200
        out (c),a
        ld hl,0
6:      inc hl
        ld a,l
        nextreg 0x7F,a
        nextreg 0x40,0x20
        nextreg 0x41,a
        cp 0x80
        jr z,7f
        or a
        jr nz,6b
        ld a,h
        and 1
        rrca
        or 0x20
        nextreg 0x0B,a
        jr 6b
7:      ld a,h
        and 3
        nextreg 0xC5,a
        jr 6b
end:
