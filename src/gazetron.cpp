// gazetron.cpp - the program: boots the PC and hands over to the door, or
// attaches the sysop's terminal to a running door's console.
#include <cstring>

#include "attach_client.h"
#include "door/door.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "readstate/readstate.h"

int main(int argc, char* argv[]) {
    if (argc >= 2 && std::strcmp(argv[1], "--attach") == 0)
        return pc::console::attach_client(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--state") == 0) return readstate_command(argc, argv);
    pc::boot_real(argc, argv);
    dos_exit(door_main(argc, argv));
}
