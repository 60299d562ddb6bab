// newsdesk.h - the sysop's commands for a door folder's news: checking it
// and keeping its items. Each takes the whole command line (argv[1] is its
// own option) and returns the program's exit code.
#pragma once

#include <string>

namespace newsdesk {

// `gazetron --check [--dir DIR]`: 0 nothing wrong, 1 a fault, 2 usage.
int check_command(int argc, char** argv);

// `gazetron --preview [ITEM] [--ansi|--plain] [--name NAME] [--bbs NAME]
// [--pause] [--dir DIR]`: the menu or one item as a caller gets it, on this
// terminal. Returns only for a usage error or an item the configuration
// does not list (2), a configuration that cannot be read (1) or --help (0);
// the preview itself ends the program.
int preview_command(int argc, char** argv);

// `gazetron --news [--dir DIR] list | add | remove | move | title | pause`:
// 0 done, 1 not done (the folder as it was), 2 usage.
int news_command(int argc, char** argv);

// Before a door run, in the door folder: finishes a news change that a
// stopped command committed (or drops one it had not). True when there was
// none or it is done; false with `why` set. Costs one lstat when none.
bool finish_news_change_before_run(std::string& why);

}  // namespace newsdesk
