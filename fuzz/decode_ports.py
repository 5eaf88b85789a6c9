#!/usr/bin/env python3
"""Prints the calls that fuzz_ports makes for an input, one per line.

    python3 fuzz/decode_ports.py crash-...

Mirrors the input layout of fuzz/fuzz_ports.cpp, so a finding can be read as
the port traffic that caused it (and turned into a test).
"""
import sys

HOST_SIZES = [8192, 8192, 4096, 8191, 0, 4, 1030, 8189]
MODE_SETS = ["Both", "Both", "Only16", "Only32", "Neither", "OtherSizesOnly", "Only16", "Only32"]
DISPLAY_OPS = ["CreateDevice", "EnumDisplayModes", "SetCooperativeLevel", "SetDisplayMode", "CreateSurface",
               "GetAttachedSurface", "ColorFill", "Lock", "Unlock", "Flip", "Restore"]


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def empty(self):
        return self.pos >= len(self.data)

    def byte(self):
        if self.pos < len(self.data):
            self.pos += 1
            return self.data[self.pos - 1]
        return 0

    def word(self):
        return self.byte() | self.byte() << 8 | self.byte() << 16 | self.byte() << 24


def decode(data):
    if data[:1] == b"\xff":
        words = ["%08X" % int.from_bytes(data[i:i + 4], "little") for i in range(1, len(data) - 3, 4)]
        return ["# the same words through GPUwriteData and as a DMA chain, compared",
                "words: " + " ".join(words)]
    r = Reader(data)
    out = []
    setup = r.byte()
    config = r.byte()
    out.append("# host memory %d bytes; display modes %s, rgb565 %d, pitch padding %d, desktop %d bits, %s converters"
               % (HOST_SIZES[setup & 7], MODE_SETS[config & 7], (config >> 3) & 1, [0, 2, 64, 6][(config >> 4) & 3],
                  16 if config & 0x40 else 32,
                  (["fastest", "scalar", "words64", "sse2", "avx2"] + ["fastest"] * 3)[(setup >> 6) | ((config >> 7) << 2)]))
    if setup & 0x08:
        out.append("GPUinit()")
    if setup & 0x30 == 0x30:
        out.append("GPUopen(window)")
    ops = 0
    while not r.empty() and ops < 4096:
        ops += 1
        op = r.byte()
        n, kind = op >> 4, op & 15
        if kind == 0:
            out.append("GPUwriteData: " + " ".join("%08X" % r.word() for _ in range(n + 1)))
        elif kind == 1:
            out.append("GPUwriteStatus(%08X)" % r.word())
        elif kind == 2:
            out.append("GPUreadData() x %d" % (1 << n))
        elif kind == 3:
            out.append("GPUreadStatus() x %d" % (n + 1))
        elif kind == 4:
            out.append("GPUsetMode(%08X); GPUgetMode()" % r.word())
        elif kind == 5:
            out.append("GPUupdateLace() x %d" % (n + 1))
        elif kind == 6:
            index = r.byte() | r.byte() << 8
            out.append("host memory at %06X: " % (index * 4) + " ".join("%08X" % r.word() for _ in range(n + 1)))
        elif kind == 7:
            out.append("GPUdmaChain(memory, %06X)" % (r.byte() | r.byte() << 8 | r.byte() << 16))
        elif kind == 8:
            out.append(["GPUinit()", "GPUopen(window)", "GPUclose()", "GPUshutdown()"][n & 3])
        elif kind == 9:
            out.append("trace level %d" % (17 * n if n else -1))
        elif kind == 10:
            out.append("GPUwriteData(%08X) x %d" % (r.word(), 1 << n))
        elif kind == 11:
            out.append("GPUdmaChain(null, %06X)" % (r.word() & 0xFFFFFF))
        elif kind == 12:
            words = []
            for _ in range(1 << n):
                if r.empty():
                    break
                words.append("%08X" % r.word())
            out.append("GPUwriteData: " + " ".join(words))
        elif kind == 13:
            out.append("host memory now %d bytes (cleared)" % HOST_SIZES[n & 7])
        elif kind == 14:
            base = (r.byte() << 10) & 0x1C00
            words = " ".join("%08X" % r.word() for _ in range(n + 1))
            out.append("host memory at %06X: %s; GPUdmaChain(memory, %06X)" % (base, words, base))
        else:
            kind_byte = r.byte()
            if n >= 11:
                out.append("display: next lock loses its surface")
            else:
                result = "DD_OK" if kind_byte & 2 else ("DDERR_SURFACELOST" if kind_byte & 1 else "DDERR_GENERIC")
                out.append("display: %s returns %s" % (DISPLAY_OPS[n], result))
    out.append("GPUclose()")
    return out


if __name__ == "__main__":
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            print("\n".join(decode(f.read())))
