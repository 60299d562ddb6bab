// newsdesk.h - the sysop's commands for a door folder's news: checking it
// and keeping its items. Each takes the whole command line (argv[1] is its
// own option) and returns the program's exit code.
#pragma once

namespace newsdesk {

// `gazetron --check [--dir DIR]`: 0 nothing wrong, 1 a fault, 2 usage.
int check_command(int argc, char** argv);

// `gazetron --preview [ITEM] [--ansi|--plain] [--name NAME] [--bbs NAME]
// [--pause] [--dir DIR]`: the menu or one item as a caller gets it, on this
// terminal. Returns only for a usage error or an item the configuration
// does not list (2), a configuration that cannot be read (1) or --help (0);
// the preview itself ends the program.
int preview_command(int argc, char** argv);

}  // namespace newsdesk
