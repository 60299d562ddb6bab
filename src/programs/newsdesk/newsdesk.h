// newsdesk.h - the sysop's commands for a door folder's news: checking it
// and keeping its items. Each takes the whole command line (argv[1] is its
// own option) and returns the program's exit code.
#pragma once

namespace newsdesk {

// `gazetron --check [--dir DIR]`: 0 nothing wrong, 1 a fault, 2 usage.
int check_command(int argc, char** argv);

}  // namespace newsdesk
