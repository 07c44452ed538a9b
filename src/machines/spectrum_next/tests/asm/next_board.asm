; Guest programs for what the board does where it is easy to get wrong, run from the
; boot ROM from power-on. Tests patch the program at 0x1FF0 and its parameter at 0x1FF1;
; results go to RES on; each program ends looping at its own last line.
        .set RES, 0x9000
        .set FLAG, 0x9100
        .set OFS, 0x8000
        .set RUN, 0xA000
        .set RUN_LEN, 3000

        .org 0
        di
        ld sp,0xBFF0
        ld a,(0x1FF0)
        add a,a
        ld l,a
        ld h,0
        ld de,table
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        jp (hl)

table:  .word layer2_shadow, hires, prefixes, dma_readback, defaults

; The IM 1 handler of the prefix program: RES counts the interrupts taken between
; instructions (returning to the run's start or to the JP after its instruction), RES+1
; those taken inside the run.
        .org 0x38
        push af
        push hl
        ld hl,4
        add hl,sp
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        ld a,h
        cp (RUN+RUN_LEN+3)>>8
        jr nz,1f
        ld a,l
        cp (RUN+RUN_LEN+3)&0xFF
        jr z,3f
1:      ld a,h
        cp RUN>>8
        jr nz,2f
        ld a,l
        or a
        jr z,3f
2:      ld hl,RES+1
        inc (hl)
        jr 4f
3:      ld hl,RES
        inc (hl)
4:      pop hl
        pop af
        ei
        ret

; Past 0x0103, where the frame loop reads the boot ROM's messages.
        .org 0x0200

; 0: Layer 2 with port 0x123B's shadow bit. The accesses mapped over 0x0000-0x3FFF reach
; the shadow bank 11 (green) while the bit is set and bank 8 (red) while it is clear;
; then the bit stays set and Layer 2 shows. From RAM: the mapping takes writes only
; once the boot ROM is off.
layer2_shadow:
        ld hl,l2
        ld de,OFS
        ld bc,l2_end-l2
        ldir
        jp OFS
l2:     nextreg 0x03,0xB3
        ld bc,0x123B
        ld a,0x0F               ; reads and writes mapped, Layer 2 shown, the shadow bit
        out (c),a
        ld hl,0x0000
        ld de,0x0001
        ld (hl),0x1C
        push bc
        ld bc,0x00FF
        ldir
        pop bc
        ld a,0x07               ; the same without the shadow bit
        out (c),a
        ld hl,0x0000
        ld de,0x0001
        ld (hl),0xE0
        push bc
        ld bc,0x00FF
        ldir
        pop bc
        ld a,0x0A               ; shown, the shadow bit set, no mapping
        out (c),a
1:      jr 1b
l2_end:

; 1: the Timex hi-res mode in colour 5 with ULANext and ink mask 7: ink index 5 green,
; paper index 138 transparent (parameter 0) or red (1), the fallback colour blue. Every
; bitmap byte of both screens 0xF0.
hires:  nextreg 0x43,0x01
        nextreg 0x42,0x07
        nextreg 0x40,5
        nextreg 0x41,0x1C
        nextreg 0x40,138
        ld a,(0x1FF1)
        or a
        ld a,0xE3
        jr z,1f
        ld a,0xE0
1:      nextreg 0x41,a
        nextreg 0x4A,0x03
        ld hl,0x4000
        ld de,0x4001
        ld bc,0x17FF
        ld (hl),0xF0
        ldir
        ld hl,0x6000
        ld de,0x6001
        ld bc,0x17FF
        ld (hl),0xF0
        ldir
        ld a,2                  ; a border colour the hi-res mode does not show
        out (0xFE),a
        ld a,0x2E               ; hi-res, colour 5
        out (0xFF),a
1:      jr 1b

; 2: a run of RUN_LEN index prefixes at RUN, DD (parameter 0) or DD FD pairs (1), then
; LD IX (or IY),0x1234 and a jump back, under IM 1 interrupts.
prefixes:
        ld a,(0x1FF1)
        ld c,a
        ld hl,RUN
        ld de,RUN_LEN
1:      ld a,0xDD
        bit 0,c
        jr z,2f
        bit 0,l
        jr z,2f
        ld a,0xFD
2:      ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,1b
        ld (hl),0x21
        inc hl
        ld (hl),0x34
        inc hl
        ld (hl),0x12
        inc hl
        ld (hl),0xC3
        inc hl
        ld (hl),RUN&0xFF
        inc hl
        ld (hl),RUN>>8
        xor a
        ld (RES),a
        ld (RES+1),a
        ld hl,0
        im 1
        ei
        jp RUN

; 3: ten bytes from port B (0x8000) to port A (0xC000), the read mask set to every
; register; then the status byte read once (RES), and the whole read sequence (RES+1 on).
dma_readback:
        ld hl,0x8000
        ld b,10
        ld a,1
1:      ld (hl),a
        inc hl
        inc a
        djnz 1b
        ld hl,dma_prog
        ld b,dma_end-dma_prog
        ld c,0x6B
        otir
        in a,(0x6B)
        ld (RES),a
        ld a,0xA7
        out (0x6B),a
        ld hl,RES+1
        ld bc,0x076B
        inir
1:      jr 1b
dma_prog:
        .byte 0x79,0x00,0xC0,0x0A,0x00  ; WR0: B to A, A = 0xC000, 10 bytes
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x10                      ; WR2: B memory, incrementing
        .byte 0xAD,0x00,0x80            ; WR4: continuous, B = 0x8000
        .byte 0x82                      ; WR5: no auto-restart
        .byte 0xBB,0x7F                 ; read mask: every register
        .byte 0xCF,0x87                 ; load, enable
        .byte 0xBF                      ; read the status byte
dma_end:

; 4: NextREG values after power-on (RES on) and after a soft reset (RES+0x10 on), the
; first pass having changed them; then, out of configuration mode, NextREGs 0x08 and
; 0x0A written and read back (RES+0x20, RES+0x21).
defaults:
        ld a,(FLAG)
        cp 0xA5
        jr z,2f
        ld hl,RES
        call read_regs
        nextreg 0x07,3
        nextreg 0x7F,0x5A
        nextreg 0x86,0x00
        nextreg 0x87,0x00
        ld a,0xA5
        ld (FLAG),a
        nextreg 0x02,1          ; the boot ROM starts again
1:      jr 1b
2:      ld hl,RES+0x10
        call read_regs
        ld hl,tail
        ld de,OFS
        ld bc,tail_end-tail
        ldir
        jp OFS
tail:   nextreg 0x03,0xB3       ; out of configuration mode and the boot ROM
        nextreg 0x08,0xD4
        ld bc,0x243B
        ld a,0x08
        out (c),a
        inc b
        in a,(c)
        ld (RES+0x20),a
        nextreg 0x0A,0xD9
        dec b
        ld a,0x0A
        out (c),a
        inc b
        in a,(c)
        ld (RES+0x21),a
1:      jr 1b
tail_end:

; The registers listed at `regs` read through port 0x253B into HL on.
read_regs:
        ld de,regs
        ld bc,0x243B
1:      ld a,(de)
        or a
        ret z
        out (c),a
        inc b
        in a,(c)
        dec b
        ld (hl),a
        inc hl
        inc de
        jr 1b
regs:   .byte 0x07,0x10,0x28,0x40,0x7F,0x86,0x87,0x88,0x89,0x00
