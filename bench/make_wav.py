#!/usr/bin/env python3
"""Writes a PCM WAV file for the benchmarks: a 440 Hz tone, one second of it
repeated, so that an hour takes seconds to write.

usage: make_wav.py PATH SECONDS [RATE CHANNELS BITS]"""
import math
import struct
import sys


def main():
    path = sys.argv[1]
    seconds = int(sys.argv[2])
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 48000
    channels = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    bits = int(sys.argv[5]) if len(sys.argv) > 5 else 16
    width = bits // 8
    block = channels * width
    one = bytearray()
    for i in range(rate):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
        frame = v.to_bytes(4, "little", signed=True)[:width] if width > 1 else bytes([(v >> 8) + 128 & 255])
        one += frame * channels
    data_bytes = len(one) * seconds
    if data_bytes + 36 > 0xFFFFFFFF:
        sys.exit("make_wav.py: too long for a RIFF file")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, bits))
        f.write(b"data" + struct.pack("<I", data_bytes))
        for _ in range(seconds):
            f.write(one)


if __name__ == "__main__":
    main()
