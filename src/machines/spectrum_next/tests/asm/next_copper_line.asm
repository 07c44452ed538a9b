; A boot ROM whose copper repaints within lines. The screen is paper 7 (palette entry
; 23, white) with a white border (border 7 shows entry 23 too). On display line 100 the
; copper writes entry 23 four times across the line: red at WAIT column 0, green at 8,
; blue at 20 and yellow at 34 (in the right border); from line 102 it is white again.
; On display line 120 it makes white the global transparent colour from column 16 on,
; and at column 0 of line 121 takes that back, so the fallback colour (NextREG 0x4A,
; cyan) shows in between. On lines 140 to 179 it writes entry 23 at column 0 of each
; line with the line's number, and at line 180 white again. The list runs from the top
; of every frame. The CPU speed is at 0x1FF0; the CPU leaves the boot ROM and halts in
; RAM.
        .org 0
        di
        ld sp,0xC000
        ld a,(params)
        nextreg 0x07,a
        ld a,7
        out (0xFE),a
        ld hl,0x4000
        ld de,0x4001
        ld bc,0x17FF
        ld (hl),0
        ldir
        ld hl,0x5800
        ld de,0x5801
        ld bc,0x02FF
        ld (hl),0x38
        ldir
        nextreg 0x4A,0x1F
        nextreg 0x61,0
        nextreg 0x62,0
        ld hl,list
        ld b,list_end-list
1:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 1b
        ; Lines 140 to 179: WAIT line, column 0; entry 23 = the line.
        ld c,140
3:      nextreg 0x63,0x80
        ld a,c
        nextreg 0x63,a
        nextreg 0x63,0x40
        nextreg 0x63,23
        nextreg 0x63,0x41
        nextreg 0x63,a
        inc c
        ld a,c
        cp 180
        jr nz,3b
        ld hl,tail
        ld b,tail_end-tail
4:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 4b
        nextreg 0x62,0xC0
        ld hl,idle
        ld de,0x8000
        ld bc,idle_end-idle
        ldir
        jp 0x8000

idle:   nextreg 0x03,0xB0
2:      halt
        jr 2b
idle_end:

; WAIT h v is 0x8000 | h << 9 | v, high byte first; MOVE is register, value.
list:   .byte 0x80,0            ; WAIT line 0: entry 23 white
        .byte 0x40,23
        .byte 0x41,0xB6
        .byte 0x80,100          ; line 100, column 0: red
        .byte 0x40,23
        .byte 0x41,0xE0
        .byte 0x90,100          ; column 8: green
        .byte 0x40,23
        .byte 0x41,0x1C
        .byte 0xA8,100          ; column 20: blue
        .byte 0x40,23
        .byte 0x41,0x03
        .byte 0xC4,100          ; column 34, the right border: yellow
        .byte 0x40,23
        .byte 0x41,0xFC
        .byte 0x80,102          ; line 102: white again
        .byte 0x40,23
        .byte 0x41,0xB6
        .byte 0xA0,120          ; line 120, column 16: white is transparent
        .byte 0x14,0xB6
        .byte 0x80,121          ; line 121, column 0: back to 0xE3
        .byte 0x14,0xE3
list_end:
tail:   .byte 0x80,180          ; line 180: white again
        .byte 0x40,23
        .byte 0x41,0xB6
        .byte 0xFF,0xFF         ; WAIT for a line that never comes
tail_end:

        .org 0x1FF0
params: .byte 0x00
