#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz harnesses into fuzz/corpus/.

    python3 fuzz/make_corpus.py

The seeds are committed; run this again after changing it. The port seeds
follow the input layout described at the top of fuzz/fuzz_ports.cpp.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Operation codes of fuzz_ports.cpp (low four bits of an operation byte).
DATA, CONTROL, READ_DATA, READ_STATUS, SET_MODE, LACE, POKE, CHAIN, LIFECYCLE, TRACE, REPEAT, CHAIN_NULL, \
    IMAGE, HOST_SIZE, CHAIN_BLOCK, DISPLAY_FAULT = range(16)

INIT, OPEN, CLOSE, SHUTDOWN = range(4)


def word(w):
    return struct.pack("<I", w & 0xFFFFFFFF)


def xy(x, y):
    return (x & 0xFFFF) | ((y & 0xFFFF) << 16)


class Ports:
    def __init__(self, host_size=0, init=True, open_display=False, display_config=0):
        self.out = bytearray([host_size | (0x08 if init else 0) | (0x30 if open_display else 0), display_config])

    def op(self, code, n=0):
        self.out.append(code | (n << 4))
        return self

    def data(self, *words):
        for i in range(0, len(words), 16):
            chunk = words[i:i + 16]
            self.op(DATA, len(chunk) - 1)
            for w in chunk:
                self.out += word(w)
        return self

    def control(self, w):
        self.op(CONTROL)
        self.out += word(w)
        return self

    def read_data(self, log2_count):
        return self.op(READ_DATA, log2_count)

    def read_status(self, count=1):
        return self.op(READ_STATUS, count - 1)

    def set_mode(self, mode):
        self.op(SET_MODE)
        self.out += word(mode)
        return self

    def lace(self, count=1):
        return self.op(LACE, count - 1)

    def poke(self, word_index, *words):
        for i in range(0, len(words), 16):
            chunk = words[i:i + 16]
            self.op(POKE, len(chunk) - 1)
            self.out += struct.pack("<H", word_index + i)
            for w in chunk:
                self.out += word(w)
        return self

    def chain(self, address):
        self.op(CHAIN)
        self.out += struct.pack("<I", address)[:3]
        return self

    def lifecycle(self, which):
        return self.op(LIFECYCLE, which)

    def trace(self, n):
        return self.op(TRACE, n)

    def repeat(self, w, log2_count):
        self.op(REPEAT, log2_count)
        self.out += word(w)
        return self

    def image(self, words):
        # 2^n words, n chosen to cover them; the tail reads as zeros.
        n = max(0, (len(words) - 1).bit_length())
        self.op(IMAGE, n)
        for w in words:
            self.out += word(w)
        return self

    def host_size(self, index):
        return self.op(HOST_SIZE, index)

    def display_fault(self, op, kind):
        self.op(DISPLAY_FAULT, op)
        self.out.append(kind)
        return self

    def bytes(self):
        return bytes(self.out)


def environment(p, left=0, top=0, right=1023, bottom=511, dx=0, dy=0):
    return p.data(0xE3000000 | left | (top << 10), 0xE4000000 | right | (bottom << 10), 0xE5000000 | dx | (dy << 11))


def port_seeds():
    seeds = {}

    p = environment(Ports(), 10, 10, 300, 200, 5, 7)
    p.data(0xE1000000 | 0x1F | (1 << 7), 0xE2000000, 0xE6000003)
    p.data(0x200000FF, xy(0, 0), xy(100, 0), xy(0, 100))
    p.data(0x2800FF00, xy(20, 20), xy(80, 20), xy(20, 80), xy(80, 80))
    p.data(0x30FF0000, xy(0, 0), 0x0000FF00, xy(200, 10), 0x000000FF, xy(50, 150))
    p.data(0x38102030, xy(-50, -50), 0x00405060, xy(400, -20), 0x00708090, xy(-30, 300), 0x00A0B0C0, xy(350, 350))
    p.data(0x34FFFFFF, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0, 0, 0)
    p.data(0x3C000000, *([xy(1, 1), 0] * 5), 0)
    seeds["polygons"] = p.bytes()

    p = environment(Ports())
    # A 16 x 16 texture of 4-bit indices and its palette, then textured polygons
    # and sprites in each colour mode, including the undefined mode 3.
    p.data(0xA0000000, xy(640, 0), xy(4, 16))
    p.image([0x32103210] * 32)
    p.data(0xA0000000, xy(0, 480), xy(16, 1))
    p.image([0x7FFF0000 + i for i in range(8)])
    for mode in range(4):
        page = 10 | (mode << 7)
        p.data(0x24808080, xy(10, 10), (30 << 22) | 0x0000, xy(100, 10), (page << 16) | 0x000F, xy(10, 100), 0x0F00)
        p.data(0x2C808080, xy(200, 200), (30 << 22), xy(300, 200), (page << 16) | 0x0F, xy(200, 300), 0x0F00,
               xy(300, 300), 0x0F0F)
        p.data(0xE1000000 | page)
        p.data(0x64808080, xy(400, 10), (30 << 22), xy(40, 40))
        p.data(0x74808080, xy(500, 10), (30 << 22))
        p.data(0x7C808080, xy(520, 10), (30 << 22) | 0xF0F0)
    seeds["textures"] = p.bytes()

    p = environment(Ports())
    p.data(0x400000FF, xy(0, 0), xy(1023, 511))
    p.data(0x4000FF00, xy(-32768, -32768), xy(32767, 32767))
    p.data(0x42FFFFFF, xy(500, 5), xy(5, 500))
    p.data(0x48000000, 1, 2, 3, 4)
    p.data(0x4C000000, 1, 2, 3, 4, 5)
    p.data(0x50000000, 1, 2, 3, 0x58000000, 1, 2, 3, 4, 5, 6)
    p.data(0x5C000000, *range(8), 0x60FFFFFF, xy(0, 0), xy(16, 16), 0x68000000, 0, 0x70000000, 0, 0x78000000, 0)
    p.data(0x01000000, 0x00000000, 0x1F000000, 0xFF000000)
    seeds["lines_and_unimplemented"] = p.bytes()

    p = Ports()
    p.data(0x02FFFFFF, xy(0, 0), xy(0xFFFF, 0xFFFF))
    p.data(0x02123456, xy(1022, 509), xy(16, 16))
    p.data(0x02000000, xy(0xFFFF, 0xFFFF), xy(1, 1))
    p.data(0x80000000, xy(0, 0), xy(1, 0), xy(1023, 511))
    p.data(0x80000000, xy(1000, 500), xy(0, 0), xy(0xFFFF, 0xFFFF))
    p.data(0x80000000, xy(5, 5), xy(3, 5), xy(64, 64))
    p.control(0x08000024)
    p.data(0x02FFFFFF, xy(0, 0), xy(0xFFFF, 0xFFFF))
    p.lace(1)
    p.data(0x02FFFFFF, xy(10, 500), xy(100, 100))
    seeds["fills_and_copies"] = p.bytes()

    p = Ports()
    # Uploads and downloads at the edges of video memory and with sizes that
    # wrap at 16 bits.
    p.data(0xA0000000, xy(1022, 510), xy(4, 4))
    p.image([0x12345678] * 8)
    p.data(0xC0000000, xy(1022, 510), xy(4, 4))
    p.read_data(3)
    p.read_status()
    p.data(0xA0000000, xy(-2, -2), xy(0x7FFF, 2))
    p.repeat(0x7FFF7FFF, 10)
    p.data(0xC0000000, xy(1023, 511), xy(0xFFFF, 0xFFFF))
    p.read_data(12)
    p.data(0xA0000000, xy(0, 0), xy(0x8000, 0x8000))
    p.repeat(0x11111111, 6)
    p.data(0xC0000000, 0xFFFFFFFF, xy(3, 1))
    p.read_data(1)
    p.read_status()
    seeds["transfers"] = p.bytes()

    p = Ports(open_display=True)
    for param in (0x00, 0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x24, 0x34, 0x40, 0x41, 0x7F, 0xFFFFFF):
        p.control(0x08000000 | param)
        p.control(0x05000000 | (param * 37 & 0xFFFFF))
        p.lace(2)
        p.read_status()
    p.control(0x050FFFFF)
    p.control(0x04000002).control(0x04000001).control(0x04000000)
    p.control(0x10000000).read_data(0).control(0x00000000).control(0xFF123456)
    p.set_mode(5).data(0x12345678).read_data(1).set_mode(0xFFFFFFFF).data(0xE3000000)
    p.set_mode(3).data(0xA0000000, 0, xy(2, 2)).set_mode(2).read_data(2)
    seeds["control_port"] = p.bytes()

    p = Ports(open_display=True)
    environment(p)
    p.data(0x02FF0000, xy(0, 0), xy(640, 480))
    p.control(0x08000027)  # 640 wide, 480 lines, interlaced
    p.lace(3)
    p.control(0x08000013)  # 640 x 240, true colour
    p.control(0x05000000 | 1000 | (500 << 10))
    p.lifecycle(CLOSE).control(0x05000000).lifecycle(OPEN).control(0x08000000).control(0x05000000)
    p.lifecycle(CLOSE).lifecycle(CLOSE).lifecycle(INIT).lifecycle(OPEN).lifecycle(OPEN).lifecycle(SHUTDOWN)
    seeds["display_lifecycle"] = p.bytes()

    # Display drivers that offer other modes and layouts, and fail or lose
    # surfaces at each step; presentation from display starts past the last row.
    for config, path in ((0x02, 0), (0x03, 1), (0x04, 2), (0x05, 3), (0x18, 1), (0x60, 2), (0x31, 3), (0x80, 0),
                         (0x83, 0)):
        p = Ports(open_display=True, display_config=config)
        p.out[0] |= path << 6
        p.control(0x08000001).control(0x05000000 | 1023 | (1023 << 10)).control(0x08000037).lace(2)
        seeds["display_config_%02x" % config] = p.bytes()
    p = Ports(open_display=True)
    for op in range(11):
        p.display_fault(op, 0).lifecycle(CLOSE).lifecycle(OPEN).control(0x08000000 | op).control(0x05000000)
        p.display_fault(op, 1).control(0x08000020 | op).lace(1).display_fault(op, 2)
    p.display_fault(15, 0).control(0x05000000).lace(1).control(0x05000000)
    seeds["display_faults"] = p.bytes()

    # DMA chains in an 8 KiB host memory.
    p = Ports()
    p.poke(0, 0x04000010, 0x20FF00FF, xy(0, 0), xy(50, 0), xy(0, 50))                # node 0 -> 0x10
    p.poke(4, 0x02000020, 0x400000FF, xy(0, 0))                                       # count 2, 3-word line
    p.poke(8, 0x03FFFFFF, 0xE3000000, 0xE4000000 | 1023 | (511 << 10), 0x01000000)   # end marker
    p.chain(0)
    p.chain(0xFFFFFF).chain(0x000002).chain(0x001FFC).chain(0x002000).chain(0x7FFFF0)
    seeds["chain_basic"] = p.bytes()

    p = Ports()
    p.poke(0, 0x03000000, 0xE1000000, 0xE2000000, 0xE5000000)  # next address 0 ends the chain
    p.poke(16, 0xFF000040)                                      # node at 0x40 loops to itself
    p.poke(32, 0x01000080, 0xA0000000)                           # A0 packet runs into the next node
    p.chain(0x40)
    p.chain(0x80)
    p.data(0x11112222, 0x33334444)
    seeds["chain_loop"] = p.bytes()

    p = Ports(host_size=3)  # 8191 bytes: the last word is short
    p.poke(0x7FE, 0x0C001FF8, 0x3C000000)
    p.poke(0x7FC, 0x02000000)
    p.chain(0x1FF8).chain(0x1FFC)
    p.host_size(4).chain(0).host_size(5).chain(0).host_size(6).chain(0x400)
    p.op(CHAIN_NULL)
    p.out += word(0)
    p.op(CHAIN_BLOCK, 4)
    p.out.append(1)
    for w in (0x04FFFFFF, 0x02FF00FF, xy(0, 0), xy(8, 8), 0xE6000001):
        p.out += word(w)
    seeds["chain_bounds"] = p.bytes()

    p = environment(Ports())
    p.trace(15)
    p.data(0x01000000, 0x48000000, 1, 2, 3, 4, 0x60000000, 0, 0)
    p.data(0xC0000000, 0, xy(4, 1)).read_data(1)
    p.control(0x0C000000).control(0x05000000).control(0x08000000)
    p.chain(0).poke(0, 0x02FFFFFF, 0x01000000, 0x03000000).chain(0)
    seeds["traced"] = p.bytes()

    # A packet left half collected across a chain and a control word.
    p = Ports()
    p.data(0x28FFFFFF, xy(0, 0))
    p.poke(0, 0x01FFFFFF, 0xE3000000).chain(0)
    p.control(0x08000001)
    p.data(xy(10, 0), xy(0, 10), xy(10, 10))
    seeds["half_packet"] = p.bytes()

    # The same words through the data port and as a chain (first byte 0xFF).
    def both(*words):
        return b"\xff" + b"".join(word(w) for w in words)
    env = (0xE3000000, 0xE4000000 | 1023 | (511 << 10), 0xE5000000 | 3 | (2 << 11))
    seeds["both_paths_polygons"] = both(*env, 0x200000FF, xy(0, 0), xy(100, 0), xy(0, 100),
                                        0x38102030, xy(-50, -50), 0x00405060, xy(400, -20), 0x00708090, xy(-30, 300),
                                        0x00A0B0C0, xy(350, 350), 0x3C000000, *([xy(1, 1), 0] * 5), 0)
    seeds["both_paths_textured"] = both(*env, 0xE1000000 | 0x10 | (1 << 7), 0x2C808080, xy(200, 200), (30 << 22),
                                        xy(300, 200), (0x11 << 16) | 0x0F, xy(200, 300), 0x0F00, xy(300, 300), 0x0F0F,
                                        0x64808080, xy(400, 10), (30 << 22), xy(40, 40), 0x74808080, xy(500, 10), 0,
                                        0x7C808080, xy(520, 10), 0xF0F0)
    seeds["both_paths_lines_fills"] = both(*env, 0x400000FF, xy(0, 0), xy(1023, 511), 0x02FFFFFF, xy(10, 10),
                                           xy(64, 32), 0x80000000, xy(0, 0), xy(5, 3), xy(100, 100), 0x01000000, 0,
                                           0x48000000, 1, 2, 3, 4, 0x60000000, 0, 0)
    return seeds


def settings_seeds():
    text = {
        "basic": b"H Lines=1\nV Lines=0\n",
        "crlf_bom": b"\xEF\xBB\xBFH Lines = 1\r\nV Lines\t=\t0\r\n",
        "comments": b"# comment\n; another\n\n  \nH Lines=2\n=5\nname=\nname\n",
        "duplicates": b"h lines=1\nH LINES=7\nV Lines=4294967295\nV Lines=4294967296\n",
        "bad_values": b"a=-1\nb=0x10\nc=1 2\nd=99999999999999999999\ne=007\n",
        "nul_and_controls": b"H\x00Lines=1\nV\x01Lines=1\nok=3\n\x7f=1\n",
        "no_final_newline": b"H Lines=1",
        "long_name": b"n" * 256 + b"=1\n" + b"m" * 255 + b"=2\n",
        "long_line": b"x=" + b"0" * 1100 + b"1\n" + b"y=1\n",
        "utf8": "Größe=12\nσ=3\n".encode("utf-8"),
    }
    seeds = {}
    for name, body in text.items():
        seeds["parse_" + name] = b"\x00" + body
        seeds["store_" + name] = b"\x02" + body
    for i, key in enumerate([b"Software\\Tolvane\\Orvex\\GPU\\Soft", b"Soft", b"Software", b"..\\..\\etc\\passwd",
                             b"a\\.\\b", b"a\\\\b", b"a/b\\c", b"\\", b"Software\\x\x01y", b"SOFTWARE\\k"]):
        seeds["key_%02d" % i] = b"\x01" + key
    return seeds


def trace_seeds():
    head = "orvex-trace 1\nlibname Software Driver\nlibtype 2\nlibversion 65798\ninit 0\nopen 0\n"
    text = {
        "example": head + "# 320 x 240\ns 08000001\ns 05000000\nw E3000000 E403BD3F E5000000\n"
                   "w 20FF0000 00000000 00F00140 00F00000\n"
                   "mem 40000 03FFFFFF 74808080 00100010 0000D050\n"
                   "mem 40010 0 0 0 0 0 0 0 0 0 0 0\ndma 40000 0\n"
                   "w C0000000 00000000 00F00140\nrdn 38400 1A2B3C4D\ns 05000000\nlace\nclose 0\nshutdown 0\n",
        "all_records": head + "w 1\ns 10000000\nrd 2\nrs F4000000\nrsn 3 0\nsetmode 5\ngetmode 5\nlace\n"
                       "hostmem 10000\nmem FFFC FFFFFF\ndma FFFC 0\ndma 0 0 nobase\nsnapshot -1\nconfigure 0\n"
                       "about\ntest 0\nclose 0\nshutdown 0\n",
        "crlf_blanks": "orvex-trace 1\r\n\r\n  \t\r\n   # indented comment\r\nw\t02FFFFFF  0 FFFFFFFF\r\n",
        "w_max": "orvex-trace 1\nw " + " ".join("%X" % (0x02000000 + i) for i in range(64)) + "\n",
        "w_too_many": "orvex-trace 1\nw " + " ".join("1" for i in range(65)) + "\n",
        "bad_hex": "orvex-trace 1\nw zz\n",
        "long_hex": "orvex-trace 1\ns 123456789\n",
        "extra_field": "orvex-trace 1\nlace 1\n",
        "no_version": "w 1\n",
        "wrong_version": "orvex-trace 2\n",
        "empty": "",
        "mem_at_end": "orvex-trace 1\nmem 0 1 2 3\n",
        "mem_then_nobase": "orvex-trace 1\nmem 0 1\ndma 0 0 nobase\n",
        "mem_outside": "orvex-trace 1\nhostmem 100\nmem FC 1 2\ndma FC 0\n",
        "mem_unaligned": "orvex-trace 1\nmem 2 1\ndma 2 0\n",
        "hostmem_limits": "orvex-trace 1\nhostmem 4000000\nmem 3FFFFFC 00FFFFFF\ndma 3FFFFFC 0\nhostmem 4000001\n",
        "hostmem_ragged": "orvex-trace 1\nhostmem 7\nmem 0 01FFFFFF\ndma 0 0\nhostmem 0\ndma 0 0\n",
        "counts": "orvex-trace 1\nrdn 16777216 0\nrdn 16777217 0\n",
        "count_zero": "orvex-trace 1\nrsn 0 0\n",
        "results": "orvex-trace 1\ninit -2147483648\nopen 2147483647\nclose 2147483648\n",
        "libname_long": "orvex-trace 1\nlibname " + "n" * 256 + "\nlibname " + "n" * 257 + "\n",
        "libname_empty": "orvex-trace 1\nlibname\nlibname \n",
        "control_char": "orvex-trace 1\nw 1\x01\n",
        "nul": "orvex-trace 1\nw 1\x00 2\n",
        "long_line": "orvex-trace 1\n# " + "x" * 4100 + "\nw 1\n",
        "line_4096": "orvex-trace 1\n#" + "x" * 4095 + "\n",
        "no_newline": "orvex-trace 1\nw 2 3 4",
        "unknown": "orvex-trace 1\nfrobnicate 1\n",
        "chain_loop_replay": "orvex-trace 1\nhostmem 1000\nmem 0 FF000000 02FFFFFF 0 01000100\ndma 0 0\n",
    }
    seeds = {name: body.encode("latin-1") for name, body in text.items()}

    def chain(address, words, tail=b""):
        return b"\xff" + struct.pack("<I", address)[:3] + b"".join(word(w) for w in words) + tail

    seeds["chain_nodes"] = chain(0, [0x04000014, 0x20FF00FF, xy(0, 0), xy(50, 0), xy(0, 50), 0x02000020,
                                     0x400000FF, 0, 0x01FFFFFF, 0xE3000000])
    seeds["chain_self_loop"] = chain(4, [0, 0xFF000004] + [0x3C000000] * 8)
    seeds["chain_last_word"] = chain(0, [0x01000008, 0, 0x01FFFFFF, 0x3C000000])
    seeds["chain_ragged"] = chain(0, [0x02FFFFFF, 0x02000000], b"\x01\x02")
    seeds["chain_unaligned"] = chain(2, [0x00FFFFFF, 0x00FFFFFF])
    seeds["chain_outside"] = chain(0x100, [0x010000FC])
    return seeds


# Operation codes of fuzz_raster_paths.cpp (low four bits of an operation byte).
R_ENV, R_UPLOAD, R_FLAT_TRI, R_FLAT_QUAD, R_GOURAUD_TRI, R_GOURAUD_QUAD, R_TEX_TRI, R_TEX_QUAD, R_SPRITE, \
    R_LINE, R_FILL, R_COPY, R_FULL_AREA, R_TEX_NEAR_SOURCE = range(14)


def raster_path_seeds():
    """Each operation of fuzz_raster_paths in its variants, on uploaded
    textures and palettes, with argument bytes from a fixed pseudo-random
    generator: the decoder accepts any bytes, so every seed reaches its filler."""
    import random
    rng = random.Random(14)

    def ops(*codes, repeat=3):
        out = bytearray()
        for code in codes:
            for _ in range(repeat):
                out.append(code | (rng.randrange(16) << 4))
                out += bytes(rng.randrange(256) for _ in range(40))
        return bytes(out)

    # Textures and palettes first: pages of 15-bit texels and palette rows.
    textures = bytes([R_UPLOAD | (2 << 4)]) + bytes(rng.randrange(256) for _ in range(12)) + \
        bytes([R_UPLOAD | (1 << 4)]) + bytes(rng.randrange(256) for _ in range(12)) + \
        bytes([R_UPLOAD]) + bytes(rng.randrange(256) for _ in range(12))
    seeds = {}
    names = {R_ENV: "environment", R_FLAT_TRI: "flat_triangles", R_FLAT_QUAD: "flat_quads",
             R_GOURAUD_TRI: "gouraud_triangles", R_GOURAUD_QUAD: "gouraud_quads",
             R_TEX_TRI: "textured_triangles", R_TEX_QUAD: "textured_quads", R_SPRITE: "sprites",
             R_LINE: "lines", R_FILL: "fills", R_COPY: "copies", R_TEX_NEAR_SOURCE: "textured_on_own_texels"}
    for code, name in names.items():
        seeds[name] = textures + ops(R_FULL_AREA, repeat=1) + ops(code, repeat=6)
    seeds["mixed"] = textures + ops(*range(14), repeat=2)
    return seeds


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        # The recorded demo trace is made by fuzz/record_demo_seed.sh and kept.
        if not name.startswith("recorded_"):
            os.remove(os.path.join(path, name))
    for name, data in sorted(seeds.items()):
        assert len(data) < 64 * 1024, name
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("ports", port_seeds())
    write("settings", settings_seeds())
    write("trace", trace_seeds())
    write("raster_paths", raster_path_seeds())
