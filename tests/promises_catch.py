"""promises.py fails on each kind of broken promise, and names it: a small
tree of src/ with one violation of each kind (and code of the same shapes
that keeps the promises) is checked, and every violation, and nothing
else, must be in what it prints.

Usage: promises_catch.py SOURCE-DIRECTORY
"""
import os
import subprocess
import sys
import tempfile

checker = os.path.join(sys.argv[1], "tests", "promises.py")

# file -> source. A line that ends in "// BAD" must be named, by its file
# and number; no other line may be.
tree = {
    "platform/host/raw.cpp": """
int keep(const char* name) {
    int fd = ::open(name, O_RDONLY);  // BAD
    return fd;
}
int copy(int fd) { int two = dup(fd); return two; }  // BAD
int copy_exec(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }  // BAD
void kept(const char* name) {
    UniqueFd fd(::open(name, O_RDONLY));
    UniqueFd other;
    other.reset(
        dup(fd.get()));
}
""",
    "platform/console/settings_reader.cpp": """
const char* log_name() { return std::getenv("GAZETRON_X"); }  // BAD
const char* terminal() { return std::getenv("TERM"); }
const char* said() { return "getenv(\\"GAZETRON_X\\")"; }
""",
    "platform/host/clock_double.h": """
class TestClock : public Clock {};  // BAD
class SimulatedLine {};  // BAD
class SystemClock : public Clock {};
class ManualClock final : public Clock {};  // BAD
""",
    "door/menu.cpp": """
void SHOWMENU(void) {
    std::string title = "x";  // BAD
    auto count = std::to_string(3);  // BAD
    char line[81];
}
""",
    "platform/machine/ends.cpp": """
namespace pc {

static bool hung_up_again = false;  // BAD

namespace {
int calls_so_far;  // BAD
constexpr int kLimit = 3;
const char* const kName = "x";
void helper(int a, char* b);
}  // namespace

int count_calls() {
    static int calls = 0;  // BAD
    int here = 0;
    return ++calls + here;
}

void end_with(int code,
              const char* why) {
    std::string said = why;  // BAD
    dos_exit(code);
}

void end_plainly(int code) {
    char said[80];
    dos_exit(code);
}

void no_end() {
    std::string fine = "x";
}

}  // namespace pc
""",
}

with tempfile.TemporaryDirectory() as root:
    expected = set()
    for rel, text in tree.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        for number, line in enumerate(text.split("\n"), 1):
            if line.rstrip().endswith("// BAD"):
                expected.add(f"{rel}:{number}")
    run = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
    named = set()
    for line in run.stdout.splitlines():
        parts = line.split(":")
        if len(parts) > 2 and parts[1].isdigit():
            named.add(f"{parts[0]}:{parts[1]}")
    missed, wrong = sorted(expected - named), sorted(named - expected)
    if run.returncode == 0 or missed or wrong:
        print(f"promises.py exit {run.returncode}")
        for m in missed:
            print(f"not named: {m}")
        for w in wrong:
            print(f"named wrongly: {w}")
        print(run.stdout, end="")
        sys.exit(1)
