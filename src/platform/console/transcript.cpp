// transcript.cpp - plain text of console bytes.
#include "platform/console/transcript.h"

#include "platform/charset/cp437.h"

namespace pc::console {

void TextFilter::feed(std::span<const uint8_t> bytes, std::string& out) {
    out_ = &out;
    parser_.feed(bytes);
    out_ = nullptr;
}

namespace {

// The line the text left open is ended, its trailing blanks dropped (a line
// of blanks alone goes whole).
[[gnu::noinline]] void start_own_line(std::string& out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ') --end;
    out.resize(end);
    if (end > 0 && out[end - 1] != '\n') out.push_back('\n');
}

}  // namespace

// Printable bytes are all CP437 glyphs; plain ASCII goes through as it is.
// ASCII in whole stretches, the rest a glyph at a time.
void append_text(std::span<const uint8_t> run, Charset charset, std::string& out, TextLine& line) {
    if (line.col == 0 && !out.empty() && out.back() != '\n' && !run.empty()) start_own_line(out);
    line.col += run.size();
    for (size_t i = 0; i < run.size();) {
        size_t j = i;
        while (j < run.size() && run[j] < 0x7F) ++j;
        out.append(reinterpret_cast<const char*>(run.data()) + i, j - i);
        if (j < run.size()) out.append(cp437_glyph(run[j++], charset));
        i = j;
    }
}

// Line ends and tabs stay text; controls that move the cursor or make a
// sound have no text; the rest show as their glyphs.
void append_control(uint8_t control, Charset charset, std::string& out, TextLine& line) {
    switch (control) {
        case '\n':
            out.push_back('\n');
            line.col = 0;
            break;
        case '\t':
            out.push_back('\t');
            ++line.col;
            break;
        case 0x00:
        case 0x07:
            break;
        case 0x08:
            if (line.col > 0) --line.col;
            break;
        case '\r':
            line.col = 0;
            break;
        default:
            // Drawn as its glyph (04h is the diamond of "\x04 Lost carrier").
            if (line.col == 0 && !out.empty() && out.back() != '\n') start_own_line(out);
            ++line.col;
            out.append(cp437_glyph(control, charset));
            break;
    }
}

void TextFilter::print(std::span<const uint8_t> run) {
    append_text(run, charset_, *out_, line_);
}

void TextFilter::execute(uint8_t control) {
    append_control(control, charset_, *out_, line_);
}

std::string collapse_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Line feeds in a row; the start of the text counts as one, so that the
    // text may begin with at most one empty line too.
    int line_feeds = 1;
    for (char c : text) {
        if (c != '\n') {
            line_feeds = 0;
        } else if (++line_feeds > 2) {
            continue;  // it would end a second empty line in a row
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace pc::console
