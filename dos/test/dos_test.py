#!/usr/bin/env python3
"""Runs TRILVOX.COM in DOSBox (headless, real time) and checks it against the
Linux build of the same sources.

  dos_test.py --dos-build BUILD_DOS --linux-build BUILD

Checks, for the same tune files and console input:
  - standard output byte for byte against the Linux build's, every line end
    written as CR LF (captions, help text, prompts);
  - exit status 3 for a tune file that cannot be opened;
  - interactive mode, fed from a file with "< IN.TXT";
  - the sound: DOSBox's PC speaker output, captured through SDL's disk audio
    driver, against the Linux speaker log: the same sequence of tones, each
    pitch within 1 % and each length within 10 %;
  - the stack: TRILSTK.COM (the same program, reporting the stack it used)
    must leave at least MIN_UNTOUCHED_STACK bytes untouched.
Standard error (banner, error message) cannot be redirected by the DOS shell
and is not checked here.
"""
import argparse
import array
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The captured audio: SDL's disk driver writes the samples as DOSBox's mixer
# hands them over, in the format DOSBox opens the device with (signed 16-bit,
# native byte order, stereo) at the mixer rate of the configuration below.
MIXER_RATE = 44100
CHANNELS = 2

PITCH_TOLERANCE = 0.01   # relative
LENGTH_TOLERANCE = 0.10  # relative
SPEAKER_LEVEL = 2500     # half the speaker's amplitude in the capture: an edge crosses it
TONE_BREAK_MS = 10.0     # edges further apart than this belong to different tones
UNDERRUN_SAMPLES = 64    # a run of exact zeros this long is a gap in the capture, not sound
MIN_UNTOUCHED_STACK = 1024
DOSBOX_TIMEOUT_S = 120
VERBOSE = False

def long_file(upto, rest):
    """Caption lines whose text reaches exactly 50000 bytes with `upto` (raw
    bytes whose last one, after CR LF became LF, is the 50000th), then `rest`
    and more lines that are never read."""
    line = b"; line %04d of a long file\r\n"  # 27 bytes of text each
    lines = b"".join(line % i for i in range(1800))
    pad = 50000 - len((lines + upto).replace(b"\r\n", b"\n")) - 2  # ";" and LF
    return lines + b";" + b"." * pad + b"\r\n" + upto + rest + b"; past the limit\r\n" * 3


# Test tunes, written out byte for byte: DOS line ends, a lone CR, a Ctrl-Z.
# All notes are at least 100 ms long and none are joined (no legato, no
# trills): each tone of the speaker log is one tone in the capture.
TUNE_FILES = {
    # CR LF lines; normal and staccato style; octave change.
    "SCALE.MUS": b"; C major, normal then staccato\r\n"
                 b"T150 L8 O3 cdefgab>c4\r\n"
                 b"MS c<bagfedc4\r\n",
    # LF lines; captions continued with a backslash, ':' before ';', a lone
    # CR kept in a caption, a help request, rests, a key and a phrase; a
    # Ctrl-Z ends the text. Opened without its extension.
    "CAPTION.MUS": b"; Captions\\\n"
                   b": continued\n"
                   b"O4 T200 c4 e4 g4 : colon first; then semicolon\n"
                   b"; lone\rCR\n"
                   b"?help\n"
                   b"K1# r4 f8 g8 MP2 MS a b MN c.\n"
                   b"\n"
                   b"O2 d2 ;low\n"
                   b"\x1aT60 c1 ; never read\n",
    # More than 50000 bytes of text (CR LF lines of captions, silent): only the
    # first 50000 bytes after CR LF became LF are used. In LIMIT1 a CR LF pair
    # is the 50000th byte, in LIMIT2 a lone CR is.
    "LIMIT1.MUS": long_file(b"; the 50000th byte is this line's LF\r\n", b""),
    "LIMIT2.MUS": long_file(b"; a lone CR is the 50000th byte:\r", b"X never read\r\n"),
    # One note to wake DOSBox's PC speaker channel, whose first 40 ms or so are
    # lost: it is left out of the comparison.
    "WAKE.MUS": b"T240 O3 c8\r\n",
    # A second of silence at the end of the session, so that the sound before
    # it has left DOSBox's buffers when DOSBox exits.
    "REST.MUS": b"T60 r1\r\n",
}
# Console input: help, a comment only, a tune, the empty line that ends the
# run, and a line after it that is never read.
# A line of 301 characters arrives in two pieces (255 and the rest).
CONSOLE_INPUT = b"?\r\n;xyz\r\nT180 L4 O3 a b ; comment\r\n;" + b"x" * 300 + b"\r\n\r\nc d e\r\n"
CONSOLE_LINES_PLAYED = b"?\n;xyz\nT180 L4 O3 a b ; comment\n"


class Run:
    """One run of a DOS program in the session and what to expect of it."""

    def __init__(self, name, command, linux_args=None, linux_input=None,
                 status=0, sound_file=None):
        self.name = name              # OUT<name>.TXT and RC<name>.TXT on the DOS drive
        self.command = command        # the DOS command line, without redirection
        self.linux_args = linux_args  # arguments of build/trilvox-render (file mode)
        self.linux_input = linux_input  # console input of build/trilvox (interactive)
        self.status = status
        self.sound_file = sound_file  # tune file whose speaker log the run must sound


RUNS = [
    Run("0", "TRILVOX.COM WAKE.MUS", linux_args=["WAKE.MUS"]),
    Run("1", "TRILVOX.COM SCALE.MUS", linux_args=["SCALE.MUS"], sound_file="SCALE.MUS"),
    Run("2", "TRILVOX.COM CAPTION", linux_args=["CAPTION"], sound_file="CAPTION.MUS"),
    Run("L1", "TRILVOX.COM LIMIT1.MUS", linux_args=["LIMIT1.MUS"]),
    Run("L2", "TRILVOX.COM LIMIT2.MUS", linux_args=["LIMIT2.MUS"]),
    Run("3", "TRILVOX.COM NOSUCH.TXT", status=3),
    Run("4", "TRILVOX.COM NOSUCH", status=3),
    Run("5", "TRILVOX.COM < IN.TXT", linux_input=CONSOLE_INPUT, sound_file="PLAYED.TXT"),
    Run("S", "TRILSTK.COM CAPTION", sound_file="CAPTION.MUS"),
    Run("6", "TRILVOX.COM REST.MUS", linux_args=["REST.MUS"]),
]


def dosbox_config(drive, runs):
    autoexec = ["@echo off", f"mount c {drive}", "c:"]
    for run in runs:
        autoexec.append(f"{run.command} > OUT{run.name}.TXT")
        autoexec.append(f"call ERRLVL.BAT RC{run.name}.TXT")
    autoexec.append("exit")
    return "\n".join([
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false", "waitonerror=false",
        "[dosbox]", "machine=svga_s3", "memsize=4",
        "[render]", "frameskip=10",
        # Fixed cycles: the delay is calibrated once per run, so the speed
        # must not change during a run.
        "[cpu]", "core=normal", "cputype=auto", "cycles=fixed 20000",
        "[mixer]", "nosound=false", f"rate={MIXER_RATE}", "blocksize=2048", "prebuffer=0",
        "[speaker]", "pcspeaker=true", f"pcrate={MIXER_RATE}", "tandy=off", "disney=false",
        "[sblaster]", "sbtype=none", "oplmode=none",
        "[gus]", "gus=false",
        "[midi]", "mpu401=none", "mididevice=none",
        "[joystick]", "joysticktype=none",
        "[serial]", "serial1=disabled", "serial2=disabled", "serial3=disabled", "serial4=disabled",
        "[dos]", "xms=false", "ems=false", "umb=false",
        "[ipx]", "ipx=false",
        "[autoexec]", *autoexec, ""])


def errorlevel_batch():
    """ERRLVL.BAT FILE: writes the ERRORLEVEL (0..15, or 16 for more) into FILE.
    IF ERRORLEVEL n holds for n and above, so the ladder goes down from the top
    (DOSBox applies a redirection to the whole IF line, so each value gets a
    label of its own)."""
    lines = ["@echo off"]
    levels = range(16, -1, -1)
    for n in levels:
        lines.append(f"if errorlevel {n} goto level{n}")
    for n in levels:
        lines += [f":level{n}", f"echo {n}> %1", "goto done"]
    lines.append(":done")
    return ("\r\n".join(lines) + "\r\n").encode()


# --- The Linux build -------------------------------------------------------

def linux_expectations(linux_build, folder, runs):
    """Standard output (as LF text) and speaker logs of the Linux build."""
    out = {}
    logs = {}
    render = os.path.join(linux_build, "trilvox-render")
    player = os.path.join(linux_build, "trilvox")
    for run in runs:
        if run.linux_args is not None:
            result = subprocess.run([render, *run.linux_args], cwd=folder,
                                    capture_output=True, timeout=60)
            out[run.name] = result.stdout
        elif run.linux_input is not None:
            result = subprocess.run([player], cwd=folder, input=run.linux_input,
                                    capture_output=True, timeout=60)
            out[run.name] = result.stdout
    for name in {run.sound_file for run in runs if run.sound_file}:
        log_path = os.path.join(folder, name + ".log")
        subprocess.run([render, "--events", log_path, name], cwd=folder,
                       capture_output=True, timeout=60, check=True)
        logs[name] = read_speaker_log(log_path)
    return out, logs


def read_speaker_log(path):
    """The sounding rows of a speaker log as (hz, length_ms)."""
    tones = []
    with open(path) as log:
        next(log)  # header
        for row in log:
            start, end, divisor, hz = row.split("\t")
            if int(divisor) != 0:
                tones.append((float(hz), float(end) - float(start)))
    return tones


# --- The capture -------------------------------------------------------------

def read_capture(path):
    """The left channel of the disk audio file, with the capture's gaps (runs of
    exact zeros, where the writer found no samples ready) taken out."""
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()  # written in the host's order; this keeps it simple
    left = samples[0::CHANNELS]
    kept = array.array("h")
    i, n = 0, len(left)
    while i < n:
        if left[i] == 0:
            j = i
            while j < n and left[j] == 0:
                j += 1
            if j - i < UNDERRUN_SAMPLES:
                kept.extend(left[i:j])
            i = j
        else:
            j = i
            while j < n and left[j] != 0:
                j += 1
            kept.extend(left[i:j])
            i = j
    return kept


def capture_tones(samples):
    """Tones in the capture as (hz, length_ms): runs of square-wave edges; the
    speaker holds one level while it is off."""
    # Edges with hysteresis, each placed at its interpolated zero crossing.
    edges = []  # (time in samples, rising)
    state = 0
    last_index = 0
    for i, v in enumerate(samples):
        if v > SPEAKER_LEVEL and state <= 0:
            if state < 0:
                edges.append((crossing(samples, last_index, i), True))
            state = 1
            last_index = i
        elif v < -SPEAKER_LEVEL and state >= 0:
            if state > 0:
                edges.append((crossing(samples, last_index, i), False))
            state = -1
            last_index = i
        elif state > 0 and v > SPEAKER_LEVEL or state < 0 and v < -SPEAKER_LEVEL:
            last_index = i
    # Group edges into tones.
    tones = []
    group = []
    break_samples = TONE_BREAK_MS * MIXER_RATE / 1000
    for edge in edges:
        if group and edge[0] - group[-1][0] > break_samples:
            tones.append(group)
            group = []
        group.append(edge)
    if group:
        tones.append(group)
    return [tone_of(group) for group in tones if len(group) >= 4]


def crossing(samples, a, b):
    """Where the signal crosses 0 between samples a and b (a level on each side)."""
    for i in range(a, b):
        x, y = samples[i], samples[i + 1]
        if (x >= 0) != (y >= 0):
            return i + x / (x - y)
    return float(b)


def tone_of(edges):
    """(hz, length_ms) of one tone's edges: the pitch from the periods between
    rising edges after the first (which is the switching-on), the length from
    the first edge to the last."""
    rising = [t for t, up in edges if up]
    periods = sorted(b - a for a, b in zip(rising[1:], rising[2:]))
    if not periods:
        periods = sorted(b - a for a, b in zip(rising, rising[1:])) or [0]
    median = periods[len(periods) // 2]
    good = [p for p in periods if abs(p - median) <= 0.05 * median] or [median]
    period = sum(good) / len(good)
    hz = MIXER_RATE / period if period > 0 else 0.0
    return hz, (edges[-1][0] - edges[0][0]) * 1000 / MIXER_RATE


# --- The session -------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dos-build", required=True, help="folder with TRILVOX.COM and TRILSTK.COM")
    parser.add_argument("--linux-build", required=True, help="folder with trilvox and trilvox-render")
    parser.add_argument("--keep", action="store_true", help="keep the session's folder")
    parser.add_argument("--verbose", action="store_true", help="list every tone compared")
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose

    work = tempfile.mkdtemp(prefix="trilvox-dos-")
    try:
        failures = session(os.path.abspath(args.dos_build), os.path.abspath(args.linux_build), work)
    finally:
        if args.keep:
            print(f"session folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"FAILED: {len(failures)} check(s)")
        for f in failures:
            print("  " + f)
        return 1
    print("DOSBox test passed")
    return 0


def session(dos_build, linux_build, work):
    failures = []
    drive = os.path.join(work, "drive")
    linux = os.path.join(work, "linux")
    os.mkdir(drive)
    os.mkdir(linux)
    for com in ("TRILVOX.COM", "TRILSTK.COM"):
        shutil.copy(os.path.join(dos_build, com), drive)
    for folder in (drive, linux):
        for name, text in TUNE_FILES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(text)
    with open(os.path.join(drive, "IN.TXT"), "wb") as f:
        f.write(CONSOLE_INPUT)
    with open(os.path.join(linux, "PLAYED.TXT"), "wb") as f:
        f.write(CONSOLE_LINES_PLAYED)
    with open(os.path.join(drive, "ERRLVL.BAT"), "wb") as f:
        f.write(errorlevel_batch())
    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write(dosbox_config(drive, RUNS))

    expected_out, logs = linux_expectations(linux_build, linux, RUNS)

    audio = os.path.join(work, "speaker.raw")
    env = dict(os.environ, HOME=work, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=audio, SDL_DISKAUDIODELAY="20")
    began = time.monotonic()
    try:
        result = subprocess.run(["dosbox", "-conf", config, "-noconsole"], env=env, cwd=work,
                                capture_output=True, timeout=DOSBOX_TIMEOUT_S)
        if result.returncode != 0:
            failures.append(f"dosbox exited with status {result.returncode}: "
                            + result.stderr.decode(errors="replace")[-500:])
    except subprocess.TimeoutExpired:
        failures.append(f"dosbox did not finish within {DOSBOX_TIMEOUT_S} s")
    print(f"DOSBox session: {time.monotonic() - began:.1f} s")

    stack_report = check_runs(drive, expected_out, failures)
    if stack_report is not None:
        print(stack_report)
    check_sound(audio, logs, failures)
    return failures


def read_dos_file(drive, name):
    try:
        with open(os.path.join(drive, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def check_runs(drive, expected_out, failures):
    stack_report = None
    for run in RUNS:
        what = f"run {run.name} ({run.command})"
        rc = read_dos_file(drive, f"RC{run.name}.TXT")
        status = rc.strip().decode(errors="replace") if rc is not None else "missing"
        if status != str(run.status):
            failures.append(f"{what}: exit status {status}, expected {run.status}")
        out = read_dos_file(drive, f"OUT{run.name}.TXT")
        if out is None:
            failures.append(f"{what}: no standard output file")
            continue
        if b"\n" in out.replace(b"\r\n", b""):
            failures.append(f"{what}: a line end that is not CR LF")
        if run.name == "S":
            # TRILSTK.COM: the program's output, then its stack report.
            expected = expected_out["2"].replace(b"\n", b"\r\n")
            report = out[len(expected):].decode(errors="replace").strip()
            if not out.startswith(expected):
                failures.append(f"{what}: output differs from TRILVOX.COM's")
            stack_report = check_stack(report, failures)
            continue
        expected = expected_out.get(run.name, b"").replace(b"\n", b"\r\n")
        if out != expected:
            at = next((i for i, (a, b) in enumerate(zip(out, expected)) if a != b),
                      min(len(out), len(expected)))
            failures.append(f"{what}: standard output differs from the Linux build's at byte {at} "
                            f"(DOS {len(out)} bytes, Linux {len(expected)})\n"
                            f"    DOS:   {out[max(0, at - 40):at + 40]!r}\n"
                            f"    Linux: {expected[max(0, at - 40):at + 40]!r}")
    return stack_report


def check_stack(report, failures):
    # "stack: N bytes used, M never touched; L loops per ms"
    words = report.split()
    try:
        used, untouched, loops = int(words[1]), int(words[4]), int(words[7])
    except (IndexError, ValueError):
        failures.append(f"TRILSTK.COM: no stack report (got {report!r})")
        return None
    if untouched < MIN_UNTOUCHED_STACK:
        failures.append(f"TRILSTK.COM: only {untouched} bytes of stack never touched")
    return (f"TRILSTK.COM: stack {used} bytes used, {untouched} bytes never touched; "
            f"delay calibrated to {loops} reads per ms")


def check_sound(audio, logs, failures):
    expected = []
    for run in RUNS:
        if run.sound_file:
            expected += [(run.name, hz, ms) for hz, ms in logs[run.sound_file]]
    if not os.path.exists(audio):
        failures.append("no audio captured")
        return
    heard = capture_tones(read_capture(audio))[1:]  # the first one is WAKE.MUS's
    print(f"sound: {len(heard)} tones heard, {len(expected)} in the Linux speaker logs")
    if len(heard) != len(expected):
        failures.append(f"sound: {len(heard)} tones heard, {len(expected)} expected: "
                        + ", ".join(f"{hz:.1f} Hz {ms:.0f} ms" for hz, ms in heard))
    worst_pitch = worst_length = 0.0
    for i, ((name, hz, ms), (heard_hz, heard_ms)) in enumerate(zip(expected, heard)):
        pitch_error = abs(heard_hz - hz) / hz
        length_error = abs(heard_ms - ms) / ms if ms > 0 else heard_ms
        if VERBOSE:
            print(f"  tone {i + 1:2} run {name}: {heard_hz:8.2f} Hz {heard_ms:6.1f} ms, "
                  f"expected {hz:8.2f} Hz {ms:6.1f} ms (length {(heard_ms - ms) / ms * 100:+.1f} %)")
        worst_pitch = max(worst_pitch, pitch_error)
        worst_length = max(worst_length, length_error)
        if pitch_error > PITCH_TOLERANCE or length_error > LENGTH_TOLERANCE:
            failures.append(f"sound: tone {i + 1} (run {name}): heard {heard_hz:.2f} Hz for "
                            f"{heard_ms:.1f} ms, expected {hz:.2f} Hz for {ms:.1f} ms")
    print(f"sound: worst pitch error {worst_pitch * 100:.2f} %, "
          f"worst length error {worst_length * 100:.1f} %")


if __name__ == "__main__":
    sys.exit(main())
