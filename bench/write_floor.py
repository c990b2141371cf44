#!/usr/bin/env python3
"""The write floor of bench.py, run as a process of its own so that the
benchmark's own memory stays small:

    bench/write_floor.py REFERENCE OUT

reads every file under REFERENCE, then writes each again under OUT with one
write(2) and prints the seconds the writes took (the reading not counted).
"""

import os
import sys
import time


def main():
    reference, out = sys.argv[1], sys.argv[2]
    modules = []
    for directory, _, files in os.walk(reference):
        for name in sorted(files):
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                modules.append((os.path.relpath(path, reference), f.read()))
    for relative, _ in modules:
        os.makedirs(os.path.dirname(os.path.join(out, relative)), exist_ok=True)
    os.sync()
    start = time.perf_counter()
    for relative, data in modules:
        fd = os.open(os.path.join(out, relative), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.close(fd)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
