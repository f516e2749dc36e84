#!/usr/bin/python3
"""Measures audio files for the tests, with numpy; FFmpeg decodes them.

  measure_sound.py thdn FILE FREQ
      THD+N of a sine: the residual after a least-squares fit of the sine
      (and DC) against the sine, in dB, over the file without its first and
      last tenth of a second; channels alike, the worst is printed.
  measure_sound.py tone FILE FREQ
      Per channel: the sine's amplitude in dBFS and the RMS of the residual
      in dBFS (full scale is 1), over the same part.
  measure_sound.py aliasing FILE F0 F1 SECONDS FROM_HZ BELOW_HZ
      For a linear sweep F0..F1 Hz over SECONDS: the loudest spectral peak
      below BELOW_HZ, in dBFS of a full-scale sine, over the frames in which
      the sweep is above FROM_HZ (so that whatever the file holds there
      below BELOW_HZ can only have folded back).
  measure_sound.py passband FILE AMPLITUDE F...
      The level of each tone of a multi-tone signal against AMPLITUDE, in
      dB, fitted all at once; the largest deviation is printed last.
  measure_sound.py rounding FILE SOURCE BITS
      How many samples of FILE differ from SOURCE rounded to BITS bits
      (to the nearest, even on a tie, clamped), and how many samples each
      holds.
"""
import json
import subprocess
import sys

import numpy as np


def decode(path):
    """Samples as float64 (frames x channels) and the sample rate."""
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=sample_rate,channels", "-of", "json", path],
        check=True, capture_output=True, text=True)
    stream = json.loads(probe.stdout)["streams"][0]
    rate, channels = int(stream["sample_rate"]), int(stream["channels"])
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "f64le", "-acodec",
         "pcm_f64le", "-"], check=True, capture_output=True).stdout
    samples = np.frombuffer(raw, dtype="<f8").reshape(-1, channels)
    return samples, rate


def middle(samples, rate):
    edge = rate // 10
    return samples[edge:len(samples) - edge]


def sine_fit(x, rate, freq, start):
    """Least-squares fit of a sine at freq plus DC: amplitude, residual."""
    t = (np.arange(len(x)) + start) / rate
    basis = np.column_stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t),
                             np.ones(len(x))])
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    fitted = basis[:, :2] @ coef[:2]
    return np.hypot(coef[0], coef[1]), x - basis @ coef, fitted


def db(x):
    return 20 * np.log10(max(x, 1e-300))


def thdn(path, freq):
    samples, rate = decode(path)
    part = middle(samples, rate)
    worst = -1e9
    for c in range(part.shape[1]):
        _, residual, fitted = sine_fit(part[:, c], rate, freq, 0)
        worst = max(worst, db(np.sqrt(np.mean(residual ** 2)) / np.sqrt(np.mean(fitted ** 2))))
    print(f"{worst:.2f}")


def tone(path, freq):
    samples, rate = decode(path)
    part = middle(samples, rate)
    for c in range(part.shape[1]):
        amplitude, residual, _ = sine_fit(part[:, c], rate, freq, 0)
        print(f"{db(amplitude):.3f} {db(np.sqrt(np.mean(residual ** 2))):.3f}")


def aliasing(path, f0, f1, seconds, from_hz, below_hz):
    samples, rate = decode(path)
    size = 4096
    window = np.blackman(size)
    gain = window.sum() / 2  # a full-scale sine's peak
    loudest = -1e9
    bins = np.fft.rfftfreq(size, 1 / rate)
    keep = bins < below_hz
    for start in range(0, len(samples) - size, size // 2):
        # The sweep's frequency over the whole frame.
        lowest = f0 + (f1 - f0) * (start / rate) / seconds
        if lowest < from_hz or (start + size) / rate > seconds:
            continue
        for c in range(samples.shape[1]):
            spectrum = np.abs(np.fft.rfft(samples[start:start + size, c] * window)) / gain
            loudest = max(loudest, db(spectrum[keep].max()))
    print(f"{loudest:.2f}")


def passband(path, amplitude, freqs):
    samples, rate = decode(path)
    part = middle(samples, rate)
    t = (np.arange(len(part)) + rate // 10) / rate
    columns = []
    for f in freqs:
        columns += [np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)]
    basis = np.column_stack(columns + [np.ones(len(part))])
    worst = 0.0
    for c in range(part.shape[1]):
        coef, *_ = np.linalg.lstsq(basis, part[:, c], rcond=None)
        for i, f in enumerate(freqs):
            level = db(np.hypot(coef[2 * i], coef[2 * i + 1]) / amplitude)
            print(f"{f:g} {level:.4f}")
            worst = max(worst, abs(level))
    print(f"{worst:.4f}")


def rounding(path, source, bits):
    ours, _ = decode(path)
    theirs, _ = decode(source)
    scale = 2.0 ** (bits - 1)
    expected = np.clip(np.rint(theirs * scale), -scale, scale - 1)
    got = ours * scale
    if got.shape != expected.shape:
        print(f"{max(got.size, expected.size)} {got.size} {expected.size}")
        return
    print(f"{int(np.count_nonzero(got != expected))} {got.size} {expected.size}")


def main(argv):
    what = argv[1]
    if what == "thdn":
        thdn(argv[2], float(argv[3]))
    elif what == "tone":
        tone(argv[2], float(argv[3]))
    elif what == "aliasing":
        aliasing(argv[2], *map(float, argv[3:8]))
    elif what == "passband":
        passband(argv[2], float(argv[3]), [float(f) for f in argv[4:]])
    elif what == "rounding":
        rounding(argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(f"unknown measure {what}")


if __name__ == "__main__":
    main(sys.argv)
