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

// The line the text left open is ended, its trailing blanks dropped where
// they are still in `out` (a line of blanks alone goes whole).
[[gnu::noinline]] void start_own_line(std::string& out, TextLine& line) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ') --end;
    out.resize(end);
    if (line.open) out.push_back('\n');
    line.open = false;
}

// Whether the line needs ending before text written at its start.
bool owes_line_end(const std::string& out, const TextLine& line) {
    return line.col == 0 && (line.open || (!out.empty() && out.back() == ' '));
}

// Whether `run` holds anything but blanks (looked for from its end: text
// rarely ends in one).
bool has_text(std::span<const uint8_t> run) {
    for (size_t i = run.size(); i > 0; --i)
        if (run[i - 1] != ' ') return true;
    return false;
}

}  // namespace

// Printable bytes are all CP437 glyphs; plain ASCII goes through as it is.
// ASCII in whole stretches, the rest a glyph at a time.
void append_text(std::span<const uint8_t> run, charset::Charset charset, std::string& out,
                 TextLine& line) {
    if (run.empty()) return;
    if (owes_line_end(out, line)) start_own_line(out, line);
    line.col += run.size();
    if (!line.open) line.open = has_text(run);
    for (size_t i = 0; i < run.size();) {
        size_t j = i;
        while (j < run.size() && run[j] < 0x7F) ++j;
        out.append(reinterpret_cast<const char*>(run.data()) + i, j - i);
        if (j < run.size()) out.append(charset::cp437_glyph(run[j++], charset));
        i = j;
    }
}

// Line ends and tabs stay text; controls that move the cursor or make a
// sound have no text; the rest show as their glyphs.
void append_control(uint8_t control, charset::Charset charset, std::string& out, TextLine& line) {
    switch (control) {
        case '\n':
            out.push_back('\n');
            line.col = 0;
            line.open = false;
            break;
        case '\t':
            out.push_back('\t');
            ++line.col;
            line.open = true;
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
            if (owes_line_end(out, line)) start_own_line(out, line);
            ++line.col;
            line.open = true;
            out.append(charset::cp437_glyph(control, charset));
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
