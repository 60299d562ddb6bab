"""Promises of docs/architecture.md that a reading of the sources can check.

- settings: no GAZETRON_* variable is read from the environment outside
  platform/host/settings.cpp (the run's settings are read once, there).

Usage: promises.py SOURCE-DIRECTORY
"""
import os
import re
import sys

src = os.path.join(sys.argv[1], "src")
bad = []


def sources():
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src), open(path).read()


def code_lines(text):
    """The lines of a source with its comments and string contents blanked,
    numbered from 1."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    for number, line in enumerate(text.split("\n"), 1):
        yield number, line.split("//")[0] if '"' not in line else line


getenv = re.compile(r"\b(secure_)?getenv\s*\(\s*\"GAZETRON_")
for rel, text in sources():
    if rel == "platform/host/settings.cpp":
        continue
    for number, line in code_lines(text):
        if getenv.search(line):
            bad.append(f"{rel}:{number}: reads a GAZETRON_ variable itself (platform/host/settings.h)")

if bad:
    print("promises of docs/architecture.md broken:")
    print("\n".join(bad))
    sys.exit(1)
