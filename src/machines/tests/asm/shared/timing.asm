; Interrupt and contention timing probe for the 16K/48K and the 128K, assembled once for
; each: the build gives PIN_DELAY, which moves the pinning read onto the model's first
; contended cycle (547 for the 48K, timing48.rom; 548 for the 128K, timing128.rom).
;
; Every measurement is read off where the next interrupt lands in a sled of NOPs: the
; handler stores the return address (sled index + 1). Four runs that differ only by a
; vernier of 0-3 extra T-states make the four landings sum to the exact number of
; T-states from a known point to the interrupt. A contended read early in line 64 first
; pins the processor to the ULA's 8-T-state cycle, so each run starts from the same
; exact time. The test turns the stored words into T-state figures.
;
; Results: 16-bit words from 0x7000, in run order; 0xBEEF ends them.

STACK   = 0x7F00
RESULTS = 0x7000
SLED    = 0x0400

        .org 0
        di
        ld sp,STACK
        ld ix,RESULTS
        ld iy,table
        im 1
        ei
1:      halt
        jr 1b

; The interrupt handler (130 T): store the landing, start the next run.
        .org 0x38
        pop hl
        ld (ix+0),l
        ld (ix+1),h
        inc ix
        inc ix
        ld l,(iy+0)
        ld h,(iy+1)
        inc iy
        inc iy
        jp (hl)

; Exactly 26 * n + 5 T-states, no memory touched.
        .macro DELAY n
        ld bc,\n
1:      dec bc
        ld a,b
        or c
        jr nz,1b
        .endm

; Exactly n T-states (12-19) of uncontended code; HL points into the sled.
        .macro WAIT n
        .if \n == 12
        nop
        nop
        nop
        .endif
        .if \n == 13
        inc hl
        ld a,(hl)
        .endif
        .if \n == 14
        ld a,(hl)
        ld a,(hl)
        .endif
        .if \n == 15
        nop
        nop
        ld a,(hl)
        .endif
        .if \n == 16
        nop
        nop
        nop
        nop
        .endif
        .if \n == 17
        nop
        inc hl
        ld a,(hl)
        .endif
        .if \n == 18
        nop
        ld a,(hl)
        ld a,(hl)
        .endif
        .if \n == 19
        nop
        nop
        nop
        ld a,(hl)
        .endif
        .endm

; From the handler's jump to the contended read of line 64 that pins the timing: the
; read starts 14,391 + e T-states after INT on the 48K (e = 0-3, the landing phase), so
; for each e it waits until 14,397 when the first contended cycle is at 14,335. On the
; 128K, whose first contended cycle is at 14,361, one more round of DELAY (26 T-states)
; makes those 14,417 and 14,423.
        .macro SYNC
        nop
        ld a,0
        DELAY PIN_DELAY
        ld a,(0x4000)
        .endm

; One probe run: LD A,(addr) with its read p T-states into the pattern, vernier v.
        .macro PROBE p, addr, v
        SYNC
        WAIT 12+\p
        ld a,(\addr)
        WAIT 16+\v
        DELAY 2108
        ei
        jp SLED
        .endm

; The first half of a response run: land in the next frame with phase set by v, in
; the interrupt mode (and I) given.
        .macro LAND v, mode, ireg
        SYNC
        WAIT 16+\v
        ld a,\ireg
        ld i,a
        .if \mode == 1
        im 1
        .else
        im 2
        .endif
        DELAY 2108
        ei
        jp SLED
        .endm

        .org 0x0100
table:
slot = 0
        .rept 64
        .dw PROBES + slot * 64
slot = slot + 1
        .endr
slot = 0
        .rept 4
        .dw LANDS + slot * 192, resp
slot = slot + 1
        .endr
slot = 0
        .rept 4
        .dw LANDS + slot * 192 + 64, resp
slot = slot + 1
        .endr
slot = 0
        .rept 4
        .dw LANDS + slot * 192 + 128
slot = slot + 1
        .endr
        .dw done

        .org SLED
        .rept 512
        nop
        .endr
1:      jr 1b

; Probe runs, 64 bytes apart: p = 0-7, then the contended and the uncontended
; address, then the vernier.
PROBES = 0x0700
        .org PROBES
        .irp p, 0,1,2,3,4,5,6,7
        .irp a, 0x4000,0x8000
        .irp v, 0,1,2,3
        .balign 64
        PROBE \p, \a, \v
        .endr
        .endr
        .endr

; Landing runs, 64 bytes apart: for each vernier, IM 1, IM 2 through 0x3EFF, IM 2
; through 0x3CFF.
LANDS = PROBES + 64 * 64
        .org LANDS
        .irp v, 0,1,2,3
        .balign 64
        LAND \v, 1, 0x3E
        .balign 64
        LAND \v, 2, 0x3E
        .balign 64
        LAND \v, 2, 0x3C
        .endr

; Entered from the handler: 8 + 26 * 2658 + 5 + 14 T-states to the sled.
resp:
        im 1
        DELAY 2658
        ei
        jp SLED

; The IM 2 handler of the pulse runs: EI, then one 7-T-state instruction, then the
; interrupt is sampled; while INT is still active the handler is entered again, which
; leaves a second return address on the stack.
pulse_h:
        ei
        ld a,0
        ld hl,0
        add hl,sp
        ld (ix+0),l
        ld (ix+1),h
        inc ix
        inc ix
        ld sp,STACK
        im 1
        DELAY 2600
        ei
        jp SLED

done:
        ld (ix+0),0xEF
        ld (ix+1),0xBE
        di
2:      halt
        jr 2b

        .org 0x3CFF
        .dw pulse_h
        .org 0x3EFF
        .dw 0x0038
        .org 0x3FFF
        .db 0
