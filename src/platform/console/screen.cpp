// screen.cpp - the 80x25 text screen model.
#include "platform/console/screen.h"

#include <algorithm>
#include <cstring>

namespace pc::console {

namespace {

// A rectangle clipped to the screen; empty when nothing of it is on screen.
struct Rect {
    int top, left, bottom, right;
    bool empty() const { return top > bottom || left > right; }
};

Rect clip(int top, int left, int bottom, int right) {
    return {std::max(top, 0), std::max(left, 0), std::min(bottom, kRows - 1),
            std::min(right, kCols - 1)};
}

}  // namespace

// A blank screen of light grey on black, cursor at the top left, all damaged
// so that the first draw shows it.
Screen::Screen() {
    damage_.set();
}

// Moves the window's rows up inside the window's columns only, the way int
// 10h AH=06h does; a count of 0 (or one that empties the window) blanks it.
void Screen::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty()) return;
    int height = r.bottom - r.top + 1;
    if (lines <= 0 || lines >= height) {
        clear(r.top, r.left, r.bottom, r.right, attr);
        return;
    }
    if (r.left == 0 && r.right == kCols - 1) {
        // Whole rows (the teletype's scroll, and the door's under its
        // status bar) are one block of cells.
        std::memmove(&cells_[r.top], &cells_[r.top + lines],
                     sizeof cells_[0] * static_cast<size_t>(height - lines));
        for (int row = r.top; row + lines <= r.bottom; ++row) damage_[row] = true;
    } else {
        for (int row = r.top; row + lines <= r.bottom; ++row) {
            const auto& from = cells_[row + lines];
            std::copy(from.begin() + r.left, from.begin() + r.right + 1,
                      cells_[row].begin() + r.left);
            damage_[row] = true;
        }
    }
    clear(r.bottom - lines + 1, r.left, r.bottom, r.right, attr);
}

// Fills the clipped rectangle with blanks of `attr`.
void Screen::clear(int top, int left, int bottom, int right, uint8_t attr) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty()) return;
    const Cell blank{' ', attr};
    for (int row = r.top; row <= r.bottom; ++row) {
        std::fill(cells_[row].begin() + r.left, cells_[row].begin() + r.right + 1, blank);
        damage_.set(row);
    }
}

// Hands the damaged rows to the caller and starts a fresh set.
std::bitset<kRows> Screen::take_damage() {
    std::bitset<kRows> taken = damage_;
    damage_.reset();
    return taken;
}

// The row's 80 CP437 bytes; an empty string for a row that does not exist.
std::string Screen::row_text(int row) const {
    std::string text;
    if (row < 0 || row >= kRows) return text;
    text.reserve(kCols);
    for (const Cell& c : cells_[row]) text.push_back(static_cast<char>(c.ch));
    return text;
}

}  // namespace pc::console
