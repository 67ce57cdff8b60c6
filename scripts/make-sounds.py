#!/usr/bin/env python3
"""Synthesises the message sounds as 16-bit mono WAV files, one per name, into a folder.

Each is a short arrangement of sine and FM voices with attack/decay envelopes; nothing is
recorded. make-sounds.sh encodes the results to MP3.
"""

import math
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def envelope(t: float, attack: float, decay: float) -> float:
    """A quick linear rise, then an exponential fall with time constant `decay`."""
    if t < 0:
        return 0.0
    if t < attack:
        return t / attack
    return math.exp(-(t - attack) / decay)


def sine(freq: float, start: float, decay: float, level: float = 1.0, attack: float = 0.005):
    def voice(t: float) -> float:
        local = t - start
        return level * envelope(local, attack, decay) * math.sin(2 * math.pi * freq * local)

    return voice


def fm_bell(freq: float, start: float, decay: float, ratio: float, index: float, level=1.0):
    """Two-operator FM: a modulator at `ratio` times the carrier whose depth fades faster."""

    def voice(t: float) -> float:
        local = t - start
        if local < 0:
            return 0.0
        depth = index * math.exp(-local / (decay * 0.4))
        mod = depth * math.sin(2 * math.pi * freq * ratio * local)
        return level * envelope(local, 0.003, decay) * math.sin(2 * math.pi * freq * local + mod)

    return voice


def glide(f0: float, f1: float, start: float, length: float, decay: float, level=1.0):
    """A sine whose pitch moves from f0 to f1 over `length` seconds."""

    def voice(t: float) -> float:
        local = t - start
        if local < 0:
            return 0.0
        k = (f1 - f0) / length
        span = min(local, length)
        phase = 2 * math.pi * (f0 * span + 0.5 * k * span * span + f1 * max(0.0, local - length))
        return level * envelope(local, 0.004, decay) * math.sin(phase)

    return voice


def note(midi: float) -> float:
    return 440.0 * 2 ** ((midi - 69) / 12)


SOUNDS = {
    # Two short soft pips, a fifth apart.
    "pager": (
        0.36,
        [sine(note(88), 0.0, 0.05, 0.8), sine(note(95), 0.0, 0.03, 0.2),
         sine(note(88), 0.16, 0.06, 0.8), sine(note(95), 0.16, 0.04, 0.2)],
    ),
    # A quick rising arpeggio of FM plucks.
    "icq": (
        0.5,
        [fm_bell(note(79), 0.0, 0.08, 2.0, 1.5, 0.6), fm_bell(note(84), 0.07, 0.08, 2.0, 1.5, 0.6),
         fm_bell(note(88), 0.14, 0.18, 2.0, 1.5, 0.7)],
    ),
    # Two bell tones falling a fourth, long tail.
    "msn-messenger": (
        0.75,
        [fm_bell(note(86), 0.0, 0.2, 3.5, 2.0, 0.6), fm_bell(note(81), 0.12, 0.3, 3.5, 2.0, 0.7)],
    ),
    # A low wooden pluck with its octave.
    "aim": (
        0.42,
        [sine(note(69), 0.0, 0.09, 0.8), sine(note(81), 0.0, 0.05, 0.35),
         sine(note(93), 0.0, 0.02, 0.15)],
    ),
    # A slow major triad of chimes.
    "aol-mail": (
        0.8,
        [fm_bell(note(72), 0.0, 0.22, 1.0, 0.8, 0.45), fm_bell(note(76), 0.12, 0.22, 1.0, 0.8, 0.45),
         fm_bell(note(79), 0.24, 0.28, 1.0, 0.8, 0.5)],
    ),
    # A glassy ping with a faintly detuned partner.
    "steam": (
        0.55,
        [sine(note(89), 0.0, 0.14, 0.6), sine(note(89) * 1.004, 0.0, 0.14, 0.35),
         sine(note(101), 0.0, 0.05, 0.12)],
    ),
    # A quick upward blip.
    "discord": (
        0.3,
        [glide(note(86), note(93), 0.0, 0.08, 0.07, 0.7), sine(note(93), 0.09, 0.05, 0.45)],
    ),
}


def render(length: float, voices) -> bytes:
    count = int(length * RATE)
    fade = int(0.01 * RATE)
    samples = []
    for i in range(count):
        t = i / RATE
        value = sum(voice(t) for voice in voices)
        if i >= count - fade:
            value *= (count - i) / fade
        samples.append(value)
    peak = max(abs(s) for s in samples) or 1.0
    scale = 0.8 * 32767 / peak
    return b"".join(struct.pack("<h", int(s * scale)) for s in samples)


def main() -> None:
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, (length, voices) in SOUNDS.items():
        with wave.open(str(out / f"{name}.wav"), "wb") as file:
            file.setnchannels(1)
            file.setsampwidth(2)
            file.setframerate(RATE)
            file.writeframes(render(length, voices))


if __name__ == "__main__":
    main()
