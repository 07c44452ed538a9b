; A boot ROM that erases the configuration flash's 4 KB page 3 and programs a message
; at its start, as a core updater does, then runs for good: a loop that counts in RAM,
; steps the border and an AY tone, under IM 1 interrupts that count frames.
        .org 0
        di
        jp start

        .org 0x38
        push af
        ld a,(0xC001)
        inc a
        ld (0xC001),a
        pop af
        ei
        reti

start:
        ld sp,0xBFF0
        im 1
        call wren
        ld a,0x7F
        out (0xE7),a
        ld a,0x20               ; erase the sector at 0x003000
        out (0xEB),a
        xor a
        out (0xEB),a
        ld a,0x30
        out (0xEB),a
        xor a
        out (0xEB),a
        ld a,0xFF
        out (0xE7),a
        call wren
        ld a,0x7F
        out (0xE7),a
        ld a,0x02               ; program from 0x003000
        out (0xEB),a
        xor a
        out (0xEB),a
        ld a,0x30
        out (0xEB),a
        xor a
        out (0xEB),a
        ld hl,message
        ld b,16
1:      ld a,(hl)
        out (0xEB),a
        inc hl
        djnz 1b
        ld a,0xFF
        out (0xE7),a
        xor a
        ld (0xC000),a
        ld (0xC001),a
        ei
loop:   ld hl,0xC000
        inc (hl)
        ld a,(hl)
        and 7
        out (0xFE),a
        ld bc,0xFFFD
        xor a
        out (c),a
        ld b,0xBF
        ld a,(hl)
        out (c),a
        ld b,0
2:      djnz 2b
        jr loop

wren:   ld a,0x7F
        out (0xE7),a
        ld a,0x06
        out (0xEB),a
        ld a,0xFF
        out (0xE7),a
        ret

message:
        .ascii "KORVALE FLASH OK"

