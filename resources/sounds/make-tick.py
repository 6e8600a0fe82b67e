#!/usr/bin/env python3
# Writes tick.wav, the focus-move sound: a 60 ms two-tone tick (1800 Hz over 1200 Hz) with a fast
# attack and an exponential decay, 16-bit mono at 44.1 kHz. Run it again to regenerate.
import math, struct, wave, os

rate = 44100
length = int(rate * 0.06)
frames = bytearray()
for n in range(length):
    t = n / rate
    env = min(1.0, t / 0.002) * math.exp(-t / 0.012)
    s = 0.6 * math.sin(2 * math.pi * 1800 * t) + 0.4 * math.sin(2 * math.pi * 1200 * t)
    frames += struct.pack('<h', int(max(-1, min(1, s * env * 0.7)) * 32767))
with wave.open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tick.wav'), 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
