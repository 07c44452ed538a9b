; A boot ROM that builds a picture of several layers and then idles: a blue border,
; red ULA paper, a green Layer 2 band over display rows 64-95 (transparent elsewhere)
; a run of ten yellow tiles on tile row 28, in the bottom border, a cyan sprite over
; the band's lower edge, and a copper list that turns the paper blue from display line
; 170 and back to red at the top of each frame.
        .org 0
        di
        ld sp,0xC000
        nextreg 0x07,0x03       ; 28 MHz: the fills are done within a few frames
        ld a,0x01
        out (0xFE),a
        ld hl,0x5800
        ld de,0x5801
        ld bc,0x02FF
        ld (hl),0x10
        ldir
        ; Layer 2's first palette: 0xE3 transparent, 0x1C green.
        nextreg 0x43,0x10
        nextreg 0x40,0xE3
        nextreg 0x41,0xE3
        nextreg 0x40,0x1C
        nextreg 0x41,0x1C
        ; Layer 2's picture, banks 8-10, is SRAM pages 16-21 of 32 rows each: page 18
        ; holds rows 64-95.
        ld c,16
1:      ld a,c
        nextreg 0x56,a
        cp 18
        ld a,0xE3
        jr nz,2f
        ld a,0x1C
2:      ld hl,0xC000
        ld de,0xC001
        ld (hl),a
        push bc
        ld bc,0x1FFF
        ldir
        pop bc
        inc c
        ld a,c
        cp 22
        jr nz,1b
        nextreg 0x56,0x00
        ; The tilemap: nibble 0 transparent, definitions at 0x7800, tile 1 all nibble 1,
        ; the map at 0x6C00 (40 × 32 entries of two bytes, all tile 0 so far).
        nextreg 0x4C,0x00
        nextreg 0x6F,0x38
        ld hl,0x7820
        ld de,0x7821
        ld bc,31
        ld (hl),0x11
        ldir
        ld hl,0x6C00 + (28 * 40 + 10) * 2
        ld b,10
3:      ld (hl),1
        inc hl
        ld (hl),0
        inc hl
        djnz 3b
        ; The tilemap's first palette, entry 1 yellow.
        nextreg 0x43,0x30
        nextreg 0x40,0x01
        nextreg 0x41,0xFC
        nextreg 0x6B,0x80
        ld bc,0x123B
        ld a,0x02
        out (c),a
        ; Sprite pattern 0 all index 1, the first sprite palette's entry 1 cyan, and
        ; sprite 0 at x 200, y 120 (frame columns 400-431, lines 120-135).
        ld bc,0x303B
        xor a
        out (c),a
        ld b,0
        ld a,0x01
5:      out (0x5B),a
        djnz 5b
        ld bc,0x303B
        xor a
        out (c),a
        ld hl,sprite
        ld b,4
6:      ld a,(hl)
        out (0x57),a
        inc hl
        djnz 6b
        nextreg 0x43,0x20
        nextreg 0x40,0x01
        nextreg 0x41,0x1F
        nextreg 0x15,0x01
        ; The copper, run from the top of every frame.
        nextreg 0x61,0
        nextreg 0x62,0
        ld hl,list
        ld b,list_end-list
7:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 7b
        nextreg 0x62,0xC0
4:      jr 4b

sprite: .byte 200,120,0x00,0x80

; Paper 2 is the ULA's first palette, entry 18.
list:   .byte 0x43,0x00
        .byte 0x40,18
        .byte 0x41,0xA0         ; red, 0x140
        .byte 0x80,170          ; WAIT line 170
        .byte 0x40,18
        .byte 0x41,0x03         ; blue, 0x007
        .byte 0xFF,0xFF
list_end:
