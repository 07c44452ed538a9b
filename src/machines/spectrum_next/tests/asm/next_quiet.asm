; Guest programs that never settle: every frame has interrupts, CPU speed changes, port
; and screen traffic, contended reads and HALTs, so that a long run meets every event the
; run loop must stop its stretches for. They run from the boot ROM, which stays mapped;
; the program number is patched at 0x1FF0. VARS holds the round counter, the screen
; pointer and the interrupt count.
        .set CTC0, 0x183B
        .set VARS, 0x9000

        .org 0
        di
        jp start

        .org 0x0038
        jp isr_im1

        .org 0x0066
        retn

; Past 0x0103, where the frame loop reads the boot ROM's messages.
        .org 0x0200
start:  ld sp,0xBFF0
        ld hl,0
        ld (VARS),hl
        ld hl,0x4000
        ld (VARS+2),hl
        xor a
        ld (VARS+4),a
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

table:  .word speeds, ctc_pulse, ctc_daisy, copper, dma, halted, picture, drops, dma_nextreg

; One round: the speed from the round counter (a new one every fourth round), the border,
; a screen byte, forty contended reads, and a HALT every sixteenth round.
work:   ld hl,(VARS)
        ld a,l
        rrca
        rrca
        and 3
        nextreg 0x07,a
work_same_speed:
        ld hl,(VARS)
        inc hl
        ld (VARS),hl
        ld a,l
        and 7
        out (0xFE),a
        ld de,(VARS+2)
        ld (de),a
        inc de
        ld a,d
        cp 0x58
        jr c,1f
        ld d,0x40
1:      ld (VARS+2),de
        ld b,40
2:      ld a,(de)
        inc de
        djnz 2b
        ld a,l
        and 15
        ret nz
        halt
        ret

; 0: IM 1; the handler turns the line interrupt (line 100) on for two frames and off for
; two.
speeds: im 1
        nextreg 0x23,100
        ei
1:      call work
        jr 1b

isr_im1:
        push af
        ld a,(VARS+4)
        inc a
        ld (VARS+4),a
        and 2
        nextreg 0x22,a
        pop af
        ei
        ret

; 1: IM 2 with the vector off the idle bus, CTC channel 0 interrupting every 3,200
; T-states besides the frame interrupt.
ctc_pulse:
        ld de,isr_count
        ld (0xBEFF),de
        ld a,0xBE
        ld i,a
        nextreg 0xC0,0x00
        im 2
        call ctc_start
        ei
1:      call work
        jr 1b

ctc_start:
        ld bc,CTC0
        ld a,0x85               ; interrupt, timer, prescaler 16, constant follows
        out (c),a
        ld a,200
        out (c),a
        ret

isr_count:
        push af
        ld a,(VARS+4)
        inc a
        ld (VARS+4),a
        pop af
        ei
        reti

; 2: hardware IM 2 (vector base 0xA0): the line interrupt at line 100, CTC channel 0 and
; the frame interrupt through the daisy chain.
ctc_daisy:
        ld hl,0xBEA0
        ld b,16
1:      ld (hl),isr_count & 0xFF
        inc hl
        ld (hl),isr_count >> 8
        inc hl
        djnz 1b
        ld a,0xBE
        ld i,a
        nextreg 0xC0,0xA1
        im 2
        nextreg 0x23,100
        nextreg 0x22,0x02
        call ctc_start
        ei
1:      call work
        jr 1b

; 3: a copper list run from the top of every frame that changes the CPU speed and a
; palette entry at set lines and positions and turns the line interrupt on and off; the
; CPU only counts under IM 1.
copper: nextreg 0x61,0
        nextreg 0x62,0
        ld hl,list
        ld b,list_end-list
1:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 1b
        nextreg 0x62,0xC0
        nextreg 0x23,150
        im 1
        ei
1:      call work_same_speed
        jr 1b

; WAIT h v is 0x8000 | h << 9 | v, high byte first; MOVE is register, value.
list:   .byte 0x80,40           ; WAIT line 40
        .byte 0x07,0x03         ; 28 MHz
        .byte 0x86,90           ; WAIT line 90, column 3
        .byte 0x07,0x00         ; 3.5 MHz
        .byte 0x40,0x07         ; palette index 7
        .byte 0x41,0xE0         ; red
        .byte 0x00,0x00         ; NOP
        .byte 0x80,120          ; WAIT line 120
        .byte 0x07,0x02         ; 14 MHz
        .byte 0x22,0x02         ; the line interrupt on
        .byte 0x90,200          ; WAIT line 200, column 8
        .byte 0x07,0x01         ; 7 MHz
        .byte 0x22,0x00         ; and off
        .byte 0xFF,0xFF         ; WAIT for a line that never comes
list_end:

; 4: IM 1 and a 32-byte zxnDMA copy inside every round.
dma:    im 1
        ei
1:      call work
        ld hl,dma_prog
        ld b,dma_end-dma_prog
        ld c,0x6B
        otir
        jr 1b
dma_prog:
        .byte 0x7D,0x00,0x02,0x20,0x00  ; WR0: A = 0x0200, 32 bytes, A to B
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x10                      ; WR2: B memory, incrementing
        .byte 0xAD,0x00,0xC1            ; WR4: continuous, B = 0xC100
        .byte 0x82                      ; WR5: no auto-restart
        .byte 0xCF                      ; load
        .byte 0x87                      ; enable
dma_end:

; 5: interrupts off, halted for good at 28 MHz with the sound still going.
halted: nextreg 0x07,3
        ld a,5
        out (0xFE),a
        halt

; 6: a copper list of palette, scroll and fallback MOVEs at set lines and positions, and
; rounds at every speed that write palette, scroll and fallback NextREGs of their own;
; IM 1 and the line interrupt.
picture:
        nextreg 0x61,0
        nextreg 0x62,0
        ld hl,plist
        ld b,plist_end-plist
1:      ld a,(hl)
        nextreg 0x63,a
        inc hl
        djnz 1b
        nextreg 0x62,0xC0
        nextreg 0x23,60
        nextreg 0x22,0x02
        im 1
        ei
1:      call work
        ld a,(VARS)
        nextreg 0x40,a
        nextreg 0x41,a
        nextreg 0x16,a
        inc a
        nextreg 0x41,a
        nextreg 0x32,a
        nextreg 0x4A,a
        jr 1b

plist:  .byte 0x80,10           ; WAIT line 10
        .byte 0x40,0x03         ; palette index 3
        .byte 0x41,0x1C
        .byte 0x16,0x05         ; Layer 2 scroll
        .byte 0x8A,30           ; WAIT line 30, column 5
        .byte 0x41,0xE3
        .byte 0xA0,31           ; WAIT line 31, column 16
        .byte 0x32,0x07         ; LoRes scroll
        .byte 0x80,100          ; WAIT line 100
        .byte 0x4A,0x55         ; fallback colour
        .byte 0x40,0x10
        .byte 0x41,0x03
        .byte 0xF0,101          ; WAIT line 101, column 56
        .byte 0x41,0xFF
        .byte 0x81,0x20         ; WAIT line 288, past the display
        .byte 0x40,0x01
        .byte 0xFF,0xFF
plist_end:

; 7: rounds of a varying count of T-states at 28 MHz, then a drop to a slower speed and
; a port write zero to three steps later, so that the speed's remainder left from 28 MHz
; meets a stretch's start and its first steps.
drops:  im 1
        ei
1:      ld hl,(VARS)
        inc hl
        ld (VARS),hl
        nextreg 0x07,3
        ld a,l
        and 7
        inc a
        ld b,a
2:      djnz 2b
        ld a,l
        rrca
        and 3
        bit 3,l
        jr z,3f
        nextreg 0x07,a
        out (0xFE),a
        jr 1b
3:      bit 4,l
        jr z,4f
        nextreg 0x07,a
        ld c,a
        out (0xFE),a
        jr 1b
4:      nextreg 0x07,a
        ld c,a
        ld c,a
        ld (0x4000),a
        out (0xFE),a
        jr 1b

; 8: at 28 MHz, IM 1, every round a 256-byte zxnDMA block from memory to the NextREG
; data port (user register 0x7F selected), as a demo streams a table into a register:
; the whole block moves inside the OTIR's last OUT, its bytes stamped well past the
; end of that step.
dma_nextreg:
        nextreg 0x07,3
        im 1
        ei
1:      call work_same_speed
        ld bc,0x243B
        ld a,0x7F
        out (c),a
        ld hl,dnr_prog
        ld b,dnr_end-dnr_prog
        ld c,0x6B
        otir
        jr 1b
dnr_prog:
        .byte 0x7D,0x00,0x02,0x00,0x01  ; WR0: A = 0x0200, 256 bytes, A to B
        .byte 0x14                      ; WR1: A memory, incrementing
        .byte 0x28                      ; WR2: B an I/O port, fixed
        .byte 0xAD,0x3B,0x25            ; WR4: continuous, B = 0x253B
        .byte 0x82                      ; WR5: no auto-restart
        .byte 0xCF                      ; load
        .byte 0x87                      ; enable
dnr_end:

        .org 0x1FF0
params: .byte 0
