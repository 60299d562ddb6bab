// boot.h - the boot of the real PC of the program (boot.cpp).
#pragma once

namespace pc {

// Boots the real PC of the program: the terminal (or a transcript), the
// system clock, the serial lines of FOSSIL_COM<n> and the sysop's console
// socket (GAZETRON_CONSOLE, or `--console PATH` before the door's arguments,
// which boot takes out of argc and argv).
void boot_real(int& argc, char** argv);
// The same for a program without door arguments (GAZETRON_CONSOLE only).
inline void boot_real() {
    int argc = 0;
    boot_real(argc, nullptr);
}

}  // namespace pc
