; A small machine-code program for the demo: load it at 32768 and RANDOMIZE USR 32768.
; It prints a greeting and then draws a row of the user-defined blocks below.
; Built with: pasmo samples/hello.asm samples/hello.bin

        org 32768

start:  ld a,2
        call 5633               ; open the upper screen channel
        ld hl,message
print:  ld a,(hl)
        or a
        jr z,blocks
        rst 16
        inc hl
        jr print

blocks: ld hl,udg
        ld (23675),hl           ; user-defined graphics now start at our table
        ld b,16
row:    ld a,144                ; first user-defined graphic
        rst 16
        ld a,145
        rst 16
        djnz row
        ret

message:
        defb 22,2,4,"HELLO FROM AN MB-02 DISK",13
        defb 22,4,4,"stored by rawpack",13,13,0

udg:    ; two 8x8 blocks: a checkerboard and a diamond
        defb 10101010b,01010101b,10101010b,01010101b
        defb 10101010b,01010101b,10101010b,01010101b
        defb 00011000b,00111100b,01111110b,11111111b
        defb 11111111b,01111110b,00111100b,00011000b

table:  ; half a sine wave, 0..255..0, for anyone extending the demo
        defb 0,6,13,19,25,31,37,44,50,56,62,68,74,80,86,92
        defb 98,103,109,115,120,126,131,136,142,147,152,157,162,167,171,176
        defb 180,185,189,193,197,201,205,208,212,215,219,222,225,228,231,233
        defb 236,238,240,242,244,246,247,249,250,251,252,253,254,254,255,255
        defb 255,255,254,254,253,252,251,250,249,247,246,244,242,240,238,236
        defb 233,231,228,225,222,219,215,212,208,205,201,197,193,189,185,180
        defb 176,171,167,162,157,152,147,142,136,131,126,120,115,109,103,98
        defb 92,86,80,74,68,62,56,50,44,37,31,25,19,13,6,0

        end start
