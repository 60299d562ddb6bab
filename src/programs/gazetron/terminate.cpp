// terminate.cpp - what the program says when an exception escapes.
//
// The C++ runtime's own handler names the exception's type in readable form,
// and for that it links a whole demangler whose tables of pointers every door
// would relocate, and so hold privately, at start. This one names the type
// as the compiler spells it, gives the exception's message, and aborts, so
// that the crash handler still puts the serial lines back and removes the
// console socket. The sysop's terminal is put back first, before the
// message: written on the full-screen display's own screen, it would vanish
// with that screen.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/console/renderer.h"

namespace {

void say(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

// Takes the runtime's default handler's place, so that its demangler is not
// linked in at all.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    static bool once = false;
    if (once) std::abort();
    once = true;
    pc::console::emergency_restore();
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        say("gazetron: ended by std::terminate, no exception active\n");
        std::abort();
    }
    say("gazetron: ended by an exception nobody caught, of type ");
    say(type->name());
    try {
        throw;
    } catch (const std::exception& e) {
        say(": ");
        say(e.what());
    } catch (...) {
    }
    say("\n");
    std::abort();
}
}  // namespace __gnu_cxx
