"""The folders of src/, the libraries of the build and docs/architecture.md
name one list: each library (and the program) is built from one folder;
every folder that holds code is one library's folder or a module below it
(the door's); a folder that only groups others (platform, programs) holds no
files; library folders do not nest; the document's table pairs exactly these
folders with these libraries, and its tree is the tree of src/; each
folder's code is in the namespace named after it.

Usage: layers_are_folders.py SOURCE-DIRECTORY BUILD-DIRECTORY
"""
import os
import re
import sys

root, build = sys.argv[1], sys.argv[2]
src = os.path.join(root, "src")
bad = []

with open(os.path.join(build, "layers", "folders.txt")) as f:
    built = dict(line.split() for line in f if line.strip())
folders = set(built.values())
if len(folders) != len(built):
    bad.append("two libraries share a folder: " + " ".join(sorted(built)))

directories = set()
for folder, subfolders, files in os.walk(src):
    rel = os.path.relpath(folder, src)
    files = [f for f in files if not f.startswith(".")]  # .clang-tidy and the like
    if rel == ".":
        if files:
            bad.append(f"files at the top of src/: {' '.join(sorted(files))}")
        continue
    directories.add(rel)
    owners = [f for f in folders if rel == f or rel.startswith(f + "/")]
    if files and not owners:
        bad.append(f"src/{rel} holds files but is no library's folder")
    if len(owners) > 1:
        bad.append(f"src/{rel} is in the folders of {' and '.join(sorted(owners))}")
for target, folder in sorted(built.items()):
    if not os.path.isdir(os.path.join(src, folder)):
        bad.append(f"{target}: no folder src/{folder}")

with open(os.path.join(root, "docs", "architecture.md")) as f:
    doc = f.read()
table = dict(re.findall(r"^\| `([^`]+)` \| `([^`]+)`", doc, re.M))
for folder, library in sorted(table.items()):
    if built.get(library) != folder:
        bad.append(f"architecture.md pairs `{folder}` with `{library}`, the build does not")
for library, folder in sorted(built.items()):
    if table.get(folder) != library:
        bad.append(f"architecture.md's table has no row for `{folder}` (`{library}`)")

# The tree: the first fenced block that starts with "src/"; each line's
# depth is where its name starts, four columns a level.
tree = re.search(r"^```\nsrc/\n(.*?)^```", doc, re.M | re.S)
drawn = set()
if not tree:
    bad.append("architecture.md has no tree of src/")
else:
    path = []
    for line in tree.group(1).splitlines():
        m = re.match(r"^([│ ]*)[├└]── (\S+)", line)
        if not m:
            continue
        depth = len(m.group(1)) // 4
        path = path[:depth] + [m.group(2)]
        drawn.add("/".join(path))
    for d in sorted(directories - drawn):
        bad.append(f"architecture.md's tree lacks src/{d}")
    for d in sorted(drawn - directories):
        bad.append(f"architecture.md's tree shows src/{d}, which is not there")

# The namespaces follow the folders: a part of the PC is pc::<folder> (or
# below it); devices, host, pc and the machine are the PC itself, pc; a
# program, and the read state, are their folder's name; the door is C and
# has none. Only a file's outermost namespaces count (machine.h declares
# names of its parts inside pc).
the_pc = {"platform/devices", "platform/host", "platform/pc", "platform/machine"}
for folder in sorted(folders):
    if folder in the_pc:
        allowed = ("pc",)
    elif folder.startswith("platform/"):
        allowed = ("pc::" + folder.split("/", 1)[1],)
    elif folder == "door":
        allowed = ()
    else:
        allowed = (folder.rsplit("/", 1)[-1],)
    for here, _, files in os.walk(os.path.join(src, folder)):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(here, name)
            depth = 0
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    opened = re.match(r"^namespace ([\w:]+) \{", line)
                    if opened:
                        ns = opened.group(1)
                        if depth == 0 and not any(ns == a or ns.startswith(a + "::")
                                                  for a in allowed):
                            rel = os.path.relpath(path, src)
                            want = " or ".join(allowed) or "none (the door is C)"
                            bad.append(f"src/{rel}:{number}: namespace {ns} in src/{folder}, "
                                       f"whose namespace is {want}")
                        depth += 1
                    elif re.match(r"^\}\s*// namespace", line):
                        depth -= 1

if bad:
    print("the folders, the libraries and docs/architecture.md differ:")
    print("\n".join(bad))
    sys.exit(1)
