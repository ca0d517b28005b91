#!/usr/bin/env python3
"""Writes a PCM WAV file for the benchmarks and the scripts' checks.

usage: make_wav.py PATH SECONDS [RATE CHANNELS BITS] [options]

SECONDS may have a fraction; the data holds round(SECONDS * RATE) frames
(defaults: 48000 Hz, 2 channels, 16 bits). The samples are, by option:

  (none)             a tone (--hz, default 440; --amplitude in the units of the
                     sample width, default 8000, 31 for 8 bits), one second of
                     it written again and again, so that an hour takes seconds
  --mark-seconds     the tone, each second's number (32-bit little-endian) in
                     its first bytes, so that no two seconds are alike
  --ramp             every sample of frame n is n in the sample width (8-bit:
                     n mod 256), so an off-by-one, a duplicated or a skipped
                     frame shows at once

Exits with a one-line message for arguments it cannot use."""
import argparse
import math
import os
import struct
import sys


def fail(message):
    sys.exit("make_wav.py: " + message)


def parse():
    p = argparse.ArgumentParser(prog="make_wav.py", usage=__doc__.split("\n\n")[1])
    p.add_argument("path")
    p.add_argument("seconds", type=float)
    p.add_argument("rate", type=int, nargs="?", default=48000)
    p.add_argument("channels", type=int, nargs="?", default=2)
    p.add_argument("bits", type=int, nargs="?", default=16)
    p.add_argument("--hz", type=float, default=440.0)
    p.add_argument("--amplitude", type=int)
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--mark-seconds", action="store_true")
    mode.add_argument("--ramp", action="store_true")
    a = p.parse_args()
    if a.seconds < 0:
        fail("SECONDS must not be negative, not %g" % a.seconds)
    if a.rate <= 0:
        fail("RATE must be positive, not %d" % a.rate)
    if a.channels <= 0:
        fail("CHANNELS must be positive, not %d" % a.channels)
    if a.bits not in (8, 16, 24, 32):
        fail("BITS must be 8, 16, 24 or 32, not %d" % a.bits)
    if a.amplitude is None:
        a.amplitude = 8000 if a.bits > 8 else 8000 >> 8
    if not -(1 << (a.bits - 1)) <= a.amplitude < (1 << (a.bits - 1)):
        fail("--amplitude %d does not fit %d-bit samples" % (a.amplitude, a.bits))
    return a


def sample_bytes(v, width):
    """A sample value as stored: 8-bit unsigned (offset 128), wider signed."""
    if width == 1:
        return bytes([(v + 128) & 255])
    return (v & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


def one_second_of_tone(a, width):
    one = bytearray()
    for i in range(a.rate):
        v = int(a.amplitude * math.sin(2 * math.pi * a.hz * i / a.rate))
        one += sample_bytes(v, width) * a.channels
    return one


def write_tone(f, a, width, frames):
    one = one_second_of_tone(a, width)
    block = width * a.channels
    whole, rest = divmod(frames, a.rate)
    for s in range(whole):
        if a.mark_seconds:
            one[0:4] = struct.pack("<I", s & 0xFFFFFFFF)
        f.write(one)
    if rest:
        if a.mark_seconds:
            one[0:4] = struct.pack("<I", whole & 0xFFFFFFFF)
        f.write(one[: rest * block])


def write_ramp(f, a, width, frames):
    chunk = 1 << 16  # frames per write
    for first in range(0, frames, chunk):
        out = bytearray()
        for n in range(first, min(frames, first + chunk)):
            # The raw bytes of n, so that 8-bit ramps read 0, 1, ... 255.
            out += (n & ((1 << (8 * width)) - 1)).to_bytes(width, "little") * a.channels
        f.write(out)


def main():
    a = parse()
    width = a.bits // 8
    block = a.channels * width
    frames = round(a.seconds * a.rate)
    data_bytes = frames * block
    if data_bytes + 36 > 0xFFFFFFFF:
        fail("%g s of %d-bit, %d channels at %d Hz is too long for a RIFF file"
             % (a.seconds, a.bits, a.channels, a.rate))
    try:
        with open(a.path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE")
            f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, a.channels, a.rate,
                                          a.rate * block, block, a.bits))
            f.write(b"data" + struct.pack("<I", data_bytes))
            if a.ramp:
                write_ramp(f, a, width, frames)
            else:
                write_tone(f, a, width, frames)
    except OSError as e:
        # A file cut short is no test file: take it away again.
        try:
            os.remove(a.path)
        except OSError:
            pass
        fail("cannot write %s: %s" % (a.path, e.strerror))


if __name__ == "__main__":
    main()
