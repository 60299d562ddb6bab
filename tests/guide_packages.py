#!/usr/bin/env python3
"""The guide's build line (and the README's, where it has one) install what scripts/common.sh
installs for the door alone (GAZETRON_RUN_PACKAGES): a package added to one
and not the other leaves a sysop's build failing.

    guide_packages.py SOURCE_TREE
"""
import os
import re
import sys

root = sys.argv[1]
with open(os.path.join(root, "scripts/common.sh")) as f:
    common = f.read()
m = re.search(r"GAZETRON_RUN_PACKAGES=\(([^)]*)\)", common)
if not m:
    sys.exit("scripts/common.sh has no GAZETRON_RUN_PACKAGES")
want = sorted(m.group(1).split())
failed = False
for doc in ("docs/sysop-guide.md", "README.md"):
    with open(os.path.join(root, doc)) as f:
        text = f.read()
    # The first apt-get install line, with its continuation lines.
    m = re.search(r"apt-get install ((?:[^\n]*\\\n)*[^\n]*)", text)
    if not m:
        if doc == "docs/sysop-guide.md":
            print(f"{doc}: no apt-get install line")
            failed = True
        continue
    got = sorted(w for w in m.group(1).replace("\\\n", " ").split() if not w.startswith("-"))
    if got != want:
        print(f"{doc}: installs {' '.join(got)}; scripts/common.sh: {' '.join(want)}")
        failed = True
sys.exit(1 if failed else 0)
