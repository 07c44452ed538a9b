; A guest for the savestate and JSON state tests, copied to 0x8000 and run there on a
; Next whose boot ROM is blank (8 KB of 0xFF). It maps RAM over the ROM and puts an IM 1
; handler at 0x0038 that counts frames, then loops for good: the border steps, an AY
; tone and a DAC level change, NextREGs and palette entries are written, Z80N
; instructions compute, and LDIR copies a block, so the saved state moves every frame.
; Absolute addresses in the copy at 0x8000 carry OFS. LOOP (0x8040) is the loop's head.
        .set OFS, 0x8000
        .set VARS, 0xC000

        .org 0
        di
        ld sp,0xBFF0
        nextreg 0x50,0x20       ; RAM over the ROM, for the handler
        ld hl,OFS+isr
        ld de,0x0038
        ld bc,isr_end-isr
        ldir
        ld bc,0xFFFD            ; AY chip 0: tone A, full volume
        ld a,7
        out (c),a
        ld b,0xBF
        ld a,0x3E
        out (c),a
        ld b,0xFF
        ld a,8
        out (c),a
        ld b,0xBF
        ld a,15
        out (c),a
        im 1
        ei
        jp OFS+loop

        .org 0x40
loop:
        ld hl,(VARS)
        inc hl
        ld (VARS),hl
        ld a,l
        and 7
        out (0xFE),a            ; border
        nextreg 0x40,a          ; palette index
        ld a,h
        nextreg 0x41,a          ; palette value
        ld d,l
        ld e,h
        mul d,e
        ld (VARS+2),de
        ld a,l
        swapnib
        out (0xDF),a            ; DAC
        ld bc,0xFFFD            ; AY register 0: the tone period follows the count
        xor a
        out (c),a
        ld b,0xBF
        out (c),l
        ld hl,VARS
        ld de,VARS+0x100
        ld bc,32
        ldir
        jr loop

isr:
        push af
        ld a,(VARS+4)
        inc a
        ld (VARS+4),a
        pop af
        ei
        reti
isr_end:
