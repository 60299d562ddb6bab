// screen.h - the 80x25 text screen model: cells, cursor, damage. No I/O.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace pc::console {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;
inline constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black

// One character cell: a CP437 byte and a PC attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = kDefaultAttr;
    bool operator==(const Cell&) const = default;
};

class Screen {
  public:
    Screen();

    const Cell& at(int row, int col) const { return cells_[row][col]; }
    const std::array<Cell, kCols>& row_cells(int row) const { return cells_[row]; }
    // Writes a cell; positions outside the screen are ignored. A cell that
    // really changes marks its row.
    void put(int row, int col, Cell c) {
        if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
        Cell& cell = cells_[row][col];
        if (cell == c) return;
        cell = c;
        damage_[row] = true;
    }

    // Writes a cell at the cursor and moves the cursor one column right, as
    // put() and move() would. In the last column the cursor stays and the
    // answer is false, for the caller to wrap.
    bool put_and_advance(Cell c) {
        Cell& cell = cells_[row_][col_];
        if (col_ + 1 < kCols) {
            cell = c;
            ++col_;
            damage_[row_] = true;
            return true;
        }
        if (!(cell == c)) {
            cell = c;
            damage_[row_] = true;
        }
        return false;
    }

    // put_and_advance of each byte of `bytes` with `attr`, as many as fit
    // before the last column (where the cursor would wrap); returns how many.
    size_t put_run(const uint8_t* bytes, size_t n, uint8_t attr) {
        const size_t room = static_cast<size_t>(kCols - 1 - col_);
        if (n > room) n = room;
        if (n == 0) return 0;
        Cell* cell = &cells_[row_][col_];
        for (size_t i = 0; i < n; ++i) cell[i] = Cell{bytes[i], attr};
        col_ += static_cast<int>(n);
        damage_[row_] = true;
        return n;
    }

    int row() const { return row_; }
    int col() const { return col_; }
    // Moves the cursor, clamped to the screen. The rows it leaves and enters
    // are marked, so that the renderer places the cursor anew.
    void move(int row, int col) {
        row = row < 0 ? 0 : row >= kRows ? kRows - 1 : row;
        col = col < 0 ? 0 : col >= kCols ? kCols - 1 : col;
        if (row == row_ && col == col_) return;
        damage_[row_] = true;
        row_ = row;
        col_ = col;
        damage_[row_] = true;
    }

    // Scrolls the window (top..bottom, left..right, inclusive, 0-based) up by
    // `lines`; the lines that come in are blanks of `attr`. 0 lines, or more
    // than the window holds, blanks the whole window (as the BIOS does).
    // Rows and columns outside the window stay.
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr);
    // Blanks a rectangle with `attr`.
    void clear(int top, int left, int bottom, int right, uint8_t attr);

    // Rows changed since the last take_damage(), and whether the cursor moved.
    std::bitset<kRows> take_damage();
    bool damaged() const { return damage_.any(); }

    // Row text as CP437 bytes (trailing blanks kept), for tests and snapshots.
    std::string row_text(int row) const;

  private:
    std::array<std::array<Cell, kCols>, kRows> cells_;
    int row_ = 0;
    int col_ = 0;
    std::bitset<kRows> damage_;
};

}  // namespace pc::console
