// cp437_from_utf8.h - text written in UTF-8, read as the PC's code page.
//
// A sysop writes news in an ordinary editor today, which saves UTF-8; the
// door and its callers speak CP437. These pieces tell such a text from CP437
// art and turn it into CP437 a byte at a time, over fixed buffers, so that
// the door's own readers (which hold no memory of their own) can use them:
// every character the page has becomes its byte, every other one a close
// look-alike of one to three bytes (a dash, a quote, an ellipsis, the base
// letter of an accent), never bytes that show as junk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::charset {

// The most CP437 bytes one character becomes ("..." for an ellipsis).
enum { kMaxLookAlike = 3 };

// Follows a text byte by byte to tell whether it was written in UTF-8: it
// is when every byte is well-formed UTF-8, the last character is whole, and
// at least one character takes more than one byte. CP437 art that uses the
// bytes 80h-FFh almost never passes: a box or shade byte (B0h-DFh) must be
// followed by just the right continuation bytes, and art repeats them.
struct Utf8Sniffer {
    uint8_t lead = 0;     // the lead byte of the character under way
    uint8_t need = 0;     // continuation bytes it still needs
    uint8_t next = 0;     // the place of the next one (1: the first)
    bool broken = false;  // a byte well-formed UTF-8 cannot have there
    bool wide = false;    // a character of two bytes or more was seen

    void feed(const uint8_t* bytes, size_t count);
    bool is_utf8() const { return !broken && need == 0 && wide; }
};

// The CP437 bytes that show `cp` best, in `out`; returns how many (0 for a
// character that shows nothing: a byte-order mark, a zero-width space, a
// combining accent, whose base letter already stands). The page's own byte
// where it has the glyph, except the bytes a terminal or the door acts on
// (NUL, BEL, BS, HT, LF, VT, FF, CR, Ctrl-Z, ESC, DEL), whose glyphs get a
// look-alike too; '?' for what has none (an emoji, a Chinese character).
size_t cp437_look_alike(char32_t cp, uint8_t out[kMaxLookAlike]);

// UTF-8 to CP437, a byte at a time. Ill-formed input (which a text that
// passed the sniffer never has) gives a '?' where a character was spoilt
// (a stray byte, a character cut short), and the byte that showed it
// ill-formed starts afresh.
struct Cp437FromUtf8 {
    char32_t code = 0;
    uint8_t lead = 0;
    uint8_t need = 0;
    uint8_t next = 0;

    // Takes the next byte of the text; puts the bytes of the character it
    // completes in `out` and returns how many (0 while a character is under
    // way).
    size_t feed(uint8_t byte, uint8_t out[kMaxLookAlike]);
    // At the end of the text: a character cut short gives '?'.
    size_t finish(uint8_t out[kMaxLookAlike]);
};

// What GAZETRON_NEWS_CHARSET asks of news texts: read every byte as CP437,
// convert from UTF-8, or decide by the text itself (the default).
enum class NewsCharset : uint8_t { cp437, utf8, automatic };

// Reads a setting ("cp437", "utf8" or "utf-8", "auto", any case; empty or
// NULL is auto). Returns false, leaving `out` alone, for anything else.
bool parse_news_charset(const char* setting, NewsCharset& out);

}  // namespace pc::charset
