#!/usr/bin/env python3
"""How velmic's time and memory change with the number of threads it runs.

    bench/run.sh threads [--threads 1,2,4,8,16,64] [--rounds 7] [--structs 2000]
    bench/threads.py --bin BUILD_DIR [the same options]

On two requests: the synthetic schema of bench.py with --structs structs, and
the largest real request at hand, every Cap'n Proto schema installed under
/usr/include/capnp and its compat/ folder compiled together in one run
(--real-schemas and --real-prefix name others; a file that does not compile
alone is left out). For each request, every round runs once each, in an order that
turns by one from round to round:

  - `velmic --jobs N --request FILE -o DIR` for every N of --threads (default:
    1, 2, 4, 8 and one per core; 1 is always added), and without --jobs, the
    default, each into an empty directory;
  - the write floor: the same bytes written with one write(2) per file, timed
    inside write_floor.py (so without a process start);
  - `capnp compile -o -` alone on the schema files, its output thrown away,
    and `velmic` end to end on the same files with its default threads.

Each row is the median over the rounds: wall time, user and system time,
voluntary context switches and peak resident memory from the child's own
resource usage (os.wait4). "vs 1 thread" is the ratio of the medians, and in
brackets the median of the same ratio taken within each round. After the first
round, every count's modules are compared with those of one thread.
"""

import argparse
import glob
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import bench
from bench import fresh_dir, mb, run_usage, tree_bytes, verdict

DEFAULT = "default"
FLOOR = "write floor"
COMPILE = "capnp compile -o - alone"
END_TO_END = "velmic end to end (default threads)"
REAL_SCHEMA_DIRS = ["/usr/include/capnp", "/usr/include/capnp/compat"]
REAL_PREFIX = "/usr/include"


class Subject:
    """One request: where it is, the modules velmic makes of it (for the write
    floor), and the compiler arguments that make it from its schema files."""

    def __init__(self, title, root, request, reference, cwd, schema_args):
        self.title = title
        self.root = root
        self.request = request
        self.request_bytes = os.path.getsize(request)
        self.reference = reference
        self.output_bytes = tree_bytes(reference)
        self.cwd = cwd
        # What follows `capnp compile -o -`: options and schema files.
        self.schema_args = schema_args


def synthetic_subject(work, structs, bin_dir):
    case = bench.Case(work, structs, bin_dir)
    return Subject(f"{structs} structs (synthetic)", case.root, case.request, case.reference, case.crate,
                   bench.COMPILE_ARGS[3:])


def compiles(schema, prefix):
    done = subprocess.run(["capnp", "compile", "-o", "-", f"--src-prefix={prefix}", f"-I{prefix}", schema],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def real_subject(work, dirs, prefix, bin_dir):
    """Every schema in dirs that compiles on its own, compiled together, with
    prefix as the source prefix and import path."""
    root = fresh_dir(os.path.join(work, "real"))
    schemas = sorted(s for d in dirs for s in glob.glob(os.path.join(d, "*.capnp")))
    accepted = [s for s in schemas if compiles(s, prefix)]
    skipped = sorted(set(schemas) - set(accepted))
    if not accepted:
        sys.exit(f"no schema under {', '.join(dirs)} compiles")
    schema_args = [f"--src-prefix={prefix}", f"-I{prefix}"] + accepted
    request = os.path.join(root, "request.bin")
    run_usage(["capnp", "compile", "-o", "-"] + schema_args, root, stdout_path=request)
    reference = fresh_dir(os.path.join(root, "reference"))
    run_usage([os.path.join(bin_dir, "velmic"), "--jobs", "1", "--request", request, "-o", reference], root)
    title = f"installed schemas ({len(accepted)} files under {prefix}"
    title += f"; left out, not compiling: {', '.join(skipped)})" if skipped else ")"
    return Subject(title, root, request, reference, root, schema_args)


def tree_digest(path):
    """One digest of every file under path, names and contents."""
    digest = hashlib.sha256()
    for directory, dirs, files in sorted(os.walk(path)):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(directory, name)
            digest.update(os.path.relpath(full, path).encode() + b"\0")
            with open(full, "rb") as f:
                # In pieces: this process's own peak memory is not to grow.
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
    return digest.hexdigest()


def thread_label(n):
    return DEFAULT if n is None else str(n)


class Scaling:
    """The rounds on one subject: samples[name] is a list of (wall seconds,
    resource usage or None), one per round, until the command first failed."""

    def __init__(self, subject, velmic, counts):
        self.subject = subject
        self.velmic = velmic
        self.counts = counts
        self.samples = {}
        self.failures = {}
        self.mismatches = []

    def commands(self):
        s = self.subject
        out = os.path.join(s.root, "out")
        for n in self.counts:
            jobs = [] if n is None else ["--jobs", str(n)]
            yield thread_label(n), (lambda jobs=jobs: run_usage(
                [self.velmic] + jobs + ["--request", s.request, "-o", fresh_dir(out)], s.root)), out
        yield FLOOR, lambda: bench.write_floor(s.reference, fresh_dir(out))[:1] + (None,), None
        yield COMPILE, lambda: run_usage(["capnp", "compile", "-o", "-"] + s.schema_args, s.cwd), None
        yield END_TO_END, lambda: run_usage([self.velmic] + s.schema_args + ["-o", fresh_dir(out)], s.cwd), out

    def measure(self, rounds):
        commands = list(self.commands())
        reference = tree_digest(self.subject.reference)
        for r in range(rounds):
            turned = commands[r % len(commands):] + commands[:r % len(commands)]
            for name, run, out in turned:
                if bench.record(self.samples, self.failures, name, run) and r == 0 and out is not None \
                        and tree_digest(out) != reference:
                    self.mismatches.append(name)

    def ok(self, name):
        return bool(self.samples.get(name)) and name not in self.failures

    def median(self, name, value):
        return statistics.median(value(s) for s in self.samples[name])

    def wall(self, name):
        return self.median(name, lambda s: s[0])

    def paired(self, name, base):
        """The median over the rounds of name's time / base's time."""
        return statistics.median(a[0] / b[0] for a, b in zip(self.samples[name], self.samples[base]))


def peak(sample):
    return sample[1].ru_maxrss * 1024


def print_table(sc, rounds):
    s = sc.subject
    total = s.request_bytes + s.output_bytes
    print(f"\n### {s.title}\n")
    print(f"Request {s.request_bytes / 1e3:,.0f} KB, output {mb(s.output_bytes):.1f} MB; medians of {rounds} "
          f"interleaved rounds.\n")
    print("| Threads | Wall | vs 1 thread | User | System | Voluntary context switches | Peak memory "
          "| Peak / (request + output) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for n in sc.counts:
        name = thread_label(n)
        if not sc.ok(name):
            print(f"| {name} | failed: {sc.failures.get(name, 'no run')} | | | | | | |")
            continue
        ratio = f"{sc.wall(name) / sc.wall('1'):.2f}x ({sc.paired(name, '1'):.2f}x)" if sc.ok("1") else "-"
        print(f"| {name} | {sc.wall(name):.3f} s | {ratio} | {sc.median(name, lambda x: x[1].ru_utime):.3f} s "
              f"| {sc.median(name, lambda x: x[1].ru_stime):.3f} s | {sc.median(name, lambda x: x[1].ru_nvcsw):,.0f} "
              f"| {mb(sc.median(name, peak)):.0f} MB | {sc.median(name, peak) / total:.2f}x |")
    for name in (FLOOR, COMPILE, END_TO_END):
        if not sc.ok(name):
            print(f"| {name} | failed: {sc.failures.get(name, 'no run')} | | | | | | |")
        elif name == FLOOR:
            print(f"| {name} | {sc.wall(name):.3f} s (fastest {min(x[0] for x in sc.samples[name]):.3f} s) "
                  f"| | | | | | |")
        else:
            print(f"| {name} | {sc.wall(name):.3f} s | | {sc.median(name, lambda x: x[1].ru_utime):.3f} s "
                  f"| {sc.median(name, lambda x: x[1].ru_stime):.3f} s "
                  f"| {sc.median(name, lambda x: x[1].ru_nvcsw):,.0f} | {mb(sc.median(name, peak)):.0f} MB | |")
    if sc.mismatches:
        print(f"\nModules differ from one thread's: {', '.join(sc.mismatches)}.")


def print_goals(sc, memory_goal):
    """The goals each request is held to; the default's speed and the memory
    are held on the synthetic request only (memory_goal)."""
    if not sc.ok("1"):
        return
    print("\n| Goal | Measured | Target | |")
    print("|---|---:|---:|---|")
    timed = [thread_label(n) for n in sc.counts if sc.ok(thread_label(n))]
    worst = max(timed, key=lambda name: sc.wall(name) / sc.wall("1"))
    worst_ratio = sc.wall(worst) / sc.wall("1")
    print(f"| slowest count / 1 thread | {worst_ratio:.2f}x ({worst}) | <= 1.1x | {verdict(worst_ratio <= 1.1)} |")
    if memory_goal and sc.ok(DEFAULT) and sc.ok(FLOOR):
        target = max(0.6 * sc.wall("1"), 1.2 * sc.wall(FLOOR))
        print(f"| default | {sc.wall(DEFAULT):.3f} s | <= {target:.3f} s (the larger of 0.6x one thread, "
              f"1.2x the floor) | {verdict(sc.wall(DEFAULT) <= target)} |")
    if memory_goal:
        total = sc.subject.request_bytes + sc.subject.output_bytes
        fattest = max(timed, key=lambda name: sc.median(name, peak))
        ratio = sc.median(fattest, peak) / total
        print(f"| largest peak memory / (request + output) | {ratio:.2f}x ({fattest}) | <= 0.5x "
              f"| {verdict(ratio <= 0.5)} |")
    if sc.ok(END_TO_END) and sc.ok(COMPILE):
        ratio = sc.wall(END_TO_END) / sc.wall(COMPILE)
        paired = sc.paired(END_TO_END, COMPILE)
        print(f"| velmic end to end / capnp compile alone | {ratio:.2f}x (per round: {paired:.2f}x) | <= 1.3x "
              f"| {verdict(ratio <= 1.3)} |")


def thread_counts(text):
    """1 first, the counts asked for in order, then the default (None)."""
    counts = [1]
    for word in filter(None, text.split(",")):
        n = int(word)
        if n < 1:
            raise argparse.ArgumentTypeError(f"not a thread count: {word}")
        if n not in counts:
            counts.append(n)
    return counts + [None]


def common_arguments(doc, threads_default="", threads_help="thread counts to run besides 1 and the default"):
    """The parser of a mode, with the options every mode has."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="build directory holding velmic and bench's programs")
    parser.add_argument("--threads", default=threads_default, help=threads_help)
    parser.add_argument("--work", help="directory for schemas and outputs (default: a temporary one)")
    return parser


def heading():
    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0))
    line = bench.machine()
    if usable != cores:
        line += f"; this process may run on {usable} of them (nproc)"
    return line


def main():
    per_core = len(os.sched_getaffinity(0))
    parser = common_arguments(__doc__, f"1,2,4,8,{per_core}",
                              f"thread counts to run besides the default (default: 1,2,4,8,{per_core})")
    parser.add_argument("--rounds", type=int, default=7, help="rounds (medians are shown)")
    parser.add_argument("--structs", type=int, default=2000, help="size of the synthetic schema")
    parser.add_argument("--real-schemas", default=",".join(REAL_SCHEMA_DIRS),
                        help="folders whose *.capnp make the real request")
    parser.add_argument("--real-prefix", default=REAL_PREFIX,
                        help="source prefix and import path of the real request")
    parser.add_argument("--only", choices=["synthetic", "real"], help="measure one of the two requests")
    args = parser.parse_args()
    counts = thread_counts(args.threads)
    bin_dir = os.path.abspath(args.bin)

    work = args.work or tempfile.mkdtemp(prefix="velmic-threads-")
    bench.use_launcher(bin_dir)
    print(f"Machine: {heading()}")
    print(f"\nvelmic by thread count, {', '.join(thread_label(n) for n in counts)}.")
    subjects = []
    if args.only != "real":
        subjects.append((synthetic_subject(work, args.structs, bin_dir), True))
    if args.only != "synthetic":
        subjects.append((real_subject(work, args.real_schemas.split(","), args.real_prefix, bin_dir), False))
    for subject, memory_goal in subjects:
        sc = Scaling(subject, os.path.join(bin_dir, "velmic"), counts)
        sc.measure(args.rounds)
        print_table(sc, args.rounds)
        print_goals(sc, memory_goal)
        sys.stdout.flush()

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
