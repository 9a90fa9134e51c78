#!/usr/bin/env python3
# Test data of the codec benchmarks, the same bytes on every run.
#   codec_data.py plain SIZE OUT          compressible but not trivial data: words, numbers, random runs
#   codec_data.py pair SIZE OLD NEW       OLD as above; NEW made from it with scattered byte edits,
#                                         inserted random blocks and small skips
import random
import sys


def plain(size, rng):
    letters = b"abcdefghijklmnopqrstuvwxyz_0123456789"
    words = [bytes(rng.choice(letters) for _ in range(rng.randint(2, 12))) + rng.choice([b" ", b"\n", b", ", b"="])
             for _ in range(20000)]
    parts, written = [], 0
    while written < size:
        block = (b"".join(rng.choices(words, k=120000)) + rng.randbytes(16384))[: size - written]
        parts.append(block)
        written += len(block)
    return b"".join(parts)


def edited(old, rng):
    out, pos = bytearray(), 0
    while pos < len(old):
        step = rng.randint(256 << 10, 2 << 20)
        piece = bytearray(old[pos:pos + step])
        for _ in range(rng.randint(1, 20)):
            i = rng.randrange(len(piece))
            piece[i] = (piece[i] + rng.randint(1, 255)) & 0xFF
        out += piece
        if rng.random() < 0.3:
            out += rng.randbytes(rng.randint(1 << 10, 64 << 10))
        pos += step + (rng.randint(0, 4096) if rng.random() < 0.2 else 0)
    return bytes(out)


def main():
    rng = random.Random(20261217)
    mode, size = sys.argv[1], int(sys.argv[2])
    data = plain(size, rng)
    with open(sys.argv[3], "wb") as f:
        f.write(data)
    if mode == "pair":
        with open(sys.argv[4], "wb") as f:
            f.write(edited(data, rng))


main()
