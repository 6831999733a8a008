#!/usr/bin/env python3
"""Writes the eight built-in reminder sounds to config/sounds/<Name>.wav.

Each file is a RIFF WAVE of 16-bit PCM, one channel, 44,100 samples per second, with the plain
44-byte header. The tones are synthesised here from sine partials with soft envelopes, so the
sounds are ours and the script reproduces them byte for byte.
Usage: tools/make-sounds.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys

RATE = 44100
PEAK = 0.70  # of full scale, leaving head-room


def envelope(t, attack, decay):
    """A fast linear attack followed by an exponential decay with time constant `decay`."""
    if t < attack:
        return t / attack
    return math.exp(-(t - attack) / decay)


def partials(t, base, table):
    return sum(amp * math.sin(2 * math.pi * base * ratio * t) for ratio, amp in table)


def funk(t):
    # Two quick plucks a minor third apart, each with a few bright harmonics.
    out = 0.0
    for start, freq in ((0.0, 329.63), (0.16, 392.0)):
        if t >= start:
            u = t - start
            out += envelope(u, 0.004, 0.09) * partials(u, freq, ((1, 1.0), (2, 0.5), (3, 0.25), (4, 0.12)))
    return out


def glass(t):
    # A struck glass: high fundamental with the inharmonic partials of a bell, long ring.
    return envelope(t, 0.002, 0.35) * partials(t, 1046.5, ((1, 1.0), (2.76, 0.35), (5.40, 0.12)))


def ping(t):
    return envelope(t, 0.003, 0.18) * partials(t, 880.0, ((1, 1.0), (2, 0.15)))


def pop(t):
    # A sine whose pitch falls quickly, like a bubble bursting.
    freq_phase = 2 * math.pi * (200 * t + (600 - 200) * 0.03 * (1 - math.exp(-t / 0.03)))
    return envelope(t, 0.002, 0.035) * math.sin(freq_phase)


def purr(t):
    # A low tone with a 26 Hz flutter.
    flutter = 0.55 + 0.45 * math.sin(2 * math.pi * 26 * t)
    return envelope(t, 0.03, 0.3) * flutter * partials(t, 174.6, ((1, 1.0), (2, 0.4), (3, 0.2)))


def submarine(t):
    # A sonar ping and its fainter echo.
    out = envelope(t, 0.01, 0.22) * partials(t, 698.5, ((1, 1.0), (2, 0.08)))
    if t >= 0.55:
        u = t - 0.55
        out += 0.45 * envelope(u, 0.01, 0.25) * partials(u, 698.5, ((1, 1.0), (2, 0.08)))
    return out


def tink(t):
    return envelope(t, 0.001, 0.04) * partials(t, 2637.0, ((1, 1.0), (2.4, 0.3)))


def hero(t):
    # A rising major arpeggio that ends on the octave.
    out = 0.0
    for start, freq in ((0.0, 523.25), (0.12, 659.25), (0.24, 783.99), (0.36, 1046.5)):
        if t >= start:
            u = t - start
            decay = 0.45 if freq > 1000 else 0.2
            out += envelope(u, 0.006, decay) * partials(u, freq, ((1, 1.0), (2, 0.3), (3, 0.1)))
    return out


SOUNDS = (
    ("Funk", 0.55, funk),
    ("Glass", 1.2, glass),
    ("Ping", 0.7, ping),
    ("Pop", 0.15, pop),
    ("Purr", 0.7, purr),
    ("Submarine", 1.4, submarine),
    ("Tink", 0.18, tink),
    ("Hero", 1.1, hero),
)


def render(length, voice):
    count = round(length * RATE)
    samples = [voice(i / RATE) for i in range(count)]
    # A short fade at both ends keeps the edges free of clicks.
    fade = int(0.004 * RATE)
    for i in range(min(fade, count)):
        samples[i] *= i / fade
        samples[count - 1 - i] *= i / fade
    peak = max(abs(s) for s in samples) or 1.0
    scale = PEAK * 32767 / peak
    return [max(-32768, min(32767, round(s * scale))) for s in samples]


def wav_bytes(pcm):
    data = struct.pack("<%dh" % len(pcm), *pcm)
    header = struct.pack(
        "<4sI4s4sIHHIIHH4sI",
        b"RIFF", 36 + len(data), b"WAVE",
        b"fmt ", 16, 1, 1, RATE, RATE * 2, 2, 16,
        b"data", len(data),
    )
    assert len(header) == 44
    return header + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "config", "sounds")
    os.makedirs(out_dir, exist_ok=True)
    for name, length, voice in SOUNDS:
        with open(os.path.join(out_dir, name + ".wav"), "wb") as f:
            f.write(wav_bytes(render(length, voice)))


if __name__ == "__main__":
    main()
