#!/usr/bin/env python3
"""Whether the library's memory stays that of one run when it runs many times
in one process.

    bench/run.sh repeat [--runs 1000] [--threads 2,4] [--structs N] [--stop-above 2000]
    bench/repeat.py --bin BUILD_DIR [the same options]

bench/run.sh builds bench/repeat_runs.cpp against the static library in the
build directory, as a program embedding the library would link it (the C
library's allocator, not mimalloc). It runs CodeGenerationCommand::run_file
--runs times in one process on one request, each run into an empty directory,
with jobs(1), jobs(N) for every N of --threads, and the library's default
(jobs(0), one thread per core). The request is the installed Cap'n Proto
schemas compiled together (see threads.py), or with --structs the synthetic
schema of that size.

Prints for each thread count the process's peak resident memory after the
first run, after 2, 10, 100 and all runs, its resident memory at the end and the
median time of a run. The goal: the peak after all runs within the peak after
one run + 10 %. A process that passes --stop-above MB resident is stopped
after that run (so that a leak cannot take the machine's memory), and the table
says after how many runs.
"""

import os
import shutil
import statistics
import tempfile

import bench
import threads
from bench import mb, run_capped, verdict


class Series:
    """The lines repeat_runs printed: (run, peak KB, current KB, seconds)."""

    def __init__(self, path):
        with open(path) as f:
            self.rows = [tuple(float(x) for x in line.split()) for line in f if line.strip()]

    def peak_after(self, k):
        """Peak bytes after run k, or None when it did not get that far."""
        return self.rows[k - 1][1] * 1024 if len(self.rows) >= k else None


def measure(program, subject, jobs, runs, stop_above, time_cap):
    out = os.path.join(subject.root, "repeat-out")
    log = os.path.join(subject.root, "repeat.txt")
    argv = [program, subject.request, out, str(runs), str(jobs), str(stop_above)]
    capped = run_capped(argv, subject.root, memory_cap=2 * stop_above * 1e6, time_cap=time_cap, stdout_path=log)
    shutil.rmtree(out, ignore_errors=True)
    return capped, Series(log)


def outcome(capped, series, runs):
    if capped.stopped:
        return f"{capped.stopped} during run {len(series.rows) + 1}"
    if capped.usage.status == 3:
        return f"stopped after run {len(series.rows)}: over the cap"
    if capped.usage.status != 0:
        return f"failed (exit {capped.usage.status}): {capped.error}"
    return f"{runs} runs"


def main():
    parser = threads.common_arguments(__doc__)
    parser.add_argument("--runs", type=int, default=1000, help="runs in one process")
    parser.add_argument("--structs", type=int, help="the synthetic request of this size instead of the real one")
    parser.add_argument("--stop-above", type=int, default=2000, help="MB resident after which a process is stopped")
    parser.add_argument("--time-cap", type=float, default=900, help="seconds after which a process is stopped")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    counts = threads.thread_counts(args.threads)

    work = args.work or tempfile.mkdtemp(prefix="velmic-repeat-")
    bench.use_launcher(bin_dir)
    if args.structs:
        subject = threads.synthetic_subject(work, args.structs, bin_dir)
    else:
        subject = threads.real_subject(work, threads.REAL_SCHEMA_DIRS, threads.REAL_PREFIX, bin_dir)
    print(f"Machine: {threads.heading()}\n")
    print(f"CodeGenerationCommand::run_file {args.runs} times in one process on {subject.title}: request "
          f"{subject.request_bytes / 1e3:,.0f} KB, output {mb(subject.output_bytes):.1f} MB.\n")
    print("| Threads | Done | Peak after 1 run | after 2 | after 10 | after 100 | after the last "
          "| Resident at the end | Run time (median) | Last peak / first | Goal <= 1.1x |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for n in counts:
        capped, series = measure(os.path.join(bin_dir, "repeat_runs"), subject, 0 if n is None else n, args.runs,
                                 args.stop_above, args.time_cap)
        label = threads.thread_label(n)
        if not series.rows:
            print(f"| {label} | {outcome(capped, series, args.runs)} | | | | | | | | | |")
            continue
        first = series.peak_after(1)
        last = series.rows[-1][1] * 1024
        cells = [f"{mb(p):.0f} MB" if p else "-" for p in (first, *(series.peak_after(k) for k in (2, 10, 100)), last)]
        ratio = last / first
        # A process stopped early has not shown that it keeps to the goal.
        done = len(series.rows) == args.runs and capped.usage.status == 0
        print(f"| {label} | {outcome(capped, series, args.runs)} | {' | '.join(cells)} "
              f"| {mb(series.rows[-1][2] * 1024):.0f} MB | {statistics.median(r[3] for r in series.rows) * 1e3:.1f} ms "
              f"| {ratio:.2f}x | {verdict(done and ratio <= 1.1)} |")

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
