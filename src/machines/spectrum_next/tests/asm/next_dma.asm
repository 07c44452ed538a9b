; Guest programs for the zxnDMA, run from the boot ROM from power-on, so that the frame
; clock starts with them. Tests patch the parameters at 0x1FF0 (program, CPU speed for
; NextREG 0x07, the byte that stops the auto-restart program). Results go to RES on;
; each program ends looping at its own last line.
        .set RES, 0x9000
        .set CTC0, 0x183B

        .org 0
        di
        ld sp,0xBFF0
        ld a,(params+1)
        nextreg 0x07,a
        ld a,(params)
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

table:  .word immediate, streamed, sprites, restart, held, self_enable

; Past 0x0103, where the frame loop reads the boot ROM's messages.
        .org 0x0200
; Writes the B bytes at HL to the DMA port.
program:
        ld c,0x6B
        otir
        ret

; 0: ten bytes from 0x8000 to 0xC000 inside the enabling OUT; the seven read-back
; registers to RES; then an enable that reloads the start addresses, and a continue and
; an enable that go on from where the last block ended.
immediate:
        ld hl,data
        ld de,0x8000
        ld bc,20
        ldir
        ld hl,imm_prog
        ld b,imm_end-imm_prog
        call program
        ld a,0x87
imm_enable:
        out (0x6B),a
        ld hl,read_all
        ld b,3
        call program
        ld hl,RES
        ld bc,0x076B
        inir
        ld a,0x87
        out (0x6B),a
        ld a,0xD3
        out (0x6B),a
        ld a,0x87
        out (0x6B),a
1:      jr 1b
imm_prog:
        .byte 0x7D,0x00,0x80,0x0A,0x00  ; WR0: A = 0x8000, 10 bytes, A to B
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x10                      ; WR2: B memory, incrementing
        .byte 0xAD,0x00,0xC0            ; WR4: continuous, B = 0xC000
        .byte 0x82                      ; WR5: no auto-restart
        .byte 0xCF                      ; load
imm_end:
read_all:
        .byte 0xBB,0x7F,0xA7            ; every register, from the status byte on

; 1: sixteen border colours to port 0xFE, one every 220 T-states (prescaler 0x37), the
; CPU looping in between.
streamed:
        ld hl,str_prog
        ld b,str_end-str_prog
        call program
        ld a,0x87
        out (0x6B),a
1:      jr 1b
str_prog:
        .byte 0x7D
        .word colours
        .word 16
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x68,0x22,0x37            ; WR2: B I/O, fixed; timing 2; prescaler 0x37
        .byte 0x8D,0xFE,0x00            ; WR4: byte mode, B = 0x00FE
        .byte 0x82,0xCF
str_end:
colours:
        .byte 1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2

; 2: the first 512 bytes of this ROM to the sprite attributes (port 0x57), enabled on
; display line 100 so that the block spans lines of the picture.
sprites:
        ld bc,0x243B
        ld a,0x1F
        out (c),a
        inc b
1:      in a,(c)
        cp 100
        jr nz,1b
        ld hl,spr_prog
        ld b,spr_end-spr_prog
        call program
        ld a,0x87
        out (0x6B),a
2:      jr 2b
spr_prog:
        .byte 0x7D,0x00,0x00,0x00,0x02  ; A = 0x0000, 512 bytes
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x28                      ; WR2: B I/O, fixed
        .byte 0xAD,0x57,0x00            ; WR4: continuous, B = 0x0057
        .byte 0x82,0xCF
spr_end:

; 3: a four-byte block to the sprite patterns (port 0x5B) again and again, stopped
; after a while by the byte at params+2 (0x83 disable or 0xC3 reset); 1 at RES then.
restart:
        ld bc,0x303B
        xor a
        out (c),a
        ld hl,rst_prog
        ld b,rst_end-rst_prog
        call program
        ld a,0x87
        out (0x6B),a
        ld b,100
1:      djnz 1b
        ld a,(params+2)
        out (0x6B),a
        ld a,1
        ld (RES),a
2:      jr 2b
rst_prog:
        .byte 0x7D
        .word pattern
        .word 4
        .byte 0x14,0x28
        .byte 0xAD,0x5B,0x00            ; WR4: continuous, B = 0x005B
        .byte 0xA2                      ; WR5: auto-restart
        .byte 0xCF
rst_end:
pattern:
        .byte 0x11,0x22,0x33,0x44

; 4: 2,000 bytes from 0x0000 to 0x8000 with CTC channel 0 allowed to break in (NextREG
; 0xCD bit 0) in hardware IM2 mode: the DMA holds the bus but for the CTC's interrupts,
; which count in E. The CPU waits for the block's end on the status byte, counting the
; rounds of its loop in D. RES+1 and RES+2 get E before and after the transfer, RES+3
; gets D, and RES becomes 1.
held:
        nextreg 0x22,0x04               ; no ULA interrupt
        ld a,0xBE
        ld i,a
        nextreg 0xC0,0xA1
        im 2
        ld hl,isr
        ld (0xBEA6),hl
        ld e,0
        nextreg 0xCD,0x01
        ld bc,CTC0
        ld a,0x85                       ; interrupt, timer, prescaler 16, constant follows
        out (c),a
        ld a,200                        ; 400 T-states
        out (c),a
        ei
        ld hl,held_prog
        ld b,held_end-held_prog
        call program
        ld a,e
        ld (RES+1),a
        ld d,0
        ld a,0x87
        out (0x6B),a
1:      inc d
        in a,(0x6B)
        cp 0x1A                         ; the block ended
        jr nz,1b
        ld a,e
        ld (RES+2),a
        ld a,d
        ld (RES+3),a
        ld a,1
        ld (RES),a
        di
2:      jr 2b
isr:    inc e
        ei
        reti
held_prog:
        .byte 0x7D,0x00,0x00,0xD0,0x07  ; A = 0x0000, 2,000 bytes
        .byte 0x14,0x10
        .byte 0xAD,0x00,0x80            ; WR4: continuous, B = 0x8000
        .byte 0x82,0xCF
        .byte 0x8B,0xBB,0x01            ; flags clear, the status byte from now on
held_end:

; 5: a one-byte block that writes the enable command to the DMA's own port; after a
; while the CPU disables it and puts 1 at RES.
self_enable:
        ld hl,self_prog
        ld b,self_end-self_prog
        call program
        ld a,0x87
        out (0x6B),a
        ld b,20
1:      djnz 1b
        ld a,0x83
        out (0x6B),a
        ld a,1
        ld (RES),a
2:      jr 2b
self_prog:
        .byte 0x7D
        .word enable
        .word 1
        .byte 0x24                      ; WR1: A memory, fixed
        .byte 0x28                      ; WR2: B I/O, fixed
        .byte 0xAD,0x6B,0x00            ; WR4: continuous, B = 0x006B
        .byte 0x82,0xCF
self_end:
enable: .byte 0x87

data:   .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20

        .org 0x1FF0
params: .byte 0, 0, 0x83                ; program, NextREG 0x07, the stopping byte
