// gazetron.cpp - the program: boots the PC and hands over to the door, or
// attaches the sysop's terminal to a running door's console, or prints its
// help or version.
#include <cstring>
#include <string>

#include "door/door.h"
#include "platform/machine/boot.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"
#include "programs/attach_client/attach_client.h"
#include "programs/newsdesk/newsdesk.h"
#include "readstate/readstate.h"
#include "usage.h"

int main(int argc, char* argv[]) {
    if (argc >= 2 && std::strcmp(argv[1], "--attach") == 0)
        return attach_client::attach_client(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--state") == 0) return readstate_command(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0)
        return newsdesk::check_command(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--example") == 0) return example_command(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--news") == 0) return newsdesk::news_command(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--preview") == 0)
        return newsdesk::preview_command(argc, argv);
    if (argc >= 2 && is_info_option(argv[1])) return print_info(argv[1]);
    if (argc >= 2 && console_path_missing(argc, argv)) {
        dos_report("--console needs the path of the console socket (see gazetron --help)");
        return EXIT_USAGE;
    }
    // Boot takes --console SOCKET out of the arguments.
    pc::boot_real(argc, argv);
    if (argc >= 2 && looks_like_option(argv[1])) {
        dos_report("unknown option '%s' (see gazetron --help)", argv[1]);
        dos_exit(EXIT_USAGE);
    }
    // A --news command that was stopped after its commit point left a
    // change half applied: the caller gets the whole new set.
    std::string why;
    if (!newsdesk::finish_news_change_before_run(why))
        dos_report("the news change a stopped gazetron --news left could not be finished: %s",
                   why.c_str());
    dos_exit(door_main(argc, argv));
}
