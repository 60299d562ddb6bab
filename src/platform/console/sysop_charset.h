// sysop_charset.h - which charset the sysop's terminal takes.
//
// Decided the way tmux decides it: the first of LC_ALL, LC_CTYPE and LANG
// that is set and not empty names the locale, and a locale whose name says
// UTF-8 (or UTF8, in any case) has a UTF-8 terminal; any other locale, or
// none, has ASCII only, so a terminal in the C locale never gets a byte
// above 0x7F. GAZETRON_CHARSET=utf8 or ascii overrides the locale, for a
// terminal whose locale says otherwise than the terminal does.
#pragma once

#include <string>

#include "platform/charset/cp437.h"

namespace pc::console {

struct CharsetChoice {
    charset::Charset charset = charset::Charset::utf8;
    // A line for the sysop (without "gazetron: ") when the override could
    // not be used; else empty.
    std::string note;
};

// The decision from the values of GAZETRON_CHARSET, LC_ALL, LC_CTYPE and
// LANG (null: not set).
CharsetChoice choose_charset(const char* override_value, const char* lc_all, const char* lc_ctype,
                             const char* lang);

// The same from this process's environment.
CharsetChoice charset_from_environment();

}  // namespace pc::console
