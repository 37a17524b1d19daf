#!/usr/bin/env python3
"""Runs the demo headless on its own data for a few frames in each view mode and checks the
pictures: the occlusion image is mostly light with some dark creases, and
"Scene + Occlusion" is "Scene Only" times "Occlusion Only".
    check_demo_run.py <brindlemoor_grab> <work directory>
Without the demo's scene (the grab program's folder holds the data) it reports SKIPPED."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from bmp_to_png import read_bmp  # noqa: E402

FRAMES = 3
TIMEOUT = 250  # seconds a grab may take: the three fit within the test's limit of 900 s


def private_copy(program, work):
    """The program and its data in a folder of this test's own, where it runs: what it writes
    (the shader cache) never meets the files of other tests that run the demo at the same time.
    The viewer works in the folder its program file lies in, so the program is linked hard (or
    copied); the data files are linked."""
    data = os.path.dirname(program)
    folder = os.path.join(work, "run")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in os.listdir(data):
        if name.startswith("shader_cache_"):
            continue
        source, target = os.path.join(data, name), os.path.join(folder, name)
        if name != os.path.basename(program):
            os.symlink(source, target)
            continue
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    return os.path.join(folder, os.path.basename(program))


def grab(program, mode, work):
    path = os.path.join(work, f"view_{mode}.bmp")
    # Off-screen and without a display, so that nothing can wait on a window no one answers.
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        result = subprocess.run([program, str(FRAMES), str(mode), path],
                                cwd=os.path.dirname(program), env=env, capture_output=True,
                                text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:
        errors = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else e.stderr
        sys.exit(f"view mode {mode}: the grab did not end within {TIMEOUT} s\n"
                 f"{(errors or '')[-3000:]}")
    if result.returncode != 0:
        sys.exit(f"view mode {mode}: status {result.returncode}\n{result.stderr[-3000:]}")
    width, height, rows = read_bmp(path)
    return width, height, [row[i:i + 3] for row in rows for i in range(0, len(row), 3)]


# CTest reports this status as skipped: a word in the output would also mark a failed run that
# printed it.
SKIPPED_STATUS = 77


def grey(pixel):
    return sum(pixel) // 3


def main():
    program, work = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(os.path.dirname(program), "qarvel.scn")):
        print("SKIPPED: the demo's scene is not made yet")
        sys.exit(SKIPPED_STATUS)
    os.makedirs(work, exist_ok=True)
    program = private_copy(program, work)
    _, _, both = grab(program, 0, work)
    _, _, occlusion = grab(program, 1, work)
    _, _, scene = grab(program, 2, work)
    count = len(scene)
    greys = sorted(grey(p) for p in occlusion)
    median = greys[count // 2]
    dark_part = sum(1 for g in greys if g < 200) / count
    print(f"occlusion: median grey {median}, {dark_part:.1%} dark (< 200)")
    # Occlusion darkens what is enclosed; it never turns the picture as a whole dark.
    if median < 200 or dark_part < 0.005:
        sys.exit("the occlusion image is not mostly light with some dark creases")
    if len(set(scene[i] for i in range(0, count, 97))) < 8:
        sys.exit("the scene image is nearly uniform")
    off = sum(1 for s, o, b in zip(scene, occlusion, both)
              if any(abs(s[c] * o[c] // 255 - b[c]) > 3 for c in range(3)))
    print(f"scene + occlusion: {off / count:.2%} of pixels off the product by more than 3")
    if off / count > 0.02:
        sys.exit("\"Scene + Occlusion\" is not the scene times the occlusion")


if __name__ == "__main__":
    main()
