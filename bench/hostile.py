#!/usr/bin/env python3
"""Peak memory of velmic on requests of deeply nested long names.

    bench/run.sh hostile [--threads 2,4] [--memory-cap 4000] [--time-cap 300] [--huge]
    bench/hostile.py --bin BUILD_DIR [the same options]

Writes two schemas the compiler accepts, each a chain of empty structs, every
one nested in the one before:

  - 200 levels of 1,000-character names;
  - 255 levels of 10,000-character names.

and compiles each with `capnp compile -o -`. The compiler gives every node a
display name that spells its whole path (tens and hundreds of MB on these), so
each schema also becomes a second request, the same but for every nested
node's display name, cut to its file's name and the first 8 characters of its
own name: a request whose size is the names it declares once, like a hand-made
request can be (234 KB and 2.6 MB). Each runs through
`velmic --jobs N --request FILE -o DIR` on one thread, on every N of --threads
and on the default, once: exit status, wall time, peak resident memory, the
bytes written, against the goal of 64 MB + 300 times the request. The 200-level
request as compiled runs too; the 255-level one as compiled (329 MB, its
modules would be tens of GB) only with --huge.

A run is killed once its resident memory passes --memory-cap MB (default 4000)
or it has run for --time-cap seconds, so that a request that would take the
machine's memory takes only the cap: the table then says "killed above".
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import bench
import threads
from bench import fresh_dir, mb, run_capped, tree_bytes, verdict

SCHEMA_CANDIDATES = ["/usr/include/capnp/schema.capnp", "/usr/local/include/capnp/schema.capnp"]
# A nested node's display name in capnp's text form: `displayName = "FILE:PATH",`.
DISPLAY_NAME = re.compile(r'displayName = "([^":]*):([^"]*)"')
PREFIX_LENGTH = re.compile(r"displayNamePrefixLength = \d+")
KEPT_OF_OWN_NAME = 8
GOAL_BASE = 64e6
GOAL_PER_REQUEST_BYTE = 300


def nested_schema(levels, name_length, file_id):
    """A struct nested in a struct, levels deep, each name name_length long."""
    lines = [f"@0x{file_id:016x};"]
    letters = "abcdefghijklmnopqrstuvwxyz" * (name_length // 26 + 1)
    for level in range(levels):
        name = (f"N{level}" + letters)[:name_length]
        lines.append(f"struct {name} {{")
    lines.append("}" * levels)
    return "\n".join(lines) + "\n"


def schema_capnp():
    for path in SCHEMA_CANDIDATES:
        if os.path.exists(path):
            return path
    sys.exit(f"no schema.capnp at {' or '.join(SCHEMA_CANDIDATES)}")


def short_display_names(compiled, short, levels):
    """Rewrites the request compiled into short, each nested node's display name
    cut (see the header), through capnp's text form; fails unless exactly
    levels names were cut."""
    schema = schema_capnp()
    to_text = ["capnp", "convert", "binary:text", schema, "CodeGeneratorRequest"]
    to_binary = ["capnp", "convert", "text:binary", schema, "CodeGeneratorRequest"]
    with open(compiled, "rb") as source, open(short, "wb") as target:
        decode = subprocess.Popen(to_text, stdin=source, stdout=subprocess.PIPE, text=True)
        encode = subprocess.Popen(to_binary, stdin=subprocess.PIPE, stdout=target, text=True)
        cut, prefix = 0, None
        # Line by line: the text form of the larger request is hundreds of MB.
        for line in decode.stdout:
            match = DISPLAY_NAME.search(line)
            if match:
                file, path = match.groups()
                own = path.rsplit(".", 1)[-1][:KEPT_OF_OWN_NAME]
                line = line[:match.start()] + f'displayName = "{file}:{own}"' + line[match.end():]
                prefix = len(file) + 1
                cut += 1
            elif prefix is not None and PREFIX_LENGTH.search(line):
                line = PREFIX_LENGTH.sub(f"displayNamePrefixLength = {prefix}", line)
                prefix = None
            encode.stdin.write(line)
        encode.stdin.close()
        if decode.wait() != 0 or encode.wait() != 0:
            sys.exit(f"capnp convert failed on {compiled}")
    if cut != levels:
        sys.exit(f"cut {cut} display names in {compiled}, expected {levels}")


class Hostile:
    """One schema, compiled, and the requests made of it: (title, path)."""

    def __init__(self, work, levels, name_length, file_id, as_compiled, memory_cap):
        self.levels, self.name_length = levels, name_length
        stem = f"nested{levels}x{name_length}"
        self.root = fresh_dir(os.path.join(work, stem))
        schema = os.path.join(self.root, f"{stem}.capnp")
        with open(schema, "w") as f:
            f.write(nested_schema(levels, name_length, file_id))
        self.schema_bytes = os.path.getsize(schema)
        compiled = os.path.join(self.root, "compiled.bin")
        compile_run = run_capped(["capnp", "compile", "-o", "-", os.path.basename(schema)], self.root,
                                 memory_cap, time_cap=600, stdout_path=compiled)
        self.compiler = compile_run
        self.requests = []
        if compile_run.usage.status != 0:
            return
        self.compiled_bytes = os.path.getsize(compiled)
        short = os.path.join(self.root, "short.bin")
        short_display_names(compiled, short, levels)
        self.requests.append(("display names cut", short))
        if as_compiled:
            self.requests.append(("as compiled", compiled))
        else:
            os.remove(compiled)

    def title(self):
        return f"{self.levels} levels of {self.name_length:,}-character names"


def print_compiler(cases):
    print("| Schema | Schema size | capnp compile | Wall | Peak memory | Request as compiled |")
    print("|---|---:|---|---:|---:|---:|")
    for c in cases:
        u = c.compiler
        status = "accepted" if u.usage.status == 0 else f"refused (exit {u.usage.status}): {u.error}"
        size = f"{mb(c.compiled_bytes):.1f} MB" if c.requests else "-"
        print(f"| {c.title()} | {c.schema_bytes / 1e3:,.0f} KB | {status} | {u.usage.wall:.2f} s "
              f"| {mb(u.peak):.0f} MB | {size} |")


def exit_text(capped):
    if capped.stopped:
        return capped.stopped
    if capped.usage.status == 0:
        return "0"
    return f"{capped.usage.status}: {capped.error}"


def run_cases(cases, velmic, counts, memory_cap, time_cap):
    print("\n| Request | Size | Threads | Exit | Wall | User | System | Peak memory | Written "
          "| Goal: 64 MB + 300 x request | |")
    print("|---|---:|---|---|---:|---:|---:|---:|---:|---:|---|")
    for c in cases:
        for kind, request in c.requests:
            size = os.path.getsize(request)
            goal = GOAL_BASE + GOAL_PER_REQUEST_BYTE * size
            for n in counts:
                out = fresh_dir(os.path.join(c.root, "out"))
                jobs = [] if n is None else ["--jobs", str(n)]
                capped = run_capped([velmic] + jobs + ["--request", request, "-o", out], c.root, memory_cap, time_cap)
                # Met: within the goal, and finished or stopped with an error
                # of its own (exit status 1), not killed.
                met = capped.peak <= goal and not capped.stopped and capped.usage.status in (0, 1)
                u = capped.usage
                print(f"| {c.title()}, {kind} | {size / 1e3:,.0f} KB | {threads.thread_label(n)} | {exit_text(capped)} "
                      f"| {u.wall:.2f} s | {u.ru_utime:.2f} s | {u.ru_stime:.2f} s | {mb(capped.peak):,.0f} MB "
                      f"| {mb(tree_bytes(out)):,.1f} MB | {mb(goal):,.0f} MB | {verdict(met)} |")
                sys.stdout.flush()
                shutil.rmtree(out, ignore_errors=True)


def main():
    parser = threads.common_arguments(__doc__)
    parser.add_argument("--memory-cap", type=int, default=4000, help="MB of resident memory at which a run is killed")
    parser.add_argument("--time-cap", type=float, default=300, help="seconds after which a run is killed")
    parser.add_argument("--huge", action="store_true", help="also the 255-level request as compiled")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    counts = threads.thread_counts(args.threads)

    work = args.work or tempfile.mkdtemp(prefix="velmic-hostile-")
    bench.use_launcher(bin_dir)
    print(f"Machine: {threads.heading()}\n")
    cap = args.memory_cap * 1e6
    cases = [Hostile(work, 200, 1000, 0xd1c2d3e4f5a60001, True, cap),
             Hostile(work, 255, 10000, 0xd1c2d3e4f5a60002, args.huge, cap)]
    print_compiler(cases)
    run_cases(cases, os.path.join(bin_dir, "velmic"), counts, cap, args.time_cap)

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
