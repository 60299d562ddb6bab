// report.h - one-line reports for the sysop on standard error.
//
// A report says what went wrong in words a sysop can act on ("cannot open
// /bbs/node1/EXITINFO.BBS: Permission denied"). It goes to standard error,
// the place a Linux program's complaints are looked for and where a BBS
// collects them in its log, and never to the caller: where standard error
// is the caller's line the report goes to GAZETRON_LOG, else to the system
// log (syslog, ident "gazetron", with the node). While the full-screen console is drawn on the very
// terminal standard error shows, a report is held and written once the display has given the
// terminal up (raw mode off, the sysop's shell, the end), so it never lands in the middle of the
// picture and stays readable afterwards.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// Whether standard error is the caller's line: a port set on it, or the
// stdio link with standard error the same file or terminal as standard
// input or output. The one place that decides it.
bool stderr_is_callers_line();

// The descriptor reports are written to: standard error; -1 when they go
// into the console's transcript instead, which then goes to GAZETRON_LOG or
// nowhere; kSystemLog for the system log (GAZETRON_LOG=syslog, or standard
// error is the caller's line and GAZETRON_LOG is unset).
inline constexpr int kSystemLog = -2;
int report_descriptor();

// The line for `text`: "gazetron: " + text + "\n". The text may be UTF-8 or
// CP437 (names from the door's files): valid UTF-8 stays, other bytes above
// 7Fh are CP437 glyphs; controls, a trailing line feed aside, show as '?',
// so no name can send a control sequence to the sysop's terminal.
std::string report_line(std::string_view text);

// `line` for a terminal that takes ASCII only: each character as the
// look-alike of its CP437 glyph, '?' where the PC has no such glyph.
std::string report_in_ascii(std::string_view line);

// Delivers a line made by report_line (see the top of this file), in the
// charset of the sysop's console (sysop_charset.h).
void report(std::string_view line);

// Delivers the reports made before the seat decided where they go.
void release_pending_reports();

// Writes out the reports held while the display was drawn.
void release_held_reports();

}  // namespace pc
