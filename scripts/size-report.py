#!/usr/bin/env python3
"""Sums a GNU ld map file (the Windows build writes one beside each shipped
program and library, NAME.map) by output section and by where the bytes come
from: which library and which of its members, or "our code" for the one
object that link-time optimisation makes of the project's own sources.

Usage: size-report.py MAP [MAP ...] [--top N]

Sizes are those of the input sections in the image (.text, .rdata, .data,
.eh_frame, .rsrc, ...), before file alignment; .bss and debugging sections
take no room in the file and are left out.
"""

import collections
import re
import sys

SKIPPED = (".bss", ".debug", "/DISCARD/")
LTO_OBJECT = re.compile(r"ltrans\d*\.ltrans\.o$")


def origin(path):
    """(library, member) of an input file named in the map."""
    if LTO_OBJECT.search(path):
        return "our code (link-time optimised)", ""
    if path == "dll stuff":
        return "(the linker: relocations, exports)", ""
    m = re.match(r"(.*)\((.*)\)$", path)
    library, member = (m.group(1), m.group(2)) if m else (path, "")
    if library.startswith("/") or ".." in library:  # the toolchain's own, by file name
        library = library.rsplit("/", 1)[-1]
    return library, member


def read_map(path):
    """Yields (output section, input file, size) for each input section."""
    output = None
    pending = None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("/DISCARD/"):
                output = "/DISCARD/"
                continue
            m = re.match(r"^([._A-Za-z][^\s]*)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
            if m:
                output = m.group(1)
                continue
            m = re.match(r"^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                pending = None
                yield output, m.group(3), int(m.group(2), 16)
                continue
            m = re.match(r"^ (\S+)$", line)
            if m:  # a long input section name: its address and size follow on the next line
                pending = m.group(1)
                continue
            m = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m and pending:
                yield output, m.group(2), int(m.group(1), 16)
            pending = None


def report(path, top):
    sections = collections.Counter()
    libraries = collections.defaultdict(collections.Counter)
    members = collections.Counter()
    for output, source, size in read_map(path):
        if not output or output.startswith(SKIPPED) or size == 0:
            continue
        library, member = origin(source)
        sections[output] += size
        libraries[library][output] += size
        if member:
            members[f"{library}({member})"] += size
    total = sum(sections.values())
    print(f"{path}: {total:,} bytes in sections")
    print("  " + ", ".join(f"{name} {size:,}" for name, size in sections.most_common()))
    print("  by origin:")
    by_library = sorted(libraries.items(), key=lambda kv: -sum(kv[1].values()))
    for library, parts in by_library[:top]:
        detail = ", ".join(f"{name} {size:,}" for name, size in parts.most_common(4))
        print(f"    {sum(parts.values()):9,}  {library}  ({detail})")
    print("  largest library members:")
    for member, size in members.most_common(top):
        print(f"    {size:9,}  {member}")


def main(argv):
    top = 12
    paths = []
    args = iter(argv)
    for a in args:
        if a == "--top":
            top = int(next(args))
        else:
            paths.append(a)
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for i, path in enumerate(paths):
        if i:
            print()
        report(path, top)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
