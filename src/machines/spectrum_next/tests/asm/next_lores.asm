; A boot ROM for a second picture: LoRes over the whole display in the ULA palette's
; 256 RGB332 colours, a 640 × 256 Layer 2 of vertical stripes over lines 100-150
; (priority mode 1, Layer 2 on top), and an 80-column text-mode tilemap row of a
; checker pattern on tile row 2, in the top border.
        .org 0
        di
        ld sp,0xC000
        nextreg 0x07,0x03       ; 28 MHz: the fills are done within a few frames
        ; The ULA palette: entry n is RGB332 n.
        nextreg 0x43,0x00
        nextreg 0x40,0x00
        ld b,0
1:      ld a,b
        nextreg 0x41,a
        inc b
        jr nz,1b
        ; LoRes rows 0-47 at 0x4000, rows 48-95 at 0x6000: byte = column + row.
        ld hl,0x4000
        call lores_half
        ld hl,0x6000
        call lores_half
        ; Layer 2's first palette: entry 0 transparent, 1-9 colours.
        nextreg 0x43,0x10
        nextreg 0x40,0x00
        nextreg 0x41,0xE3
        nextreg 0x41,0xE0
        nextreg 0x41,0xFC
        nextreg 0x41,0x1C
        nextreg 0x41,0x1F
        nextreg 0x41,0x03
        nextreg 0x41,0xE3
        nextreg 0x41,0xFF
        nextreg 0x41,0x92
        nextreg 0x41,0x49
        ; 640 × 256: pages 16-25 hold 32 byte columns each; page 16 + k has byte k << 4:
        ; even frame columns nibble k, odd ones nibble 0 (transparent).
        ld c,0
2:      ld a,c
        add a,16
        nextreg 0x56,a
        ld a,c
        add a,a
        add a,a
        add a,a
        add a,a
        ld hl,0xC000
        ld de,0xC001
        ld (hl),a
        push bc
        ld bc,0x1FFF
        ldir
        pop bc
        inc c
        ld a,c
        cp 10
        jr nz,2b
        nextreg 0x70,0x20
        nextreg 0x1C,0x01
        nextreg 0x18,0
        nextreg 0x18,159
        nextreg 0x18,100
        nextreg 0x18,150
        ; The tilemap in bank 7: the map at its start, definitions 0x1000 on; tile 1 a
        ; checker; no attribute bytes, every tile attribute 0x10.
        nextreg 0x56,14
        ld hl,0xD008
        ld b,4
3:      ld (hl),0xAA
        inc hl
        ld (hl),0x55
        inc hl
        djnz 3b
        ld hl,0xC000 + 2 * 80
        ld b,80
4:      ld (hl),1
        inc hl
        djnz 4b
        nextreg 0x56,0x00
        nextreg 0x6E,0x80
        nextreg 0x6F,0x90
        nextreg 0x6C,0x10
        nextreg 0x43,0x30
        nextreg 0x40,0x10
        nextreg 0x41,0xE3
        nextreg 0x41,0xFF
        nextreg 0x6B,0xE9
        ld bc,0x123B
        ld a,0x02
        out (c),a
        nextreg 0x15,0x84
5:      jr 5b

; 48 LoRes rows of 128 bytes from HL.
lores_half:
        ld b,48
1:      ld c,0
2:      ld a,c
        add a,b
        ld (hl),a
        inc hl
        inc c
        bit 7,c
        jr z,2b
        djnz 1b
        ret
