; Guest programs for the Next's interrupts and interfaces. The image is the boot ROM:
; it copies itself to 0x8000 and runs from there, and in configuration mode it puts
; itself where the CPU will see the 48K ROM and, with a few operands changed, the divMMC
; ROM, so the entry points below exist in both and show by their operands where each
; fetch came from. Absolute addresses in the RAM copy carry OFS. Results go to RES on;
; a finished program loops at `done` (0x8200). Tests patch the parameters at 0x0080.
        .set OFS, 0x8000
        .set RES, 0xC000
        .set CTC0, 0x183B

        .org 0
        di
        jp boot

; RST 8: one byte, then an operand that the divMMC copy changes (nop/0x10 in the ROM,
; inc a/0x20 in the divMMC).
        .org 0x0008
rst8:   nop
        add a,0x10
        jp back_rst8+OFS

; IM 1: counts interrupts in E, taking longer than the INT pulse lasts.
        .org 0x0038
        inc e
        push bc
        ld b,4
1:      djnz 1b
        pop bc
        ei
        ret

        .org 0x0066
        retn

        .org 0x0080
params: .byte 0, 0x91           ; program, NextREG 0x03 (0x91: 48K timing and machine)

boot:   ld sp,0xBFF0
        ld hl,0
        ld de,OFS
        ld bc,0x2000
        ldir
        jp stage2+OFS

        .org 0x0100
stage2: nextreg 0x03,0x07       ; the boot ROM goes, configuration mode stays
        nextreg 0x04,0          ; the ROM
        ld hl,OFS
        ld de,0
        ld bc,0x2000
        ldir
        nextreg 0x04,4          ; the divMMC ROM
        ld hl,OFS
        ld de,0
        ld bc,0x2000
        ldir
        ld a,0x3C
        ld (rst8),a
        ld a,0x20
        ld (rst8+2),a
        ld a,0x02
        ld (e1ff8+1),a
        ld a,0x20
        ld (e1ff8+3),a
        nextreg 0x04,5          ; the Multiface ROM: its NMI handler
        ld hl,mf_handler+OFS
        ld de,0x0066
        ld bc,mf_handler_end-mf_handler
        ldir
        nextreg 0x04,0
        ld a,(params+1+OFS)
        nextreg 0x03,a
        ld a,(params+OFS)
        add a,a
        ld l,a
        ld h,0
        ld de,table+OFS
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        jp (hl)
table:  .word automap+OFS, multiface+OFS, im2_vectors+OFS, ctc_blocking+OFS, spin+OFS, im1_frames+OFS
        .word rom_halt+OFS, ed_halt+OFS

; Copied to the Multiface's 0x0066: marks its run and reads its own first byte.
mf_handler:
        ld a,0x66
        ld (RES),a
        ld a,(0x0066)
        retn
mf_handler_end:

        .org 0x0200
done:   jr done

; 0: the divMMC entry points. Results: RST 8 (0x20: mapped from the fetch after the
; entry), 0x1FF8 (0x12: unmapped from the fetch after it), 0x3D2F (0x42: mapped for its
; own fetch), then the divMMC operand at 0x000A before and after ED ED 45 and CB ED 45.
automap:
        nextreg 0x0A,0x10       ; automap on
        nextreg 0xB8,0x02       ; the RST 8 entry
        nextreg 0xB9,0x00       ; only with ROM 3
        nextreg 0xBA,0x00       ; from the next fetch
        nextreg 0xBB,0xC0       ; 0x3Dxx at once, 0x1FF8-0x1FFF off
        ld a,0x80               ; CONMEM: code3d into divMMC RAM at 0x3D2F
        out (0xE3),a
        ld hl,code3d+OFS
        ld de,0x3D2F
        ld bc,5
        ldir
        xor a
        out (0xE3),a
        rst 8
back_rst8:
        pop hl
        ld (RES),a
        xor a
        jp e1ff8
back_1ff8:
        ld (RES+1),a
        xor a
        jp 0x3D2F
back_3d:
        ld (RES+2),a
        ld a,(rst8+2)
        ld (RES+3),a
        .byte 0xED, 0xED, 0x45  ; an ED ED pair, then LD B,L
        ld a,(rst8+2)
        ld (RES+4),a
        .byte 0xCB, 0xED, 0x45  ; SET 5,L, then LD B,L
        ld a,(rst8+2)
        ld (RES+5),a
        jp done+OFS
code3d: ld a,0x42
        .byte 0xC3
        .word back_3d+OFS

; 1: a Multiface NMI. Results: the handler's mark 0x66, the byte it read at 0x0066 in
; its own memory (0x3E), the ROM's byte there after its RETN (0xED).
multiface:
        nextreg 0x06,0x08       ; the Multiface NMI button works
        nextreg 0x02,0x08       ; press it
        nop
        nop
        nop
        nop
        ld (RES+1),a
        ld a,(0x0066)
        ld (RES+2),a
        jp done+OFS

; 2: hardware IM2 with the vector base 0xA0: the line interrupt (position 0) and then
; CTC channel 0 (position 3). Each handler logs its position at HL.
im2_vectors:
        call im2_setup+OFS
        ld de,isr_line+OFS
        ld (0xBEA0),de
        ld de,isr_ctc0+OFS
        ld (0xBEA6),de
        ld de,isr_any+OFS
        ld (0xBEB6),de
        ld e,0
        nextreg 0x23,100
        nextreg 0x22,0x02
        ei
1:      ld a,e
        cp 1
        jr c,1b
        nextreg 0x22,0x00
        ld bc,CTC0
        ld a,0x85               ; interrupt, timer, prescaler 16, constant follows
        out (c),a
        ld a,10
        out (c),a
1:      ld a,e
        cp 2
        jr c,1b
        di
        jp done+OFS
isr_line:
        push af
        push bc
        ld (hl),0x00
        jr log_end
isr_ctc0:
        push af
        push bc
        ld (hl),0x03
        call ctc_stop+OFS
        jr log_end
isr_any:
        push af
        push bc
        ld (hl),0xFF
log_end:
        inc hl
        inc e
        pop bc
        pop af
        ei
        reti

; 3: CTC channel 1 in service holds back channel 2 but not channel 0. Channel 1 fires
; first; its handler enables interrupts and waits while 0 and 2 fire. Log: 0xC1, 0xC0,
; 0xE1 (channel 1's handler ends), 0xC2.
ctc_blocking:
        call im2_setup+OFS
        ld de,isr_c0+OFS
        ld (0xBEA6),de
        ld de,isr_c1+OFS
        ld (0xBEA8),de
        ld de,isr_c2+OFS
        ld (0xBEAA),de
        ld e,0
        ld bc,CTC0
        ld a,0x85
        out (c),a
        ld a,200                ; 400 T-states
        out (c),a
        ld b,0x1A               ; channel 2 the same
        ld a,0x85
        out (c),a
        ld a,200
        out (c),a
        ld b,0x19
        ld a,0x85
        out (c),a
        ld a,8                  ; 16 T-states
        out (c),a
        ei
1:      ld a,e
        cp 4
        jr c,1b
        di
        jp done+OFS
isr_c0: push af
        push bc
        ld (hl),0xC0
        ld b,0x18
        jr 2f
isr_c2: push af
        push bc
        ld (hl),0xC2
        ld b,0x1A
2:      call ctc_stop_b+OFS
        jr log_end
isr_c1: push af
        push bc
        ld (hl),0xC1
        inc hl
        inc e
        ld b,0x19
        call ctc_stop_b+OFS
        ei
        ld b,0
3:      djnz 3b
        ld (hl),0xE1
        jr log_end

; 4: interrupts off, spinning (the pulse is watched from outside).
spin:   di
1:      jr 1b

; 5: IM 1 with HALT: the ROM's handler counts in E, stored at RES each round.
im1_frames:
        ld e,0
        im 1
        ei
1:      halt
        ld a,e
        ld (RES),a
        jr 1b

; 6: IM 1 at 28 MHz with the HALT in the ROM and the divMMC's entry points live, so that
; every idle fetch takes the snoops' whole path: the interrupt's fetch at 0x0038 maps the
; divMMC in at once, and its handler returns into the divMMC's copy of the loop, which
; then halts with the divMMC mapped.
rom_halt:
        nextreg 0x07,3
        nextreg 0x0A,0x10       ; automap on
        nextreg 0xB8,0x80       ; the RST 0x38 entry
        nextreg 0xB9,0x80       ; whatever ROM is paged
        nextreg 0xBA,0x80       ; for its own fetch
        ld e,0
        im 1
        ei
        jp rom_halt_loop        ; the ROM's copy, below 0x2000
rom_halt_loop:
1:      halt
        jr 1b

; 7: IM 1 at 7 MHz with an ED after the HALT: each idle fetch shows it to the RETN
; snoops, whose flags then change at every fetch.
ed_halt:
        nextreg 0x07,1
        ld e,0
        im 1
        ei
1:      halt
        neg
        ld a,e
        ld (RES),a
        jr 1b

; The vector table at 0xBE00 + base, hardware IM2 with base 0xA0, the ULA and line
; interrupts off, the log at RES.
im2_setup:
        nextreg 0xC4,0x00
        nextreg 0x22,0x00
        ld a,0xBE
        ld i,a
        nextreg 0xC0,0xA1
        im 2
        ld hl,RES
        ret
ctc_stop:
        ld b,0x18
ctc_stop_b:                     ; a software reset of channel B - 0x18
        push af
        ld c,0x3B
        ld a,0x03
        out (c),a
        pop af
        ret

; 0x1FF8: unmaps the divMMC from the next fetch (0x01/0x10 here, 0x02/0x20 in the copy).
        .org 0x1FF8
e1ff8:  add a,0x01
        add a,0x10
        jp back_1ff8+OFS
