; A boot ROM that loads a copper list which repaints ULA palette entry 7 at two lines,
; starts the copper in the mode given at 0x1FF0 (bits 7:6 of NextREG 0x62) with the CPU
; speed at 0x1FF1, then leaves the boot ROM and halts in RAM.
        .org 0
        di
        ld sp,0xC000
        ld a,(params+1)
        nextreg 0x07,a
        nextreg 0x61,0
        nextreg 0x62,0
        ld hl,list
        ld b,list_end-list
1:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 1b
        ld a,(params)
        nextreg 0x62,a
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
list:   .byte 0x80,100          ; WAIT line 100
        .byte 0x40,0x07         ; palette index 7
        .byte 0x41,0xE0         ; red
        .byte 0x00,0x00         ; NOP
        .byte 0x80,140          ; WAIT line 140
        .byte 0x40,0x07
        .byte 0x41,0x1C         ; green
        .byte 0xFF,0xFF         ; WAIT for a line that never comes
list_end:

        .org 0x1FF0
params: .byte 0xC0,0x00
