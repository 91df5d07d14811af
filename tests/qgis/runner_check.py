#!/usr/bin/python3
"""Drives the plugin's runner (no QGIS needed) for qgis_provider_test, against a stand-in
for new_talvex, and prints what it saw as "key value..." lines.

runner_check.py PLUGIN_DIR run [--cancel-when DIR/FILE] [--grace S] -- MODE ARGS...
    runs this script as the program (`runner_check.py standin MODE ARGS...`) and prints
    each progress, warning and info line, then the status, whether it was cancelled, and
    the messages; --cancel-when cancels the run once FILE exists
runner_check.py PLUGIN_DIR find SCRATCH
    where the runner finds the program, in a scratch install tree under SCRATCH, for each
    case of the lookup: "case NAME found PATH" or "case NAME not-found MESSAGE"

Stand-in modes (runner_check.py standin MODE ...):
    say STATUS LINE...  writes each LINE to standard error ("out:" LINE to standard output),
                        then ends with STATUS
    hold DIR            starts a grandchild (sleep) in its process group, writes its pid to
                        DIR/grandchild.pid and DIR/ready, and waits; SIGTERM ends it with 143
                        (the grandchild is left to the group's signal)
    stubborn DIR        ignores SIGTERM, writes DIR/ready and waits
"""
import os
import signal
import subprocess
import sys
import time


def say(key, *values):
    print(key, *[str(v).replace("\n", " | ") for v in values], flush=True)


def standin(mode, args):
    if mode == "say":
        for line in args[1:]:
            if line.startswith("out:"):
                print(line[4:], flush=True)
            else:
                print(line, file=sys.stderr, flush=True)
        sys.exit(int(args[0]))
    folder = args[0]
    if mode == "hold":
        signal.signal(signal.SIGTERM, lambda *_: os._exit(143))
        child = subprocess.Popen(["sleep", "60"])
        with open(os.path.join(folder, "grandchild.pid"), "w") as f:
            f.write(str(child.pid))
    else:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    open(os.path.join(folder, "ready"), "w").close()
    time.sleep(60)


def gone(pid):
    """True once pid has ended (a zombie counts as ended), waiting up to 5 s."""
    for _ in range(50):
        try:
            with open("/proc/{}/stat".format(pid)) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.1)
    return False


def run(runner, argv):
    cancel_when, grace = None, 30.0
    while argv[0] != "--":
        if argv[0] == "--cancel-when":
            cancel_when = argv[1]
        elif argv[0] == "--grace":
            grace = float(argv[1])
        argv = argv[2:]
    program = [sys.executable, os.path.abspath(__file__), "standin"] + argv[1:]
    started = time.monotonic()
    outcome = runner.run(program, lambda p: say("progress", p), lambda w: say("warning", w),
                         lambda i: say("info", i), lambda: cancel_when is not None and os.path.exists(cancel_when),
                         grace=grace)
    say("elapsed", round(time.monotonic() - started, 3))
    say("status", outcome.status)
    say("cancelled", int(outcome.cancelled))
    for line in outcome.errors:
        say("message", line)
    if cancel_when is not None:
        pid_file = os.path.join(os.path.dirname(cancel_when), "grandchild.pid")
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                pid = int(f.read())
            ended = gone(pid)
            say("grandchild", "gone" if ended else "running")
            if not ended:
                os.kill(pid, signal.SIGKILL)


def executable(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(path, 0o755)
    return path


def find(runner, scratch):
    """Each case of the lookup in a tree of its own: PREFIX/bin/new_talvex beside
    PREFIX/share/new_talvex/qgis/new_talvex, a recorded prefix, a PATH folder."""
    def case(name, setting=None, beside=False, recorded=False, on_path=False):
        top = os.path.join(scratch, name)
        plugin = os.path.join(top, "prefix", "share", "new_talvex", "qgis", "new_talvex")
        os.makedirs(plugin)
        if beside:
            executable(os.path.join(top, "prefix", "bin", "new_talvex"))
        if recorded:
            executable(os.path.join(top, "recorded", "bin", "new_talvex"))
            with open(os.path.join(plugin, runner.PREFIX_FILE), "w") as f:
                f.write(os.path.join(top, "recorded") + "\n")
        path = os.path.join(top, "path")
        os.makedirs(path)
        if on_path:
            executable(os.path.join(path, "new_talvex"))
        if setting == "set":
            setting = executable(os.path.join(top, "chosen", "new_talvex"))
        elif setting == "missing":
            setting = os.path.join(top, "nowhere", "new_talvex")
        try:
            found = runner.find_program(setting, plugin, path=path)
            say("case", name, "found", os.path.relpath(found, top))
        except runner.NotFound as e:
            say("case", name, "not-found", e)

    case("setting", setting="set", beside=True, recorded=True, on_path=True)
    case("setting-missing", setting="missing", beside=True)
    case("beside", beside=True, recorded=True, on_path=True)
    case("recorded", recorded=True, on_path=True)
    case("path", on_path=True)
    case("nothing")


def main():
    if sys.argv[1] == "standin":
        standin(sys.argv[2], sys.argv[3:])
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
    runner = __import__(os.path.basename(sys.argv[1].rstrip("/")) + ".runner", fromlist=["runner"])
    if sys.argv[2] == "run":
        run(runner, sys.argv[3:])
    else:
        find(runner, sys.argv[3])


if __name__ == "__main__":
    main()
