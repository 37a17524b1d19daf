#!/usr/bin/env python3
"""Runs the demo program on its own data with command lines a user would try, off-screen, and
checks each one's exit status and what it printed and saved:
    check_command_line.py <brindlemoor> <work directory>
Without the demo's scene (the program's folder holds the data) it reports SKIPPED."""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from bmp_to_png import read_bmp  # noqa: E402

TIMEOUT = 200  # seconds a run may take
SKIPPED_STATUS = 77
# Small frames: the checks are about the command line, not the picture.
SMALL = ["--size", "320x180"]


def private_copy(program, work):
    """The program and its data in a folder of this test's own (see check_demo_run.py); the
    program is copied, the data linked."""
    data = os.path.dirname(program)
    folder = os.path.join(work, "run")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in os.listdir(data):
        if name.startswith("shader_cache_") or name.endswith(".log"):
            continue
        source, target = os.path.join(data, name), os.path.join(folder, name)
        if name != os.path.basename(program):
            os.symlink(source, target)
        else:
            shutil.copy2(source, target)
    return os.path.join(folder, os.path.basename(program))


def off_screen():
    """The environment of a run off-screen and without a display."""
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run(program, arguments, start):
    """Runs the program from the start folder, off-screen and without a display."""
    env = off_screen()
    try:
        return subprocess.run([program] + arguments, cwd=start, env=env, capture_output=True,
                              text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        sys.exit(f"{' '.join(arguments)}: did not end within {TIMEOUT} s")


class FullDisk:
    """A start folder on a disk that takes no more: a file system of 64 KB of the run's own,
    filled up, made in a user and mount name space of its own (or with root's rights), which
    no other process sees; where neither can be had, a limit of 16 KB on the size of each file
    the program writes. `cause` is what the system then says of a failed write."""

    def __init__(self, folder, listing):
        self.folder, self.listing = folder, listing
        self.unshare = None
        os.makedirs(folder, exist_ok=True)
        for way in (["unshare", "--user", "--map-root-user", "--mount", "--propagation",
                     "private"], ["unshare", "--mount", "--propagation", "private"]):
            try:
                probe = subprocess.run(way + ["mount", "-t", "tmpfs", "-o", "size=64k",
                                              "tmpfs", folder], capture_output=True)
            except OSError:
                break
            if probe.returncode == 0:
                self.unshare = way
                break
        self.cause = "No space left on device" if self.unshare else "File too large"

    # Run in the name spaces: mounts the disk and fills it, runs the program there, then lists
    # what the folder holds.
    SCRIPT = """folder=$1; listing=$2; shift 2
mount -t tmpfs -o size=64k,mode=0777 tmpfs "$folder" || exit 125
dd if=/dev/zero of="$folder/filler" bs=4096 2>/dev/null
cd "$folder" || exit 125
"$@"; status=$?
for f in "$folder"/* "$folder"/.[!.]*; do
  [ -e "$f" ] && echo "${f##*/} $(stat -c %s "$f")"
done > "$listing"
exit $status
"""

    def run(self, program, arguments):
        """The program run from the folder on the full disk; the files left there are listed
        in `listing` ("name size" a line) once it has ended."""
        if self.unshare:
            return subprocess.run(self.unshare + ["sh", "-c", self.SCRIPT, "sh", self.folder,
                                                  self.listing, program] + arguments,
                                  env=off_screen(), capture_output=True, text=True,
                                  timeout=TIMEOUT)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))
        result = subprocess.run([program] + arguments, cwd=self.folder, env=off_screen(),
                                capture_output=True, text=True, timeout=TIMEOUT,
                                preexec_fn=limit)
        self.list_files(self.folder)
        return result

    def list_files(self, folder):
        with open(self.listing, "w") as out:
            for name in sorted(os.listdir(folder)):
                out.write(f"{name} {os.path.getsize(os.path.join(folder, name))}\n")

    def files(self):
        with open(self.listing) as f:
            return [line.split(" ")[0] for line in f.read().splitlines()]


def same_picture(a, b):
    """Two read BMP pictures of one size whose pixels differ by 2 or less in each channel, but
    for a 200th of them at most."""
    if a[:2] != b[:2]:
        return False
    differing = sum(1 for row_a, row_b in zip(a[2], b[2])
                    for x in range(0, len(row_a), 3)
                    if max(abs(row_a[x + i] - row_b[x + i]) for i in range(3)) > 2)
    return differing <= a[0] * a[1] / 200


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG file")
    return struct.unpack(">II", head[16:24])


def main():
    program, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(os.path.join(os.path.dirname(program), "qarvel.scn")):
        print("SKIPPED: the demo's scene is not made yet")
        sys.exit(SKIPPED_STATUS)
    os.makedirs(work, exist_ok=True)
    program = private_copy(program, work)
    folder = os.path.dirname(program)
    log = os.path.join(folder, "brindlemoor.log")
    start = os.path.join(work, "start")
    shutil.rmtree(start, ignore_errors=True)
    os.makedirs(os.path.join(start, "pictures"))
    failures = []

    def check(arguments, status, *conditions, runner=None):
        result = runner(arguments) if runner else run(program, arguments, start)
        line = " ".join(arguments)
        problems = []
        if result.returncode != status:
            problems.append(f"status {result.returncode}, not {status}")
        for what, holds in conditions:
            try:
                if not holds(result):
                    problems.append(what)
            except (AssertionError, OSError, ValueError) as e:
                problems.append(f"{what}: {e}")
        if problems:
            failures.append(f"brindlemoor {line}: " + "; ".join(problems) +
                            f"\n--- stdout:\n{result.stdout[-2000:]}--- stderr:\n"
                            f"{result.stderr[-3000:]}")
        else:
            print(f"ok: brindlemoor {line}")

    refused_with_usage = ("the usage on standard error",
                          lambda r: "usage: brindlemoor" in r.stderr and r.stdout == "")
    check(["--help"], 0,
          ("the usage on standard output", lambda r: r.stdout.startswith("usage: brindlemoor")),
          ("nothing on standard error", lambda r: r.stderr == ""))
    for arguments, error in [
            (["--bogus"], "unknown option --bogus"),
            (["--frames", "0"], "--frames takes a number of frames"),
            (["--size", "0x0"], "--size width = 0 is out of range"),
            (["--size", "big"], "--size takes WIDTHxHEIGHT"),
            (["--picture", "last.png"], "--picture needs --frames"),
            (["--view", "sideways"], "--view takes"),
            (["--scene"], "--scene needs a value"),
            (["--size", "320x180", "--size", "640x360"], "--size is given twice"),
            (["--frames", "2", "--view", "scene", "--frames=3"], "--frames is given twice")]:
        check(arguments, 2, refused_with_usage,
              (f"\"{error}\"", lambda r, error=error: error in r.stderr))
    # A word the viewer does not take is refused like an option, before any window opens; an
    # option typed without its dashes is named.
    for arguments, error in [
            (["ps3_0"], "unknown word \"ps3_0\""),
            (["fullscreen"], "unknown word \"fullscreen\" (the option is --fullscreen)")]:
        check(arguments, 2, refused_with_usage,
              (f"\"{error}\"", lambda r, error=error: error in r.stderr))

    # A picture that cannot be written is refused before the first frame, naming the cause.
    not_drawn = ("no frame drawn", lambda r: "frame 1 of" not in r.stdout)
    os.makedirs(os.path.join(start, "folder.png"), exist_ok=True)
    unwritable = []
    if os.geteuid() != 0:  # root writes anywhere
        locked = os.path.join(start, "locked")
        os.makedirs(locked, exist_ok=True)
        os.chmod(locked, 0o555)
        unwritable = [("locked/x.png", "the folder locked cannot be written to (Permission "
                                       "denied)")]
    for picture, cause in [("missing/dir/x.png", "there is no folder missing/dir"),
                           ("folder.png", "folder.png is a folder")] + unwritable:
        check(SMALL + ["--frames", "1000", "--picture", picture], 2, not_drawn,
              (f"\"{cause}\"", lambda r, cause=cause: "cannot save the picture " + picture in
               r.stderr and cause in r.stderr))

    # A healthy run prints what a user needs: where the log is, the progress, where the
    # pictures are. The engine's trace goes to the log alone. Pictures named relative to the
    # folder the program was started in land there.
    expected_out = [f"The engine's log is in {log}", "frame 1 of 3", "frame 3 of 3",
                    f"The last frame is in {os.path.join(start, 'pictures', 'last.png')}",
                    f"The last frame is in {os.path.join(start, 'last.bmp')}"]
    check(SMALL + ["--frames", "3", "--view", "scene", "--picture", "pictures/last.png",
                   "--picture", "pictures/../last.bmp"], 0,
          ("only the log, the progress and the pictures on standard output",
           lambda r: r.stdout.splitlines() == expected_out),
          ("nothing on standard error", lambda r: r.stderr == ""),
          ("the engine's trace in its log",
           lambda r: "Opening file : qarvel.scn" in open(log).read()),
          ("the renderer and the OpenGL version named in the log",
           lambda r: any(line.startswith("Drawing with llvmpipe") and ", OpenGL 4." in line and
                         "software renderer" in line for line in open(log).read().splitlines())),
          ("a 320 x 180 PNG picture",
           lambda r: png_size(os.path.join(start, "pictures", "last.png")) == (320, 180)),
          ("a 320 x 180 BMP picture of the scene",
           lambda r: (lambda b: b[:2] == (320, 180) and len(set(b[2][90])) > 30)(
               read_bmp(os.path.join(start, "last.bmp")))))
    # On a full disk no picture is said to be saved: the cause is said, the status is 1, and
    # no file, empty or cut short, is left beside what filled the disk.
    disk = FullDisk(os.path.join(work, "full_disk"), os.path.join(work, "full_disk_files.txt"))
    print(f"a full disk: {'a file system of 64 KB' if disk.unshare else 'files of 16 KB'}")
    for picture in ["only.png", "shot.bmp"]:
        said = f"The last frame was not saved: {os.path.join(disk.folder, picture)}: {disk.cause}"
        check(SMALL + ["--frames", "1", "--picture", picture], 1,
              (f"\"{said}\" on standard error", lambda r, said=said: said in r.stderr),
              ("no picture said to be saved", lambda r: "The last frame is in" not in r.stdout),
              ("no file left but what filled the disk",
               lambda r: disk.files() == (["filler"] if disk.unshare else [])),
              runner=lambda arguments: disk.run(program, arguments))

    # dumpfiles lists the files read in the folder the demo was started in, and says where.
    listed = os.path.join(start, "file_list.txt")
    check(SMALL + ["--frames", "1", "dumpfiles"], 0,
          ("where the list is, on standard output",
           lambda r: f"The list of the files read is in {listed}" in r.stdout.splitlines()),
          ("the scene among the files listed", lambda r: "qarvel.scn" in open(listed).read()))
    # Each word does what --help says: ps1_4 makes the scene's lighting coarser, the others
    # draw this scene as the settings do.
    help_text = run(program, ["--help"], start).stdout
    pictures = {}
    for words, changes in [([], False), (["ps1_4"], True), (["ps2_0"], False),
                           (["hwshadow_on"], False), (["hwshadow_off"], False)]:
        name = "words_" + "_".join(words or ["none"]) + ".bmp"
        pictures[name] = os.path.join(start, name)
        check(SMALL + ["--frames", "1", "--view", "scene+occlusion", "--picture", name] + words,
              0, ("each word told in --help", lambda r, words=words: all(
                  f"  {w}" in help_text or f", {w}" in help_text for w in words)),
              ("a different picture" if changes else "the same picture as without words",
               lambda r, name=name, changes=changes: changes != same_picture(
                   read_bmp(pictures[name]), read_bmp(pictures["words_none.bmp"]))))

    # --verbose shows the trace here too; without --picture the picture takes its default name.
    check(SMALL + ["--frames", "1", "--verbose"], 0,
          ("the trace on standard error", lambda r: "Opening file : qarvel.scn" in r.stderr),
          ("the default picture", lambda r: png_size(
              os.path.join(start, "brindlemoor_frame.png")) == (320, 180)))
    # A scene named relative to the start folder is looked for there. What is wrong with a scene
    # file comes first, as the user can mend it, then the detail.
    with open(os.path.join(folder, "qarvel.scn"), "rb") as f:
        scene = f.read()
    for name, content in [("empty.scn", b""), ("notes.scn", b"not a scene, a note\n" * 8),
                          ("cut.scn", scene[:len(scene) // 2])]:
        with open(os.path.join(start, name), "wb") as f:
            f.write(content)
    for scene_file, cause in [("missing.scn", "there is no such file"),
                              ("pictures", "it is a folder, not a scene file"),
                              ("empty.scn", "the file is empty"),
                              ("notes.scn", "it is not a scene file"),
                              ("cut.scn", "the file is cut short")]:
        named = os.path.join(start, scene_file)
        check(SMALL + ["--frames", "1", "--scene", scene_file], 1,
              (f"\"{cause}\" first", lambda r, named=named, cause=cause:
               f"Cannot load the scene {named}: {cause}." in r.stderr))

    # A healthy run's log says what a user needs: no self-checks, counts of objects left at the
    # end or caches not made yet (the first run has none); --trace shows them.
    internal = ["unit testing", "Testing ", "allocated for format", "TBufferType",
                "Shader cache not loaded", "No shader cache"]
    for name in os.listdir(folder):
        if name.startswith("shader_cache_"):
            os.remove(os.path.join(folder, name))
    check(SMALL + ["--frames", "2"], 0,
          ("no internal lines in the log",
           lambda r: not [line for line in open(log).read().splitlines()
                          if any(word in line for word in internal)]),
          ("the scene's loading in the log", lambda r: "Opening file : qarvel.scn" in
           open(log).read()))
    # --verbose shows the log as it is written, which says nothing of the engine's inner
    # workings; --trace adds them, here and in the log.
    inner = ["VidMem = ", "unknown CTexture::TBufferType value", "Rsc Left = ",
             "Beginning unit testing"]
    check(SMALL + ["--frames", "1", "--verbose"], 0,
          ("the log on standard error", lambda r: "Drawing with " in r.stderr),
          ("no inner workings with --verbose",
           lambda r: not [word for word in inner if word in r.stderr]))
    check(SMALL + ["--frames", "1", "--trace"], 0,
          ("the inner workings with --trace", lambda r: all(word in r.stderr for word in inner)),
          ("and in the log", lambda r: "Beginning unit testing" in open(log).read()))

    # Two demos at once each keep a log of their own, named as they start.
    runs = [subprocess.Popen([program] + SMALL + ["--frames", "20", "--picture", f"both{n}.png"],
                             cwd=start, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=off_screen())
            for n in (1, 2)]
    outputs = [run.communicate(timeout=TIMEOUT) for run in runs]
    logs = [next((line[len("The engine's log is in "):] for line in out.splitlines()
                  if line.startswith("The engine's log is in ")), "") for out, _ in outputs]
    problems = []
    if [run.returncode for run in runs] != [0, 0]:
        problems.append(f"statuses {[run.returncode for run in runs]}")
    if "" in logs or logs[0] == logs[1]:
        problems.append(f"logs named {logs}")
    elif sorted(logs) != sorted([log, os.path.join(folder, "brindlemoor-2.log")]):
        problems.append(f"logs named {logs}, not brindlemoor.log and brindlemoor-2.log")
    else:
        for named in logs:
            if "Opening file : qarvel.scn" not in open(named).read():
                problems.append(f"{named} lost its lines")
    if problems:
        failures.append("two demos at once: " + "; ".join(problems) +
                        "".join(f"\n--- stdout:\n{o}--- stderr:\n{e[-2000:]}" for o, e in outputs))
    else:
        print("ok: two demos at once, each with its own log")

    if failures:
        sys.exit("\n\n".join(failures))


if __name__ == "__main__":
    main()
