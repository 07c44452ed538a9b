; A boot ROM that switches the layer order in the middle of a frame: blue ULA paper
; under an opaque red Layer 2 (priority mode 0), then, at active video line 100 of the
; second frame, NextREG 0x15 to mode 2, which puts the ULA over Layer 2.
        .org 0
        di
        ld sp,0xC000
        ld hl,0x5800
        ld de,0x5801
        ld bc,0x02FF
        ld (hl),0x08
        ldir
        ; Layer 2's first palette, entry 0 red: its bytes, all 0, are opaque red.
        nextreg 0x43,0x10
        nextreg 0x40,0x00
        nextreg 0x41,0xE0
        ld bc,0x123B
        ld a,0x02
        out (c),a
        ; Line 200, then line 100: the line of the frame after.
        ld bc,0x243B
        ld a,0x1F
        out (c),a
        inc b
1:      in a,(c)
        cp 200
        jr nz,1b
2:      in a,(c)
        cp 100
        jr nz,2b
        nextreg 0x15,0x08
3:      jr 3b
