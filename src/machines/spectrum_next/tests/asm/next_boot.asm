; A boot ROM for the Next's clock tests. It sets the 60 Hz flag (NextREG 0x05) and the
; CPU speed (NextREG 0x07) from its parameter bytes, copies one of the 32-byte programs
; below to 0x8000 and jumps there; each program starts by writing NextREG 0x03 with the
; first parameter, which ends the boot ROM's mapping and picks the machine timing.
; Tests patch the parameters at 0x1FF0 before the machine is built.
        .org 0
        di
        ld sp,0xC000
        nextreg 0x06,0xA8       ; the Multiface NMI button works
        nextreg 0xC0,0x08       ; stackless NMI
        ld a,(params+1)
        nextreg 0x05,a
        ld a,(params+2)
        nextreg 0x07,a
        ld a,(params+3)
        add a,a
        add a,a
        add a,a
        add a,a
        add a,a
        ld l,a
        ld h,0x02
        ld de,0x8000
        ld bc,32
        ldir
        ld a,(params)
        jp 0x8000

; 0: idle
        .org 0x0200
        nextreg 0x03,a
1:      halt
        jr 1b
; 1: reads contended memory (page 10 in slot 2 at the 48K timing)
        .org 0x0220
        nextreg 0x03,a
1:      ld a,(0x4000)
        jr 1b
; 2: one read and one write of absolute addresses, then idle
        .org 0x0240
        nextreg 0x03,a
        ld a,(0xC000)
        ld (0xC001),a
1:      halt
        jr 1b
; 3: an NMI handler in RAM at 0x0066 (INC C; RETN) and a counting loop
        .org 0x0260
        nextreg 0x03,a
        nextreg 0x50,0x20
        ld hl,0xED0C
        ld (0x0066),hl
        ld a,0x45
        ld (0x0068),a
        ld hl,0xAAAA
        ld (0xBFFE),hl
1:      inc b
        jr 1b
; 4: reads port 0x123B, then idle
        .org 0x0280
        nextreg 0x03,a
        ld bc,0x123B
        in a,(c)
1:      halt
        jr 1b
; 5: writes 0xC000 without end
        .org 0x02A0
        nextreg 0x03,a
1:      ld (0xC000),a
        jr 1b

; 6: reads port BC into A without end (tests set BC and the raster)
        .org 0x02C0
        nextreg 0x03,a
1:      in a,(c)
        jr 1b
; 7: writes A to port BC without end (tests set A and BC)
        .org 0x02E0
        nextreg 0x03,a
1:      out (c),a
        jr 1b

        .org 0x1FF0
params: .byte 0xB0, 0x00, 0x00, 0x00  ; NextREG 0x03, 0x05, 0x07, program
