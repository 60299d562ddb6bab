// gazetron.cpp - the program: boots the PC and hands over to the door.
#include "door/door.h"
#include "platform/machine.h"
#include "platform/pc.h"

int main(int argc, char* argv[]) {
    pc::boot_real();
    dos_exit(door_main(argc, argv));
}
