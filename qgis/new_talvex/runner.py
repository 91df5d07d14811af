"""Runs the new_talvex command line for a wrapper, without QGIS: finds the program, reads
its standard error as it comes (progress lines, warnings, errors) and ends it with SIGTERM
when the caller asks.

Nothing here goes through a shell: the program and its arguments are one list, and every
option is passed as --name=value, so that no value (a file name starting with '-', say) can
be read as an option of its own.
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time

PROGRAM = "new_talvex"
# Written by `cmake --install` beside the plugin's files: the prefix the program was
# installed under, for a copy of the plugin that lives elsewhere (a QGIS profile).
PREFIX_FILE = "install_prefix.txt"

WARNING = PROGRAM + ": warning: "
# Seconds for which the pipes are still read once the program has ended.
DRAIN = 2.0

# "progress P", P a fraction (0..1) or a percentage (0..100), optionally with a '%'.
_PROGRESS = re.compile(r"^progress\s+([0-9]+(?:\.[0-9]*)?|\.[0-9]+)\s*(%?)\s*$")


class NotFound(Exception):
    """No new_talvex program where the plugin looks; the message says how to install one."""


def install_prefixes(plugin_dir):
    """The install prefixes the plugin belongs to: the one its folder lies under
    (PREFIX/share/new_talvex/qgis/new_talvex), then the one `cmake --install` recorded."""
    prefixes = [os.path.normpath(os.path.join(plugin_dir, "..", "..", "..", ".."))]
    try:
        with open(os.path.join(plugin_dir, PREFIX_FILE), encoding="utf-8") as f:
            recorded = f.read().strip()
        if recorded:
            prefixes.append(recorded)
    except OSError:
        pass
    return prefixes


def find_program(setting, plugin_dir, path=None):
    """The program to run: `setting` when it is set, else new_talvex beside the plugin's
    install prefix, else new_talvex on `path` (the PATH variable by default)."""
    if setting:
        if os.path.isfile(setting) and os.access(setting, os.X_OK):
            return setting
        raise NotFound("the new_talvex program set in Processing's options ({}) is not an executable file: "
                       "correct it in Settings > Options > Processing > Providers > new_talvex > "
                       "new_talvex program, or clear it to use the installed one".format(setting))
    beside = [os.path.join(prefix, "bin", PROGRAM) for prefix in install_prefixes(plugin_dir)]
    for candidate in beside:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    on_path = shutil.which(PROGRAM, path=path)
    if on_path:
        return on_path
    raise NotFound("the new_talvex program was not found beside this plugin ({}) nor on PATH: install it "
                   "(cmake --install BUILD --prefix PREFIX puts it in PREFIX/bin, and this plugin in "
                   "PREFIX/share/new_talvex/qgis), or set its path in Settings > Options > Processing > "
                   "Providers > new_talvex > new_talvex program".format(" or ".join(beside)))


_HELP_CACHE = {}


def help_text(program):
    """`program --help`, asked once per program file (and again when the file changes)."""
    try:
        st = os.stat(program)
        key = (program, st.st_mtime_ns, st.st_size)
    except OSError:
        key = (program, None, None)
    if key not in _HELP_CACHE:
        try:
            done = subprocess.run([program, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=30, check=False)
            _HELP_CACHE[key] = done.stdout.decode("utf-8", "replace")
        except (OSError, subprocess.SubprocessError):
            _HELP_CACHE[key] = ""
    return _HELP_CACHE[key]


def progress_arguments(program):
    """The options that make `program` report its progress as lines, when it has them."""
    return ["--progress=lines"] if "--progress" in help_text(program) else []


class Progress:
    """Turns "progress P" lines into percentages. P is a percentage when it carries a '%' or
    once any value above 1 has been seen in the run; until then it is a fraction."""

    def __init__(self):
        self.percent_scale = False

    def percent(self, line):
        """The percentage a line reports, or None when it is not a progress line."""
        m = _PROGRESS.match(line.strip())
        if m is None:
            return None
        value = float(m.group(1))
        if m.group(2) or value > 1.0:
            self.percent_scale = True
        p = value if self.percent_scale else value * 100.0
        return min(max(p, 0.0), 100.0)


class Outcome:
    """How a run ended: its exit status (negative: the signal that ended it), whether the
    caller cancelled it, and the lines of its standard error that were neither progress nor
    warnings (its messages)."""

    def __init__(self, status, cancelled, errors):
        self.status = status
        self.cancelled = cancelled
        self.errors = errors

    def message(self):
        return "\n".join(self.errors)


def _read_lines(stream, name, lines):
    for raw in iter(stream.readline, b""):
        lines.put((name, raw.decode("utf-8", "replace").rstrip("\r\n")))
    stream.close()
    lines.put((name, None))


def run(argv, on_progress, on_warning, on_info, is_cancelled, poll=0.1, grace=30.0):
    """Runs argv (a list: the program, then its arguments) in a process group of its own.
    Its standard error goes, line by line, to on_progress(percent) or on_warning(text, the
    "new_talvex: warning: " removed); its other lines are the outcome's messages. Its
    standard output, which is empty, would go to on_info. When is_cancelled()
    becomes true, the group gets SIGTERM (the program then removes its unfinished files and
    ends with 143); one that is still there after `grace` seconds gets SIGKILL."""
    progress = Progress()
    errors = []
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    lines = queue.Queue()
    readers = [threading.Thread(target=_read_lines, args=(s, n, lines), daemon=True)
               for s, n in ((proc.stdout, "out"), (proc.stderr, "err"))]
    for r in readers:
        r.start()
    open_streams = len(readers)

    def take(name, line):
        if name == "out":
            on_info(line)
            return
        p = progress.percent(line)
        if p is not None:
            on_progress(p)
        elif line.startswith(WARNING):
            on_warning(line[len(WARNING):])
        else:
            errors.append(line)

    cancelled = False
    terminated_at = None
    ended_at = None
    while open_streams > 0:
        if not cancelled and is_cancelled():
            cancelled = True
            terminated_at = time.monotonic()
            _signal_group(proc, signal.SIGTERM)
        if terminated_at is not None and time.monotonic() - terminated_at > grace and proc.poll() is None:
            _signal_group(proc, signal.SIGKILL)
            terminated_at = None
        if ended_at is None and proc.poll() is not None:
            ended_at = time.monotonic()
        # A process the program left behind may hold its pipes open: once the program has
        # ended, its lines are read for DRAIN seconds at most (the readers are daemons).
        if ended_at is not None and time.monotonic() - ended_at > DRAIN:
            break
        try:
            name, line = lines.get(timeout=poll)
        except queue.Empty:
            continue
        if line is None:
            open_streams -= 1
        else:
            take(name, line)
    return Outcome(proc.wait(), cancelled, errors)


def _signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass
