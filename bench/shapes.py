#!/usr/bin/env python3
"""velmic on the shapes of request that real schemas have, end to end against
`capnp compile -o -` alone and by thread count.

    bench/run.sh shapes [--threads 1,2,4,8,N] [--rounds 15] [--only small,embedded,table]
    bench/shapes.py --bin BUILD_DIR [the same options]

Three shapes, each measured in interleaved rounds (every command once a
round, the order turning by one from round to round) and shown as medians
and as ratios of medians, with the median of the same ratio within each
round in brackets:

  - small: most schemas are small, and there the compiler's own time is
    most of a run. The example's two schemas (as velmic-example-build, the
    build entry, compiles them, and as `velmic` on the command line) and
    capnp's installed schema.capnp, each end to end against `capnp compile
    -o -` on the same files.
  - embedded: one big constant, as package definitions that embed an icon or
    a file have: a struct constant embedding a file of --embedded-bytes
    (bench/embedded_file.py), nearly all of its module one word array.
  - table: the synthetic schema of bench.py with --structs structs.

For embedded and table: `velmic --jobs N --request` by thread count (and
the default), the write floor (bench/write_floor.py), `capnp compile -o -`
alone and velmic end to end with its default threads; and the start-up, a
run on the request of an empty schema, which the one-thread output rate
leaves aside: output bytes / (one thread's time - start-up).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import bench
import threads
from bench import fresh_dir, run_usage, verdict
from threads import COMPILE, END_TO_END, Scaling, Subject, thread_label

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
STARTUP = "start-up: an empty schema's request"
BUILD_ENTRY = "velmic-example-build end to end"


def reference_of(root, request, bin_dir):
    reference = fresh_dir(os.path.join(root, "reference"))
    run_usage([os.path.join(bin_dir, "velmic"), "--jobs", "1", "--request", request, "-o", reference], root)
    return reference


def compiled_subject(title, root, cwd, schema_args, bin_dir):
    """A Subject whose request `capnp compile -o - schema_args` makes in cwd."""
    request = os.path.join(root, "request.bin")
    run_usage(["capnp", "compile", "-o", "-"] + schema_args, cwd, stdout_path=request)
    return Subject(title, root, request, reference_of(root, request, bin_dir), cwd, schema_args)


def example_subject(work, bin_dir):
    """The example's two schemas, compiled from a copy of the app crate's place
    beside them, as velmic-example-build expects."""
    root = fresh_dir(os.path.join(work, "example"))
    shutil.copytree(os.path.join(ROOT, "example", "schemas"), os.path.join(root, "schemas"))
    crate = fresh_dir(os.path.join(root, "crates", "app"))
    return compiled_subject("the example's two schemas", root, crate, bench.COMPILE_ARGS[3:], bin_dir)


def installed_schema_subject(work, bin_dir):
    root = fresh_dir(os.path.join(work, "schema"))
    args = ["--src-prefix=/usr/include", "-I/usr/include", "/usr/include/capnp/schema.capnp"]
    return compiled_subject("capnp's installed schema.capnp", root, root, args, bin_dir)


def embedded_subject(work, size, bin_dir):
    root = fresh_dir(os.path.join(work, "embedded"))
    subprocess.run([sys.executable, os.path.join(HERE, "embedded_file.py"), "--bytes", str(size), root], check=True)
    title = f"a struct constant embedding a {size / 1e6:.1f} MB file"
    return compiled_subject(title, root, root, ["package.capnp"], bin_dir)


def empty_request(work):
    root = fresh_dir(os.path.join(work, "empty"))
    with open(os.path.join(root, "empty.capnp"), "w") as f:
        f.write("@0xc5a4e3d2b1f00918;\n")
    request = os.path.join(root, "request.bin")
    run_usage(["capnp", "compile", "-o", "-", "empty.capnp"], root, stdout_path=request)
    return request


class Rounds:
    """Interleaved rounds of named commands: samples[name], one (wall, usage)
    per round."""

    def __init__(self, commands):
        self.commands = commands
        self.samples = {}
        self.failures = {}

    def measure(self, rounds):
        for r in range(rounds):
            turned = self.commands[r % len(self.commands):] + self.commands[:r % len(self.commands)]
            for name, run in turned:
                bench.record(self.samples, self.failures, name, run)

    def ok(self, name):
        return bool(self.samples.get(name)) and name not in self.failures

    def wall(self, name):
        return statistics.median(s[0] for s in self.samples[name])

    def paired(self, name, base):
        return statistics.median(a[0] / b[0] for a, b in zip(self.samples[name], self.samples[base]))


def small_commands(subject, velmic, velmic_build):
    out = os.path.join(subject.root, "out")
    commands = [(COMPILE, lambda: run_usage(["capnp", "compile", "-o", "-"] + subject.schema_args, subject.cwd)),
                ("velmic end to end", lambda: run_usage([velmic] + subject.schema_args + ["-o", fresh_dir(out)],
                                                        subject.cwd))]
    if velmic_build:
        commands.append((BUILD_ENTRY, lambda: run_usage([velmic_build], subject.cwd,
                                                        env=dict(bench.BASE_ENV, OUT_DIR=fresh_dir(out)))))
    return commands


def print_small(subjects, rounds, bin_dir):
    print(f"\n### Small schemas, end to end\n\nMedians of {rounds} interleaved rounds.\n")
    print("| Schemas | Output | capnp compile alone | Command | Time | / capnp compile | Goal | |")
    print("|---|---:|---:|---|---:|---:|---:|---|")
    for subject, with_build in subjects:
        build = os.path.join(bin_dir, "velmic-example-build") if with_build else None
        r = Rounds(small_commands(subject, os.path.join(bin_dir, "velmic"), build))
        r.measure(rounds)
        if not r.ok(COMPILE):
            print(f"| {subject.title} | | failed: {r.failures.get(COMPILE)} | | | | | |")
            continue
        for name, _ in r.commands[1:]:
            if not r.ok(name):
                print(f"| {subject.title} | | | {name} | failed: {r.failures.get(name)} | | | |")
                continue
            ratio = r.wall(name) / r.wall(COMPILE)
            print(f"| {subject.title} | {subject.output_bytes / 1e3:.0f} KB | {r.wall(COMPILE) * 1e3:.2f} ms "
                  f"| {name} | {r.wall(name) * 1e3:.2f} ms | {ratio:.2f}x ({r.paired(name, COMPILE):.2f}x) "
                  f"| <= 1.8x | {verdict(ratio <= 1.8)} |")
        sys.stdout.flush()


class ShapeScaling(Scaling):
    """threads.Scaling with the start-up run besides."""

    def __init__(self, subject, velmic, counts, empty):
        super().__init__(subject, velmic, counts)
        self.empty = empty

    def commands(self):
        yield from super().commands()
        out = os.path.join(self.subject.root, "empty-out")
        yield STARTUP, lambda: run_usage([self.velmic, "--jobs", "1", "--request", self.empty, "-o", fresh_dir(out)],
                                         self.subject.root), None


def print_counts(sc, rounds):
    """The table of threads.print_table, in milliseconds, as these runs are short."""
    s = sc.subject
    print(f"\n### {s.title}\n")
    print(f"Request {s.request_bytes / 1e3:,.0f} KB, output {s.output_bytes / 1e6:.1f} MB; medians of {rounds} "
          f"interleaved rounds.\n")
    print("| Command | Wall | vs 1 thread | Peak memory |")
    print("|---|---:|---:|---:|")
    names = [thread_label(n) for n in sc.counts] + [threads.FLOOR, COMPILE, END_TO_END, STARTUP]
    for name in names:
        label = f"--jobs {name}" if name[0].isdigit() else name
        if not sc.ok(name):
            print(f"| {label} | failed: {sc.failures.get(name, 'no run')} | | |")
            continue
        ratio = f"{sc.wall(name) / sc.wall('1'):.2f}x ({sc.paired(name, '1'):.2f}x)" \
            if name in [thread_label(n) for n in sc.counts] and sc.ok("1") else ""
        peak = f"{sc.median(name, threads.peak) / 1e6:.0f} MB" if sc.samples[name][0][1] is not None else ""
        print(f"| {label} | {sc.wall(name) * 1e3:.2f} ms | {ratio} | {peak} |")
    if sc.mismatches:
        print(f"\nModules differ from one thread's: {', '.join(sc.mismatches)}.")


def print_rate(sc, goal, end_to_end_goal):
    if not (sc.ok("1") and sc.ok(STARTUP)):
        return
    startup = sc.wall(STARTUP)
    rate = sc.subject.output_bytes / (sc.wall("1") - startup)
    print("\n| Goal | Measured | Target | |")
    print("|---|---:|---:|---|")
    print(f"| one thread, output / (time - start-up of {startup * 1e3:.2f} ms) | {rate / 1e9:.2f} GB/s "
          f"| >= {goal:.1f} GB/s | {verdict(rate >= goal * 1e9)} |")
    timed = [thread_label(n) for n in sc.counts if sc.ok(thread_label(n))]
    worst = max(timed, key=lambda name: sc.wall(name) / sc.wall("1"))
    print(f"| slowest count / 1 thread | {sc.wall(worst) / sc.wall('1'):.2f}x ({worst}) | | |")
    if sc.ok(END_TO_END) and sc.ok(COMPILE):
        ratio = sc.wall(END_TO_END) / sc.wall(COMPILE)
        print(f"| velmic end to end / capnp compile alone | {ratio:.2f}x (per round: "
              f"{sc.paired(END_TO_END, COMPILE):.2f}x) | <= {end_to_end_goal}x | {verdict(ratio <= end_to_end_goal)} |")


def main():
    per_core = len(os.sched_getaffinity(0))
    parser = threads.common_arguments(__doc__, f"1,2,4,8,{per_core}",
                                      f"thread counts besides the default (default: 1,2,4,8,{per_core})")
    parser.add_argument("--rounds", type=int, default=15, help="rounds (medians are shown)")
    parser.add_argument("--structs", type=int, default=2000, help="size of the synthetic schema of the table shape")
    parser.add_argument("--embedded-bytes", type=int, default=1_500_000, help="size of the embedded file")
    parser.add_argument("--only", default="small,embedded,table", help="the shapes to measure, comma-separated")
    args = parser.parse_args()
    shapes = set(args.only.split(","))
    counts = threads.thread_counts(args.threads)
    bin_dir = os.path.abspath(args.bin)
    velmic = os.path.join(bin_dir, "velmic")

    work = args.work or tempfile.mkdtemp(prefix="velmic-shapes-")
    bench.use_launcher(bin_dir)
    print(f"Machine: {threads.heading()}")
    if "small" in shapes:
        print_small([(example_subject(work, bin_dir), True), (installed_schema_subject(work, bin_dir), False)],
                    args.rounds, bin_dir)
    empty = empty_request(work)
    big = []
    if "embedded" in shapes:
        big.append((embedded_subject(work, args.embedded_bytes, bin_dir), 2.0, 2.5))
    if "table" in shapes:
        big.append((threads.synthetic_subject(work, args.structs, bin_dir), 1.5, 1.3))
    for subject, goal, end_to_end_goal in big:
        sc = ShapeScaling(subject, velmic, counts, empty)
        sc.measure(args.rounds)
        print_counts(sc, args.rounds)
        print_rate(sc, goal, end_to_end_goal)
        sys.stdout.flush()

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
