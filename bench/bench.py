#!/usr/bin/env python3
"""Times velmic against capnpc-c++ and the schema compiler on synthetic schemas.

    bench/bench.py --bin BUILD_DIR [--structs 2000] [--scaling 500,8000] [--runs 5] [--comments]

For each schema size it writes the schema with make_schema.py, compiles it
once with `capnp compile -o -` and saves the request, then runs, in rounds
so that a change in the machine's load hits every command alike:

  - `capnp compile -o -` alone, its output thrown away;
  - `capnpc-c++` on the saved request (standard input), in an empty directory;
  - `velmic --request` on the saved request, into an empty directory, with
    one thread (`--jobs 1`) and with one per core; with --comments (a doc
    comment on every declaration of the schema) also with `--doc-comments`,
    the cost of putting the comments in;
  - the write floor: the same bytes velmic writes, written to the same files
    in an empty directory with one write(2) per file, timed inside this
    script (so without a process start): what generation would cost if
    making the text were free;
  - `velmic-example-build`, the build entry, end to end: it runs the compiler and
    generates from its output, into an empty OUT_DIR;
  - `velmic` on the schema files, end to end, into an empty directory, and
    `velmic --cargo` the same way into an empty OUT_DIR: the cost of finding
    the files the compiler read and printing them for Cargo.

Times are wall-clock medians; peak memory is the median of the largest
resident set of the process and the children it waited for, from its
resource usage. Prints Markdown tables: the side-by-side run, the targets,
and the scaling rows.
"""

import argparse
import collections
import os
import platform
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COMPILE_ARGS = ["compile", "-o", "-", "--src-prefix=../../schemas",
                "../../schemas/application.capnp", "../../schemas/profile.capnp"]
# The environment of every command. Like velmic-example-build does for the compiler,
# drop PWD: it names the directory of this script, not the command's. Drop the
# jobserver too: under make or Cargo velmic would take only the threads their
# jobserver lends, not the ones it is asked for.
DROPPED_VARIABLES = {"PWD", "MAKEFLAGS", "MFLAGS", "CARGO_MAKEFLAGS"}
BASE_ENV = {k: v for k, v in os.environ.items() if k not in DROPPED_VARIABLES}

COMPILE = "capnp compile -o - alone"
CPP = "capnpc-c++ from the saved request"
GENERATE = "velmic from the saved request"
GENERATE_1 = "velmic --jobs 1 from the saved request"
FLOOR = "write floor: the same files, one write each"
BUILD = "velmic-example-build end to end"
DOCS = "velmic --doc-comments from the saved request"
CLI = "velmic end to end"
CARGO = "velmic --cargo end to end"


class CommandFailed(Exception):
    pass


# What a command cost, as wait4(2) reports it: maxrss in KB, times in seconds.
Usage = collections.namedtuple("Usage", "pid wall ru_utime ru_stime ru_maxrss ru_nvcsw ru_nivcsw status")

# bench/child_usage, which starts each command from a small process of its own
# (see there why); without it a peak reads no lower than this script's own.
LAUNCHER = None


def use_launcher(bin_dir):
    """Starts commands through child_usage in bin_dir, where bench/run.sh builds it."""
    global LAUNCHER
    path = os.path.join(bin_dir, "child_usage")
    if os.access(path, os.X_OK):
        LAUNCHER = path
    else:
        print(f"note: no {path} (bench/run.sh builds it): peak memory reads no lower than this script's own "
              f"({resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3:.0f} MB now)\n")


class Started:
    """A command started through the launcher, or directly without one."""

    def __init__(self, argv, cwd, stdin, stdout, stderr, env):
        self.report = tempfile.NamedTemporaryFile(prefix="velmic-usage-") if LAUNCHER else None
        prefix = [LAUNCHER, self.report.name] if LAUNCHER else []
        self.process = subprocess.Popen(prefix + argv, cwd=cwd, stdin=stdin, stdout=stdout, stderr=stderr, env=env)

    def command_pid(self):
        """The command's own process id, once it has been started; None before."""
        if not LAUNCHER:
            return self.process.pid
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                pids = f.read().split()
            return int(pids[0]) if pids else None
        except OSError:
            return None

    def finish(self, status, usage, elapsed):
        """The Usage of the command that wait4 said ended with status and usage."""
        if LAUNCHER:
            with open(self.report.name) as f:
                fields = f.read().split()
            self.report.close()
            if len(fields) == 8:
                pid, wall, user, system, maxrss, voluntary, involuntary, code = fields
                return Usage(int(pid), float(wall), float(user), float(system), int(maxrss), int(voluntary),
                             int(involuntary), int(code))
        # Killed before it reported, or no launcher: the launcher's own, or
        # the command's own, usage.
        return Usage(self.process.pid, elapsed, usage.ru_utime, usage.ru_stime, usage.ru_maxrss, usage.ru_nvcsw,
                     usage.ru_nivcsw, os.waitstatus_to_exitcode(status))


def run_usage(argv, cwd, stdin_path=None, stdout_path=os.devnull, env=BASE_ENV):
    """Runs argv to completion: (wall seconds, its Usage)."""
    with open(stdin_path or os.devnull, "rb") as stdin, open(stdout_path, "wb") as stdout, \
            tempfile.TemporaryFile() as stderr:
        # Write back what earlier commands wrote, so that the disk's work for
        # their output is not billed to this one.
        os.sync()
        start = time.perf_counter()
        child = Started(argv, cwd, stdin, stdout, stderr, env)
        _, status, usage = os.wait4(child.process.pid, 0)
        elapsed = time.perf_counter() - start
        usage = child.finish(status, usage, elapsed)
        if usage.status != 0:
            raise CommandFailed(last_line(stderr) or f"exit status {usage.status}")
    return usage.wall, usage


def run_once(argv, cwd, stdin_path=None, stdout_path=os.devnull, env=BASE_ENV):
    """Runs argv to completion: (wall seconds, peak resident bytes)."""
    elapsed, usage = run_usage(argv, cwd, stdin_path, stdout_path, env)
    return elapsed, usage.ru_maxrss * 1024


def last_line(stream):
    """The last line written to the temporary file stream, or ''."""
    stream.seek(0)
    lines = stream.read().decode(errors="replace").strip().splitlines()
    return lines[-1] if lines else ""


class Capped:
    """What run_capped saw: the Usage, the peak resident bytes, whether the
    command was stopped at a cap and which, and the last line of its error
    output."""

    def __init__(self, usage, peak, stopped, error):
        self.usage, self.peak, self.stopped, self.error = usage, peak, stopped, error


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def run_capped(argv, cwd, memory_cap, time_cap, stdout_path=os.devnull, env=BASE_ENV):
    """Runs argv, killing it once its resident memory passes memory_cap bytes or
    it has run for time_cap seconds, so that a request that would take the
    machine's memory takes only the cap. Never raises for the command's own
    failure: returns a Capped."""
    with open(os.devnull, "rb") as stdin, open(stdout_path, "wb") as stdout, tempfile.TemporaryFile() as stderr:
        os.sync()
        start = time.perf_counter()
        child = Started(argv, cwd, stdin, stdout, stderr, env)
        peak, stopped = 0, None
        while True:
            pid, status, usage = os.wait4(child.process.pid, os.WNOHANG)
            if pid:
                break
            command = child.command_pid()
            if command is not None:
                peak = max(peak, resident_bytes(command))
            if peak > memory_cap:
                stopped = f"killed above {mb(memory_cap):.0f} MB"
            elif time.perf_counter() - start > time_cap:
                stopped = f"killed after {time_cap:.0f} s"
            if stopped is not None:
                # The command only: the launcher then reports what it cost.
                os.kill(command if command is not None else child.process.pid, signal.SIGKILL)
                _, status, usage = os.wait4(child.process.pid, 0)
                break
            time.sleep(0.002)
        usage = child.finish(status, usage, time.perf_counter() - start)
        return Capped(usage, max(peak, usage.ru_maxrss * 1024), stopped, last_line(stderr))


def write_floor(reference, out):
    """The seconds write_floor.py takes to write the files under reference again under out,
    each with one write(2): (seconds, 0)."""
    os.sync()
    done = subprocess.run([sys.executable, os.path.join(HERE, "write_floor.py"), reference, out],
                          capture_output=True, text=True, check=True)
    return float(done.stdout), 0


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def tree_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def record(samples, failures, name, run):
    """Appends run()'s sample to samples[name] unless name has failed: True
    when it ran, False when it failed now (its reason then in failures) or
    before, since a command that failed once is not run again."""
    if name in failures:
        return False
    try:
        samples.setdefault(name, []).append(run())
    except CommandFailed as failure:
        failures[name] = str(failure)
        return False
    return True


class Case:
    """One schema size: its files, the saved request and the measurements."""

    def __init__(self, work, structs, bin_dir, comments=False):
        self.structs = structs
        self.comments = comments
        self.root = fresh_dir(os.path.join(work, str(structs)))
        self.crate = fresh_dir(os.path.join(self.root, "crates", "app"))
        schemas = fresh_dir(os.path.join(self.root, "schemas"))
        subprocess.run([sys.executable, os.path.join(HERE, "make_schema.py")] + (["--comments"] if comments else []) +
                       [str(structs), schemas], check=True)
        self.request = os.path.join(self.root, "request.bin")
        run_once(["capnp"] + COMPILE_ARGS, self.crate, stdout_path=self.request)
        self.request_bytes = os.path.getsize(self.request)
        self.velmic = os.path.join(bin_dir, "velmic")
        self.velmic_build = os.path.join(bin_dir, "velmic-example-build")
        # The modules velmic writes, for the write floor.
        self.reference = fresh_dir(os.path.join(self.root, "reference"))
        run_once([self.velmic, "--jobs", "1", "--request", self.request, "-o", self.reference], self.root)
        self.samples = {}
        self.output_bytes = {}
        self.failures = {}

    def commands(self, side_by_side):
        out = os.path.join(self.root, "out")
        if side_by_side:
            yield COMPILE, lambda: run_once(["capnp"] + COMPILE_ARGS, self.crate), None
            cpp = os.path.join(self.root, "cpp")
            yield CPP, lambda: run_once(["capnpc-c++"], fresh_dir(cpp), stdin_path=self.request), cpp
        yield GENERATE_1, lambda: run_once([self.velmic, "--jobs", "1", "--request", self.request, "-o", fresh_dir(out)],
                                           self.root), out
        yield GENERATE, lambda: run_once([self.velmic, "--request", self.request, "-o", fresh_dir(out)], self.root), out
        if side_by_side:
            yield FLOOR, lambda: write_floor(self.reference, fresh_dir(out)), out
        if self.comments:
            yield DOCS, lambda: run_once([self.velmic, "--doc-comments", "--request", self.request, "-o", fresh_dir(out)],
                                         self.root), out
        if side_by_side:
            yield BUILD, lambda: run_once([self.velmic_build], self.crate,
                                          env=dict(BASE_ENV, OUT_DIR=fresh_dir(out))), out
            cli = [self.velmic] + COMPILE_ARGS[3:]
            yield CLI, lambda: run_once(cli + ["-o", fresh_dir(out)], self.crate), out
            yield CARGO, lambda: run_once(cli + ["--cargo"], self.crate, env=dict(BASE_ENV, OUT_DIR=fresh_dir(out))), out

    def measure(self, runs, side_by_side):
        commands = list(self.commands(side_by_side))
        self.names = [name for name, _, _ in commands]
        for _ in range(runs):
            for name, run, out in commands:
                if record(self.samples, self.failures, name, run) and out is not None:
                    self.output_bytes[name] = tree_bytes(out)

    def ok(self, name):
        return name in self.samples and name not in self.failures

    def time(self, name):
        return statistics.median(s[0] for s in self.samples[name])

    def memory(self, name):
        return statistics.median(s[1] for s in self.samples[name])


def mb(n):
    return n / 1e6


def verdict(ok):
    return "met" if ok else "NOT met"


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    version = subprocess.run(["capnp", "--version"], capture_output=True, text=True).stdout.strip()
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}; {version}"


def side_by_side_tables(c, runs):
    print(f"Side by side: {c.structs} structs, request {mb(c.request_bytes):.1f} MB; medians of {runs} runs.\n")
    print("| Command | Time | Output | Output MB/s | Peak memory |")
    print("|---|---:|---:|---:|---:|")
    for name in c.names:
        if not c.ok(name):
            print(f"| {name} | failed: {c.failures[name]} | | | |")
            continue
        t = c.time(name)
        out = c.output_bytes.get(name)
        out_text = f"{mb(out):.1f} MB" if out else "-"
        rate = f"{mb(out) / t:.0f}" if out else "-"
        memory = f"{mb(c.memory(name)):.0f} MB" if name != FLOOR else "-"
        print(f"| {name} | {t:.3f} s | {out_text} | {rate} | {memory} |")

    print("\n| Target | Measured | Goal | |")
    print("|---|---:|---:|---|")
    if c.ok(GENERATE) and c.ok(CPP):
        speedup = c.time(CPP) / c.time(GENERATE)
        print(f"| velmic generation vs capnpc-c++ | {speedup:.1f}x faster | >= 10x | {verdict(speedup >= 10)} |")
    if c.ok(GENERATE_1) and c.ok(FLOOR):
        out = c.output_bytes[GENERATE_1]
        print(f"| velmic on one thread | {mb(out) / c.time(GENERATE_1):.0f} MB/s | | |")
        floor_ratio = c.time(GENERATE_1) / c.time(FLOOR)
        paired = statistics.median(b[0] / a[0] for a, b in zip(c.samples[FLOOR], c.samples[GENERATE_1]))
        print(f"| velmic on one thread / write floor | {floor_ratio:.2f}x (per round: {paired:.2f}x) | <= 2x "
              f"| {verdict(floor_ratio <= 2)} |")
        # The page cache takes the same writes at very different speeds from
        # one round to the next here; the fastest round is the machine's floor.
        fastest = min(s[0] for s in c.samples[FLOOR])
        fastest_ratio = c.time(GENERATE_1) / fastest
        print(f"| velmic on one thread / fastest write floor ({fastest * 1000:.0f} ms) | {fastest_ratio:.2f}x | <= 2x "
              f"| {verdict(fastest_ratio <= 2)} |")
    if c.ok(GENERATE_1) and c.ok(GENERATE):
        speedup = c.time(GENERATE_1) / c.time(GENERATE)
        print(f"| velmic, one thread / one per core ({os.cpu_count()}) | {speedup:.2f}x | | |")
    if c.ok(GENERATE):
        memory_ratio = max(c.memory(GENERATE), c.memory(GENERATE_1) if c.ok(GENERATE_1) else 0) / (
            c.request_bytes + c.output_bytes[GENERATE])
        print(f"| velmic peak memory / (request + output) | {memory_ratio:.2f}x | <= 0.5x "
              f"| {verdict(memory_ratio <= 0.5)} |")
    if c.ok(BUILD) and c.ok(COMPILE):
        build_ratio = c.time(BUILD) / c.time(COMPILE)
        # The same ratio within each round, where both commands met the same
        # machine load; its median shows how much the load moved the other.
        paired = statistics.median(b[0] / a[0] for a, b in zip(c.samples[COMPILE], c.samples[BUILD]))
        print(f"| velmic-example-build / capnp compile alone | {build_ratio:.2f}x (per round: {paired:.2f}x) | <= 1.2x "
              f"| {verdict(build_ratio <= 1.2)} |")
    if c.ok(GENERATE) and c.ok(DOCS):
        # Output bytes per second: the comments' own bytes do not count against the option.
        more_output = c.output_bytes[DOCS] / c.output_bytes[GENERATE]
        docs_ratio = more_output * c.time(GENERATE) / c.time(DOCS)
        paired = statistics.median(more_output * a[0] / b[0] for a, b in zip(c.samples[GENERATE], c.samples[DOCS]))
        print(f"| velmic --doc-comments / velmic, output MB/s from the saved request | {docs_ratio:.3f}x "
              f"(per round: {paired:.3f}x) | >= 0.95x | {verdict(docs_ratio >= 0.95)} |")
    if c.ok(CLI) and c.ok(CARGO):
        cargo_ratio = c.time(CARGO) / c.time(CLI)
        paired = statistics.median(b[0] / a[0] for a, b in zip(c.samples[CLI], c.samples[CARGO]))
        print(f"| velmic --cargo / velmic, end to end | {cargo_ratio:.3f}x (per round: {paired:.3f}x) | <= 1.02x "
              f"| {verdict(cargo_ratio <= 1.02)} |")


def scaling_table(cases, runs):
    small, large = cases
    print(f"\nScaling of velmic from the saved request, medians of {runs} runs.\n")
    print("| Structs | Request | Output | Time | Time per struct | Peak memory | Memory per struct |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for case in cases:
        if not case.ok(GENERATE):
            print(f"| {case.structs} | {mb(case.request_bytes):.1f} MB | failed: {case.failures[GENERATE]} | | | | |")
            continue
        t, m = case.time(GENERATE), case.memory(GENERATE)
        print(f"| {case.structs} | {mb(case.request_bytes):.1f} MB | {mb(case.output_bytes[GENERATE]):.1f} MB "
              f"| {t:.3f} s | {t / case.structs * 1e6:.0f} us | {mb(m):.0f} MB | {m / case.structs / 1e3:.1f} KB |")
    if small.ok(GENERATE) and large.ok(GENERATE):
        # Growth of the cost per struct from the small schema to the large
        # one; at most 1.3x means generation grows no faster than linearly.
        growth_time = (large.time(GENERATE) / large.structs) / (small.time(GENERATE) / small.structs)
        growth_memory = (large.memory(GENERATE) / large.structs) / (small.memory(GENERATE) / small.structs)
        print(f"| {large.structs} / {small.structs} per struct | | | | {growth_time:.2f}x "
              f"({verdict(growth_time <= 1.3)}) | | {growth_memory:.2f}x ({verdict(growth_memory <= 1.3)}) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="build directory holding velmic and velmic-example-build")
    parser.add_argument("--structs", type=int, default=2000, help="schema size of the side-by-side run")
    parser.add_argument("--scaling", default="500,8000", help="the two sizes of the scaling rows")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command (medians are shown)")
    parser.add_argument("--work", help="directory for schemas and outputs (default: a temporary one)")
    parser.add_argument("--comments", action="store_true",
                        help="a doc comment on every declaration, and velmic --doc-comments timed too")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="velmic-bench-")
    use_launcher(os.path.abspath(args.bin))
    print(f"Machine: {machine()}\n")
    main_case = Case(work, args.structs, os.path.abspath(args.bin), args.comments)
    main_case.measure(args.runs, side_by_side=True)
    side_by_side_tables(main_case, args.runs)

    cases = []
    for n in (int(n) for n in args.scaling.split(",")):
        case = main_case if n == args.structs else Case(work, n, os.path.abspath(args.bin), args.comments)
        if case is not main_case:
            case.measure(args.runs, side_by_side=False)
        cases.append(case)
    scaling_table(cases, args.runs)

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
