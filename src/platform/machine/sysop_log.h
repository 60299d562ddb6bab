// sysop_log.h - the sysop's log file, and whether two descriptors are one
// file (sysop_log.cpp).
#pragma once

#include <string>

#include "platform/host/unique_fd.h"

namespace pc {

// GAZETRON_LOG: the file that takes the console's transcript and the
// sysop's lines in place of standard error or output (appended to; "off"
// for nowhere). Returns a descriptor for it (/dev/null for off, and when
// the file cannot be opened, with `why` set), or none when it is not set.
UniqueFd open_sysop_log(std::string& why);

}  // namespace pc
