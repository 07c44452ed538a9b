; 128K paging, shadow screen, AY port and interrupt probe, run as ROM page 0.
;
; Results from 0x8100 (bank 2, never paged away):
;   0x8100-0x8107  the byte read at 0xC000 with banks 0-7 paged, each marked 0x10 + bank
;   0x8108         0x4000 (bank 5), 0x8109 0x8000 (bank 2)
;   0x810A         AY register 7 after writing 0xFF, 0x810B register 1 after 0xFF,
;   0x810C         register 8 after 0xFF, 0x810D a read of 0xFFFF (bit 1 set: not the AY)
;   0x810E         0xC000 after a locked machine was asked for bank 4 (bank 3 stays)
;   0x8110-0x8111  interrupts counted (the IM 1 handler), 0x8112-0x8113 0xBEEF when done
RESULTS = 0x8100

        .org 0
        di
        jp start

        .org 0x38
        push hl
        ld hl,(RESULTS+16)
        inc hl
        ld (RESULTS+16),hl
        pop hl
        ei
        ret

        .org 0x100
start:
        ld sp,0x8000
        ld hl,RESULTS
        ld b,0x20
1:      ld (hl),0
        inc hl
        djnz 1b
        ; mark each bank through 0xC000
        ld e,0
2:      ld bc,0x7FFD
        out (c),e
        ld a,e
        add a,0x10
        ld (0xC000),a
        inc e
        ld a,e
        cp 8
        jr nz,2b
        ; read them back
        ld e,0
        ld hl,RESULTS
3:      ld bc,0x7FFD
        out (c),e
        ld a,(0xC000)
        ld (hl),a
        inc hl
        inc e
        ld a,e
        cp 8
        jr nz,3b
        ld a,(0x4000)
        ld (RESULTS+8),a
        ld a,(0x8000)
        ld (RESULTS+9),a
        ; AY: select through 0xFFFD, write through 0xBFFD, read back through 0xFFFD
        ld d,7
        call ay_ff
        ld (RESULTS+10),a
        ld d,1
        call ay_ff
        ld (RESULTS+11),a
        ld d,8
        call ay_ff
        ld (RESULTS+12),a
        ld bc,0xFFFF
        in a,(c)
        ld (RESULTS+13),a
        ; the shadow screen: 0xAA at bank 7's first byte, then show bank 7; lock with
        ; bank 3 paged and the 128 ROM; a later request for bank 4 is ignored
        ld bc,0x7FFD
        ld a,7
        out (c),a
        ld a,0xAA
        ld (0xC000),a
        ld a,0x2B
        out (c),a
        ld a,0x0C
        out (c),a
        ld a,(0xC000)
        ld (RESULTS+14),a
        ; count interrupts for a while
        im 1
        ei
        ld de,0
4:      halt
        ld hl,(RESULTS+16)
        ld a,h
        cp 0
        jr nz,4b
        ld a,l
        cp 10
        jr c,4b
        di
        ld hl,0xBEEF
        ld (RESULTS+18),hl
5:      jr 5b

ay_ff:
        ld bc,0xFFFD
        out (c),d
        ld b,0xBF
        ld a,0xFF
        out (c),a
        ld b,0xFF
        in a,(c)
        ret

