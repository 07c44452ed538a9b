; A boot ROM that plays three sources at once at 3.5 MHz: the beeper (port 0xFE bit 4)
; as a square of about 1 kHz, the DAC (port 0xDF, channels 0 and 3) as a square of
; about 500 Hz swinging either side of the midpoint, and AY chip 0's channel A as a
; 125 Hz tone (period 875 at the chip's 1.75 MHz) at full volume. Each half period of
; the beeper is 1,750 T-states give or take a few: a port write or two, then a DJNZ.
        .org 0
        di
        ld sp,0xC000
        nextreg 0x08,0x08       ; the DAC ports on
        ld de,0x006B            ; tone A period, fine
        call ayw
        ld de,0x0103            ; and coarse: 875
        call ayw
        ld de,0x073E            ; tone A only, no noise
        call ayw
        ld de,0x080F            ; channel A at full volume
        call ayw
loop:   ld a,0x10               ; beeper high, DAC high
        out (0xFE),a
        ld a,0xFF
        out (0xDF),a
        nop
        ld b,131
1:      djnz 1b
        xor a                   ; beeper low
        out (0xFE),a
        ld b,133
1:      djnz 1b
        ld a,0x10               ; beeper high, DAC low
        out (0xFE),a
        xor a
        out (0xDF),a
        nop
        nop
        ld b,131
1:      djnz 1b
        xor a                   ; beeper low
        out (0xFE),a
        ld b,132
1:      djnz 1b
        jr loop

; AY register D of chip 0 = E.
ayw:    ld bc,0xFFFD
        out (c),d
        ld b,0xBF
        out (c),e
        ret
