"""Whatever the door remembers is a variable of state.cpp, and DOOR_STATE
in state.h lists every one: the fuzz targets put the state back from that
list between inputs, so a variable kept anywhere else, or left off the list,
carries one input's run into the next. This fails on a static or global
variable anywhere in the door's folder (src/door and its modules), and on one
of state.cpp missing from the list.

Usage: door_state_listed.py SOURCE-DIRECTORY
"""
import os
import re
import sys

src = os.path.join(sys.argv[1], "src", "door")
bad = []

# A declaration that ends without a parameter list before its initial value
# or its end is a variable; constants are not state.
variable = re.compile(r"^(?!\s*(enum|typedef|using)\b)(?!.*\b(const|constexpr|extern)\b)"
                      r"(\s*static\s+|[A-Za-z_])[^(=;]*[A-Za-z_0-9\]]\s*(=[^;]*)?;\s*(//.*)?$")
for folder, _, files in sorted(os.walk(src)):
    for name in sorted(f for f in files if f.endswith((".cpp", ".h"))):
        path = os.path.join(folder, name)
        if path in (os.path.join(src, "state.cpp"), os.path.join(src, "state.h")):
            continue
        depth = 0
        with open(path) as f:
            for number, line in enumerate(f, 1):
                code = line.split("//")[0]
                at_top = depth == 0
                depth += code.count("{") - code.count("}")
                if re.match(r"^\s*(return|case|goto)\b", code):
                    continue
                if variable.match(line) and (at_top or re.match(r"^\s*static\s", line)):
                    bad.append(f"{os.path.relpath(path, src)}:{number}: {line.strip()}")

with open(os.path.join(src, "state.h")) as f:
    header = f.read()
listed = set(re.findall(r"X\((\w+)\)", header[header.index("#define DOOR_STATE"):]))
with open(os.path.join(src, "state.cpp")) as f:
    for number, line in enumerate(f, 1):
        m = re.match(r"^[A-Za-z_][\w\s\*]*?\b(\w+)\s*(\[[^]]*\]\s*)*(=[^;]*)?;", line)
        if m and not line.startswith("#") and m.group(1) not in listed:
            bad.append(f"state.cpp:{number}: {m.group(1)} is not in DOOR_STATE")

if bad:
    print("door state outside state.cpp's listed variables:")
    print("\n".join(bad))
    sys.exit(1)
