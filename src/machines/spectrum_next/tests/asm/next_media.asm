; A boot ROM that brings up the Next's serial and SPI devices as a loader does and
; reports through NextREG 0x10: slot 2 from the program it loads off the card when
; every check passed, slot 1 at the first check that failed (its number in 0xC001).
; The first pass only marks RAM and asks for a soft reset, which keeps RAM and, in
; configuration mode, enters the boot ROM again.
        .org 0
        di
        ld sp,0xBFF0
        ld a,(0xC000)
        cp 0xA5
        jr z,checks
        ld a,0xA5
        ld (0xC000),a
        nextreg 0x02,0x01
1:      jr 1b

checks:
        ; 1: the flash answers its identification (the MX25L25645G of a KS2 or KS3)
        ld a,0x7F
        out (0xE7),a
        ld a,0x9F
        out (0xEB),a
        in a,(0xEB)
        in a,(0xEB)
        cp 0xC2
        ld d,1
        jp nz,fail
        in a,(0xEB)
        cp 0x20
        jp nz,fail
        in a,(0xEB)
        cp 0x19
        jp nz,fail
        ld a,0xFF
        out (0xE7),a

        ; 2: a byte sent through the ESP UART comes back
        ld bc,0x133B
        ld a,0x3C
        out (c),a
        ld hl,0
2:      in a,(c)
        and 1
        jr nz,3f
        dec hl
        ld a,h
        or l
        jr nz,2b
        ld d,2
        jp fail
3:      ld bc,0x143B
        in a,(c)
        cp 0x3C
        ld d,2
        jp nz,fail

        ; 3: card 0 leaves the idle state
        ld a,0xFE
        out (0xE7),a
        ld hl,cmd0
        call command
        cp 0x01
        ld d,3
        jp nz,fail
        ld hl,cmd55
        call command
        ld hl,acmd41
        call command
        or a
        ld d,3
        jp nz,fail

        ; 4: sector 0 into RAM at 0x8000
        ld hl,cmd17
        call command
        or a
        ld d,4
        jp nz,fail
        call token
        ld hl,0x8000
        ld bc,0x00EB
        inir
        inir
        in a,(0xEB)
        in a,(0xEB)

        ; 5: the first 512 bytes of this ROM into sector 1
        ld hl,cmd24
        call command
        or a
        ld d,5
        jp nz,fail
        ld a,0xFF
        out (0xEB),a
        ld a,0xFE
        out (0xEB),a
        ld hl,0
        ld bc,0x00EB
        otir
        otir
        ld a,0xFF
        out (0xEB),a
        out (0xEB),a
        ld b,0
4:      in a,(0xEB)
        and 0x1F
        cp 0x05
        jr z,5f
        djnz 4b
        jp fail
5:      ld b,0
6:      in a,(0xEB)
        cp 0xFF
        jr z,7f
        djnz 6b
        jp fail
7:      ld a,0xFF
        out (0xE7),a
        jp 0x8000

; Sends the six command bytes at HL; A is the first reply byte that is not 0xFF.
command:
        ld bc,0x06EB
        otir
        ld b,0
1:      in a,(0xEB)
        cp 0xFF
        ret nz
        djnz 1b
        ret

; Waits for the start token of a data packet.
token:  ld b,0
1:      in a,(0xEB)
        cp 0xFE
        ret z
        djnz 1b
        pop hl
        jp fail

fail:   ld a,d
        ld (0xC001),a
        nextreg 0x10,0x81
1:      halt
        jr 1b

cmd0:   .byte 0x40,0,0,0,0,0x95
cmd55:  .byte 0x77,0,0,0,0,0x65
acmd41: .byte 0x69,0x40,0,0,0,0x77
cmd17:  .byte 0x51,0,0,0,0,0x55
cmd24:  .byte 0x58,0,0,0,1,0x6F
