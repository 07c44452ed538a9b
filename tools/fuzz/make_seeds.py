#!/usr/bin/env python3
"""Writes small seed inputs for the fuzz targets into tools/fuzz/seeds/<target>/.

Each seed is a valid (or nearly valid) input of the target's format, so that the fuzzer
starts past the first checks. Savestates of the classic models are taken from files a
capture wrote, given as arguments: name=path (48k, 128k, plus3).
Run again to refresh; existing seeds of the same name are replaced."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, 'seeds')


def put(target, name, data):
    d = os.path.join(SEEDS, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def rom_zip():
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ['roms/48.rom', '128-0.rom', '../x.rom', '/abs.rom', '.bashrc']:
            z.writestr(name, bytes(range(256)) * 4)
        z.writestr('dir/', b'')
    return out.getvalue()


def tap_block(flag, body):
    block = bytes([flag]) + body
    x = 0
    for b in block:
        x ^= b
    block += bytes([x])
    return struct.pack('<H', len(block)) + block


def tap_file():
    header = bytes([3]) + b'hello     ' + struct.pack('<HHH', 5, 0x8000, 0x8000)
    return tap_block(0x00, header) + tap_block(0xFF, b'\x01\x02\x03\x04\x05')


def tzx_file():
    t = b'ZXTape!\x1a\x01\x14'
    block = tap_block(0x00, bytes([3]) + b'hello     ' + struct.pack('<HHH', 5, 0x8000, 0x8000))[2:]
    t += b'\x10' + struct.pack('<HH', 1000, len(block)) + block
    t += b'\x30\x05notes'
    t += b'\x20' + struct.pack('<H', 500)
    t += b'\x12' + struct.pack('<HH', 2168, 100)  # pure tone
    t += b'\x13\x02' + struct.pack('<HH', 667, 735)  # pulse sequence
    t += b'\x24' + struct.pack('<H', 2) + b'\x20' + struct.pack('<H', 10) + b'\x25'  # loop
    return t


def sna48():
    h = bytes([0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
               0xEE, 0x01, 0x5C, 0x02, 0x03, 0x04, 0x42, 0x44, 0x00, 0x00, 0xFF, 0x01, 0x02])
    ram = bytearray(49152)
    ram[0xFF00 - 0x4000] = 0x00
    ram[0xFF01 - 0x4000] = 0x80
    return h + bytes(ram)


def z80_v1():
    h = bytearray(30)
    h[6], h[7] = 0x00, 0x80  # PC
    h[8], h[9] = 0x00, 0xFF  # SP
    h[12] = 0x20 | (2 << 1)  # compressed, border 2
    h[29] = 1
    body = b'\xed\xed\x10\x00' * 3072 + b'\x00\xed\xed\x00'
    return bytes(h) + body


def z80_v3_128():
    h = bytearray(30 + 2 + 54)
    h[8], h[9] = 0x00, 0xC0
    h[29] = 1
    h[30] = 54
    h[32], h[33] = 0x00, 0x80
    h[34] = 4
    h[35] = 0x17
    out = bytes(h)
    for page in range(3, 11):
        out += b'\xff\xff' + bytes([page]) + bytes([page]) * 16384
    return out


def nex_file():
    h = bytearray(512)
    h[0:8] = b'NextV1.2'
    h[9] = 1
    h[18 + 5] = 1
    h[14], h[15] = 0x00, 0x80
    return bytes(h) + bytes([5]) * 16384


def txi_file():
    body = bytearray()
    regions = [(0, b'\x01\x02\x03', 3, 0x8000), (1, b'\x09', 4, 0x9000)]
    relocs = [0x8001]
    for kind, data, size, addr in regions:
        body += bytes([kind]) + struct.pack('<HHH', len(data), size, addr)
    for v in relocs:
        body += struct.pack('<H', v)
    for _, data, _, _ in regions:
        body += data
    b = bytearray(b'TXI\x00\x03\x42\x01')
    b += struct.pack('<H', 17 + len(body)) + struct.pack('<HH', 0x8000, 0xC000)
    b += bytes([0xFF, len(regions)]) + struct.pack('<H', len(relocs)) + body
    return bytes(b)


def edsk():
    tracks, sides = 2, 1
    hdr = bytearray(256)
    hdr[0:34] = b'EXTENDED CPC DSK File\r\nDisk-Info\r\n'
    hdr[0x30], hdr[0x31] = tracks, sides
    track_size = 256 + 9 * 512
    for i in range(tracks * sides):
        hdr[0x34 + i] = track_size >> 8
    out = bytes(hdr)
    for c in range(tracks):
        t = bytearray(256)
        t[0:12] = b'Track-Info\r\n'
        t[0x10], t[0x11] = c, 0
        t[0x14], t[0x15], t[0x16], t[0x17] = 2, 9, 0x52, 0xE5
        for s in range(9):
            o = 0x18 + 8 * s
            t[o:o + 8] = bytes([c, 0, s + 1, 2, 0, 0, 0x00, 0x02])
        out += bytes(t) + bytes([0xE5]) * (9 * 512)
    return out


SLD = ('|SLD.data.version|1\n'
       '||||||Z|pages.size:16384,pages.count:8,slots.count:4,slots.adr:0,16384,32768,49152\n'
       'main.asm|3||0|-1|32768|F|start\n'
       'main.asm|3||0|0|32768|L|,start,,+used\n'
       'main.asm|4||0|0|32768|T|\n'
       'main.asm|5||0|0|32771|K|; !assert a == 3\n'
       'main.asm|6||0|0|32772|K|; !debug "at loop"\n')
SYMBOLS = 'start\t$8000\nloop\t8010\n; a comment\nscreen\t$4000\n'


def main():
    put('tap', 'two_blocks.tap', tap_file())
    put('tzx', 'blocks.tzx', tzx_file())
    put('sna', 'sna48.sna', bytes([0]) + sna48())
    put('sna', 'sna128.sna', bytes([1]) + sna48() + struct.pack('<HBB', 0x8000, 0x17, 0))
    put('z80snap', 'v1.z80', z80_v1())
    put('z80snap', 'v3_128.z80', z80_v3_128())
    put('nex', 'one_bank.nex', nex_file())
    put('txi', 'two_regions.txi', txi_file())
    put('sld', 'program.sld', SLD + '\0' + SLD.replace('main.asm', 'lib.asm'))
    put('symbols', 'export.sym', SYMBOLS)
    for i, c in enumerate(['pc == $8000 && a > 3', 'mem[hl] != 0 || bc <= 2', 'nr[$50] == 4',
                           'word[sp] == start + 2', '(de & $FF00) >> 8 == $40']):
        put('condition', f'c{i}.txt', c)
    for i, b in enumerate([b'\xdd\xcb\x05\xc6', b'\xed\xb0', b'\xed\x91\x12\x34', b'\xfd\x36\x10\x20',
                           b'\xcb\x7e\x00\x00', b'\xed\x27\x55\x00']):
        put('dez80', f'i{i}.bin', b)
    put('codec', 'varints.bin', bytes([0x01, 0x80, 0x01, 0x05, 0x41, 0x42, 0x43, 0x44, 0x45, 0xff, 0x7f, 0x00]))
    for i, line in enumerate(['help\n', 'reg pc\n', 'break $8000\n', 'mem 4000 16\n', 'step 3\n',
                              'dis $0000 8\n', 'watch write $5C00\n']):
        put('hdp_line', f'l{i}.txt', line)
    for i, line in enumerate(['{"id":1,"command":"status"}', '{"id":2,"command":"mem 8000 20","controller":"mcp/a"}',
                              '{"id":3,"command":"bp add pc 05:1118"}', '{"id":4,"command":"wp add reg sp < 8000"}',
                              '{"command":"s 300","id":5}', '{"id":6,"command":"control acquire","controller":"mcp/b"}']):
        put('hdp_structured', f'r{i}.txt', '\x01' + line + '\n')
    for i, w in enumerate(['$8000', '0x10', '%1010', '32768', '#C000', 'bank5:$0010']):
        put('hdp_words', f'w{i}.txt', w)
    put('config_file', 'defaults.json', open(os.path.join(SEEDS, 'config', 'defaults.json'), 'rb').read())
    put('config_file', 'array_form.json', open(os.path.join(SEEDS, 'config', 'array_form.json'), 'rb').read())
    put('config_file', 'partial.json', '{"roms_dir": "/tmp/roms", "default_machine": "48k"}')
    put('command_line', 'capture', '--machine\x0048k\x00--screenshot\x00out.png\x00--screenshot-frames\x0010')
    put('command_line', 'tape', '--tape-mode\x00real\x00game.tap\x00--keys\x00100:j 115:sym+p')
    put('command_line', 'server', '--headless\x00--debug-protocol\x00both\x00--hdp-bind\x00127.0.0.1\x00--hdp-port\x0012000')
    put('command_line', 'next', '--board\x00ks2\x00--ks1-ram\x002\x00--video-output\x00hdmi\x00--max-speed\x003')
    put('media', 'sna.bin', bytes([0]) + sna48())
    put('media', 'z80.bin', bytes([2]) + z80_v3_128()[:200])
    put('media', 'kvst.bin', bytes([3]) + b'SVST\x17\x00\x05korva\x02\x00')
    put('symbol_paths', 'sld_only', bytes([0]) + SLD.encode())
    put('symbol_paths', 'sld_and_export', bytes([160]) + SLD.encode() + SYMBOLS.encode())
    put('debug_annotation', 'call', bytes([0]) + b'  show_regs() ')
    put('debug_annotation', 'message', bytes([21]) + b'print_regsat loop')
    put('dsk', 'plus3.edsk', edsk())
    # SPECIFY, RECALIBRATE, SENSE INTERRUPT STATUS, READ ID, READ DATA of sector 1 with
    # its result read out, then WRITE DATA of sector 2 fed with 512 bytes.
    cmds = bytes([0, 0x03, 0xAF, 0x03, 0x07, 0x00, 0x08, 0xE8, 0xE8, 0x4A, 0x00] + [0xD0] * 7)
    cmds += bytes([0xF1, 0x46, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x2A, 0xFF]) + bytes([0xD0] * 519)
    cmds += bytes([0x45, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x2A, 0xFF]) + bytes(range(0, 0xC0)) * 2
    cmds += bytes(range(0, 0x80)) + bytes([0xD0] * 7 + [0xF8] * 60)
    put('fdc_commands', 'read_write', cmds)
    # DZRP streams: a chunk size byte, a take-every byte, then request frames.
    def dzrp(seq, cmd, payload=b''):
        return struct.pack('<IBB', len(payload), seq, cmd) + payload
    put('dzrp_frames', 'session', bytes([4, 0]) + dzrp(1, 1, bytes([2, 1, 0]) + b'dbg\0') + dzrp(2, 3)
        + dzrp(3, 15, b'abc') + dzrp(4, 8, bytes([0, 0, 0, 16, 0])) + dzrp(5, 40, bytes([0x38, 0, 0]) + b'a == 5\0')
        + dzrp(6, 6, bytes([1, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0])) + dzrp(7, 22, bytes([0x3E, 5])) + dzrp(8, 2))
    put('dzrp_frames', 'short_payloads', bytes([1, 3]) + b''.join(dzrp(i, c, bytes([1])) for i, c in
                                                                   enumerate([4, 5, 8, 9, 10, 18, 19, 20, 21, 40, 41])))
    put('dzrp_frames', 'over_cap', bytes([7, 1]) + dzrp(0, 15, b'x') + struct.pack('<I', 0x1000001) + bytes([0, 15]))
    put('update_feed', 'feed.json', '{"schema": 1, "tools": {"korvale": {"latest": "1.1.0", "channel": "stable", '
        '"released": "2026-11-02", "notes_url": "https://korvale.org/notes", "downloads_url": "https://korvale.org/"}}}')
    put('update_feed', 'other.json', '{"tools": {"other": {"latest": "2"}, "korvale": {"latest": "0.9.0"}}}')
    # Hostile feeds: a version past its bound, one that drives a terminal, one with a NUL.
    put('update_feed', 'huge_version.json', '{"tools": {"korvale": {"latest": "' + '9' * 100000 + '"}}}')
    put('update_feed', 'control_version.json', '{"tools": {"korvale": {"latest": "1.1.0 \\u001b[2J\\u001b]0;t\\u0007\\n'
        '[ERROR] forged", "channel": "stable", "released": "2027-01-01"}}}')
    put('update_feed', 'nul_version.json', '{"tools": {"korvale": {"latest": "1.1\\u0000.0", "channel": "stable"}}}')
    put('first_run_zip', 'pack.zip', rom_zip())
    for arg in sys.argv[1:]:
        name, path = arg.split('=', 1)
        state = open(path, 'rb').read()
        model = {'48k': 0x01, '128k': 0x10, 'plus3': 0x20}[name]
        put('savestate', f'{name}.kvst', bytes([{'48k': 1, '128k': 2, 'plus3': 4}[name]]) + state)
        put('classic_state', f'{name}.kvst', bytes([model]) + state)
    # Requests for the real 48K: a setup byte (bit 0 paused), then request frames.
    put('dzrp_serve', 'session', bytes([1]) + dzrp(1, 1, bytes([2, 1, 0]) + b'dbg\0') + dzrp(2, 3)
        + dzrp(3, 9, bytes([0, 0x80, 3, 0, 1, 2, 3])) + dzrp(4, 8, bytes([0, 0, 0x80, 8, 0]))
        + dzrp(5, 22, bytes([0x3E, 5, 0x01, 0x34, 0x12])) + dzrp(6, 22, bytes([0xF3, 0x18, 0xFE]))
        + dzrp(7, 40, bytes([0x38, 0, 0]) + b'a == 5\0') + dzrp(8, 6, bytes([1, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
        + dzrp(9, 2) + dzrp(10, 5, bytes([15, 0x34, 0x12])))
    put('dzrp_serve', 'running', bytes([6]) + dzrp(1, 22, bytes([0x3E, 5])) + dzrp(2, 7) + dzrp(3, 6, bytes(11)))
    # Lines for the real 48K: a setup byte (0x20 paused), then lines.
    put('hdp_serve', 'session', '\x20' + 'pause\nmem 5C00 32\nmem write 8000 3E 05\ns 3\nsb 2\nreg pc=8000\n'
        'd pc 8\nbp add pc 0038\nc\nrunto 0038\nstate\nsavestate s.kvst\nloadstate s.kvst\nkey enter 3\n'
        'audio capture beeper 5 a.wav\nreset\n')
    put('hdp_serve', 'control', '\x0c' + 'control take\nmem 0 -1\ns x\nmouse 1 2 3 4\ncontrol release\n')
    # Cards for placement: a place byte, then a FAT volume from sector 0, or behind a partition table.
    volume = open(os.path.join(SEEDS, 'fat', 'nested'), 'rb').read()
    put('sd_place', 'whole_card', bytes([0]) + volume)
    sectors = len(volume) // 512
    mbr = bytearray(512)
    mbr[446:462] = bytes([0x00, 0, 0, 0, 0x01, 0, 0, 0]) + struct.pack('<II', 1, sectors)
    mbr[510:512] = b'\x55\xaa'
    put('sd_place', 'partitioned', bytes([2]) + bytes(mbr) + volume)
    put('snapshot_load', 'sna48', bytes([1]) + sna48())
    put('snapshot_load', 'z80_128', bytes([0x82]) + z80_v3_128())


if __name__ == '__main__':
    main()
