; A program whose source comments carry debugger annotations; the SLD file the test
; writes for it places them at these addresses.
        .org 0
        di                      ; 0x0000
        ld sp,0x7F00            ; 0x0001
        ld a,1                  ; 0x0004
        nop                     ; 0x0006  !assert a == 1   !debug show_state
        ld b,7                  ; 0x0007  !debug "loading b"
        inc a                   ; 0x0009
        nop                     ; 0x000A  !assert a == 1, "a went up"
1:      halt                    ; 0x000B
        jr 1b                   ; 0x000C
