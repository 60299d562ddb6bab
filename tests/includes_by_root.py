"""Each library sees only the headers of the layers it links, through the
include roots the build gives it. The compiler also looks for a quoted
include beside the including file first, which would let a file reach around
those roots: "../serial/driver.h" from any folder, or "platform/serial/driver.h"
from a file at the top of src/. This fails on every include of src/ that is
neither a header of the file's own folder nor found through its library's
roots (docs/architecture.md has the layers).

Usage: includes_by_root.py SOURCE-DIRECTORY BUILD-DIRECTORY
"""
import json
import os
import re
import shlex
import sys

src = os.path.realpath(os.path.join(sys.argv[1], "src"))
with open(os.path.join(sys.argv[2], "compile_commands.json")) as f:
    commands = json.load(f)

# The include roots of each source file of src/.
roots = {}
for entry in commands:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(src + os.sep):
        continue
    words = shlex.split(entry["command"])
    dirs = [w[2:] for w in words if w.startswith("-I") and len(w) > 2]
    dirs += [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-I", "-isystem")]
    roots[path] = [os.path.join(entry["directory"], d) for d in dirs]


# A library of headers alone (pc.h) has no sources: its headers see its own
# root in the build tree.
header_roots = {}
with open(os.path.join(sys.argv[2], "layers", "folders.txt")) as f:
    for line in f:
        target, folder = line.split()
        header_roots[os.path.join(src, folder)] = [os.path.join(sys.argv[2], "layers", target)]


def roots_of(path):
    """A source's own roots; a header's are those of the source of its name
    beside it, or of any source of its folder, or its library's own."""
    if path in roots:
        return roots[path]
    stem, folder = os.path.splitext(path)[0], os.path.dirname(path)
    if stem + ".cpp" in roots:
        return roots[stem + ".cpp"]
    for other, dirs in sorted(roots.items()):
        if os.path.dirname(other) == folder:
            return dirs
    return header_roots.get(folder)


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
bad = []
for folder, _, files in os.walk(src):
    for name in sorted(files):
        if not name.endswith((".cpp", ".h")):
            continue
        path = os.path.join(folder, name)
        dirs = roots_of(path)
        with open(path) as f:
            for number, line in enumerate(f, 1):
                m = include.match(line)
                if not m:
                    continue
                header = m.group(1)
                if "/" not in header and os.path.exists(os.path.join(folder, header)):
                    continue  # a header of the same folder
                if dirs is not None and any(os.path.isfile(os.path.join(d, header)) for d in dirs):
                    continue
                bad.append(f"{os.path.relpath(path, src)}:{number}: \"{header}\"")

if bad:
    print("includes not found through the library's own include roots:")
    print("\n".join(bad))
    sys.exit(1)
