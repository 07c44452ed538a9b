; The machine code of the tape-loader tests, loaded by LOAD "" CODE at 0x8000 (the image
; is padded below it) and started by RANDOMIZE USR. Each loader reads two headerless
; blocks, 0x100 bytes at 0x9000 and 0x40 at 0xA000, and then jumps into the second,
; whose code writes 0x5A at RAN and returns to BASIC. A failed load writes 0xEE there.
;
;   32768: through LD-BYTES past its set-up, as custom loaders call the ROM: the first
;          block by CALL 0x0562, the second by CALL 0x0568.
;   32771: a turbo edge loader of its own that never calls the ROM, for blocks with a
;          1000 T pilot, short syncs and 600/1200 T bit pulses, polling port 0xFE.
RAN = 0x8F00
EAR = 0x40
BIT_SPLIT = 38          ; samples over both halves of a bit: a zero about 24, a one about 52

        .org 0x8000
        jp rom_entries
        jp turbo

rom_entries:
        ld ix,0x9000
        ld de,0x0100
        ld a,0xff
        scf
        inc d
        ex af,af'
        dec d
        di
        ld a,0x0f
        out (0xfe),a
        call 0x0562
        jr nc,failed
        ld ix,0xa000
        ld de,0x0040
        ld a,0xff
        scf
        inc d
        ex af,af'
        dec d
        di
        ld bc,RAN+0x10          ; where the LD (BC),A at 0x0568 writes
        ld a,0x22
        call 0x0568
        jr nc,failed
        jp 0xa000
failed:
        ld a,0xee
        ld (RAN),a
        ei
        ret

turbo:
        di
        ld ix,0x9000
        ld de,0x0100
        call turbo_block
        jr nc,failed
        ld ix,0xa000
        ld de,0x0040
        call turbo_block
        jr nc,failed
        jp 0xa000

; Loads DE bytes at IX, waiting for a pilot of 256 half-pulses as long as it takes;
; carry clear when an edge fails to come inside a bit.
turbo_block:
        in a,(0xfe)
        and EAR
        ld c,a
pilot:
        ld h,0
pilot_pulse:
        ld b,0
        call edge
        jr nc,pilot
        ld a,b
        cp 12
        jr c,pilot
        cp 40
        jr nc,pilot
        inc h
        jr nz,pilot_pulse
sync:
        ld b,0
        call edge
        jr nc,pilot
        ld a,b
        cp 12
        jr nc,sync
        ld b,0
        call edge               ; the second sync pulse
        jr nc,pilot
next_byte:
        ld l,1
next_bit:
        ld b,0
        call edge
        ret nc
        call edge
        ret nc
        ld a,b
        cp BIT_SPLIT
        ccf
        rl l
        jr nc,next_bit
        ld (ix+0),l
        inc ix
        dec de
        ld a,d
        or e
        jr nz,next_byte
        scf
        ret

; Counts in B until the EAR level differs from C's: carry set at the edge, C then holding
; the new level; carry clear when B runs out first.
edge:
        inc b
        ret z
        in a,(0xfe)
        and EAR
        cp c
        jr z,edge
        ld c,a
        scf
        ret
