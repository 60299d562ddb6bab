"""Every test of the suite has a time-out of its own, so that a hung one
fails in seconds instead of holding ctest for its default 1,500.

Usage: timeouts_set.py BUILD-DIRECTORY
"""
import json
import subprocess
import sys

out = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", sys.argv[1]],
                     capture_output=True, text=True, check=True).stdout
# A test binary a tree did not build (the clang tree builds the unit tests
# alone) stands as GoogleTest's placeholder "<binary>_NOT_BUILT": it is no
# test of ours.
missing = [t["name"] for t in json.loads(out)["tests"]
           if not t["name"].endswith("_NOT_BUILT")
           and not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if missing:
    print("tests without a time-out (set_tests_properties ... TIMEOUT):")
    print("\n".join(missing))
    sys.exit(1)
