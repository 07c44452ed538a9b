; A stand-in for the operating system's RST 8 service, for the dot-command stub: the
; byte at 0x5B00 says how the run ends. 0: changing directory fails (carry, A = 5).
; 1: the command returns without an error (carry clear, A = 0x2A, which means
; nothing). 2: the command stops with a BASIC error (ERR_NR 0x0B), returning through
; ERR_SP. 3: the command returns esxDOS error 0x2A (carry set). The frame interrupt
; only returns.
        .org 0x0008
        ex (sp),hl              ; the call's code byte, stepped over
        ld a,(hl)
        inc hl
        ex (sp),hl
        cp 0xA9                 ; F_CHDIR
        ld a,(0x5B00)
        jr nz,command
        or a
        ret nz                  ; carry clear: entered
        ld a,5
        scf
        ret
command:
        cp 2
        jr z,basic_error
        cp 3
        ld a,0x2A
        jr z,failed
        or a
        ret
failed:
        scf
        ret
basic_error:
        ld a,0x0B
        ld (0x5C3A),a
        ld sp,(0x5C3D)
        ret

        .org 0x0038
        ei
        ret
