// sysop_charset.cpp - the sysop's charset from the locale's name.
#include "platform/console/sysop_charset.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/settings.h"

namespace pc::console {

namespace {

bool set(const char* value) {
    return value != nullptr && *value != '\0';
}

// Whether the locale name says UTF-8: "C.UTF-8", "en_GB.utf8" and the like.
bool names_utf8(const char* locale) {
    for (const char* p = locale; *p != '\0'; ++p)
        if (strncasecmp(p, "utf-8", 5) == 0 || strncasecmp(p, "utf8", 4) == 0) return true;
    return false;
}

}  // namespace

CharsetChoice choose_charset(const char* override_value, const char* lc_all, const char* lc_ctype,
                             const char* lang) {
    CharsetChoice choice;
    if (set(override_value)) {
        if (strcasecmp(override_value, "utf8") == 0 || strcasecmp(override_value, "utf-8") == 0)
            return choice;
        if (strcasecmp(override_value, "ascii") == 0) {
            choice.charset = charset::Charset::ascii;
            return choice;
        }
    }
    const char* locale = set(lc_all) ? lc_all : set(lc_ctype) ? lc_ctype : lang;
    choice.charset =
        set(locale) && names_utf8(locale) ? charset::Charset::utf8 : charset::Charset::ascii;
    if (set(override_value)) {
        choice.note = std::string("GAZETRON_CHARSET=") + override_value +
                      " is neither utf8 nor ascii; the console follows the locale (" +
                      (choice.charset == charset::Charset::utf8 ? "UTF-8" : "ASCII") + ").";
    }
    return choice;
}

CharsetChoice charset_from_environment() {
    return choose_charset(value_or_null(settings().charset), std::getenv("LC_ALL"),
                          std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace pc::console
