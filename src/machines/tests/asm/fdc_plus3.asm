; +3 floppy controller probe, run as ROM page 0 of a +3 with a disk in drive A.
; Motor on, SEEK to cylinder 2, SENSE INTERRUPT STATUS, then READ DATA of C 2 H 0 R 3
; (512 bytes) through ports 0x2FFD (status) and 0x3FFD (data).
;
; Results in bank 2:
;   0x8000-0x81FF  the sector's bytes
;   0x8200-0x8201  ST0 and PCN of the sense
;   0x8210-0x8216  the seven result bytes of READ DATA
;   0x8220-0x8221  bytes moved in the execution phase, 0x8222-0x8223 0xBEEF when done
        .org 0
        di
        ld sp,0x7000
        ld bc,0x1FFD
        ld a,0x08               ; motor on, this ROM page stays at 0x0000
        out (c),a
        ld hl,seek
        call command
        ld hl,sense
        call command
        ld hl,0x8200
        call results
        ld hl,read
        call command
        ld hl,0x8000
        ld de,0
exec:   ld bc,0x2FFD
        in a,(c)
        jp p,exec               ; wait for RQM
        bit 5,a
        jr z,done               ; EXM clear: the result phase
        ld b,0x3F
        in a,(c)
        ld (hl),a
        inc hl
        inc de
        jr exec
done:   ld (0x8220),de
        ld hl,0x8210
        call results
        ld hl,0xBEEF
        ld (0x8222),hl
        halt

; Sends the counted command at HL.
command:
        ld e,(hl)
        inc hl
1:      ld bc,0x2FFD
2:      in a,(c)
        jp p,2b
        ld b,0x3F
        ld a,(hl)
        out (c),a
        inc hl
        dec e
        jr nz,1b
        ret

; Reads result bytes to HL while the controller offers them (RQM with DIO).
results:
        ld bc,0x2FFD
1:      in a,(c)
        jp p,1b
        bit 6,a
        ret z
        bit 4,a
        ret z                   ; not busy: nothing left
        ld b,0x3F
        in a,(c)
        ld (hl),a
        inc hl
        ld b,0x2F
        jr 1b

seek:   .byte 3, 0x0F, 0x00, 2
sense:  .byte 1, 0x08
read:   .byte 9, 0x46, 0x00, 2, 0, 3, 2, 3, 0x2A, 0xFF
