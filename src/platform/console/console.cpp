// console.cpp - the console facade: model, ANSI driver and one display.
#include "platform/console/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/console/ansisys.h"
#include "platform/console/fd_output.h"
#include "platform/console/renderer.h"
#include "platform/console/transcript.h"
#include "platform/host/terminal_mode.h"

namespace pc::console {

namespace {

// Continuous output is drawn at least this often; the clock is looked at
// once per kCheckEvery bytes, so output costs no clock reading per byte.
constexpr auto kFlushInterval = std::chrono::milliseconds(20);
constexpr size_t kCheckEvery = 256;
// The sysop lines of one raw period are text lines for a human; keep the
// newest of them if a run ever writes more.
constexpr size_t kSysopTextLimit = 64 * 1024;

// Whether `fd` is the null device (or no descriptor): text written there is
// kept by nobody, so none is made.
bool kept_by_nobody(int fd, const FileIdentity* known = nullptr) {
    struct stat st {};
    if (known != nullptr) {
        if (!known->open) return true;
        st = known->file;
    } else if (fd < 0 || fstat(fd, &st) != 0) {
        return true;
    }
    struct stat null {};
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// Whether descriptor `fd` (known to be `known`, when given) reaches the
// terminal the display took.
bool display_terminal(const Renderer& renderer, int fd, const std::optional<FileIdentity>& known) {
    if (!renderer.active()) return false;
    dev_t device = known ? known->device : 0;
    bool chr = known ? known->device_file : terminal_device(fd, device);
    return chr && renderer.on_terminal(device);
}

// A line for the sysop about the terminal's type: one the picture is drawn
// on with the built-in description, or one that gets plain text only.
std::string type_note(bool drawn) {
    const char* term = std::getenv("TERM");
    const std::string type = term != nullptr && *term != '\0'
                                 ? std::string("the terminal type \"") + term + "\""
                                 : std::string("TERM (not set)");
    if (drawn)
        return type +
               " is not in the terminfo database here; the console is drawn as for an ANSI "
               "(xterm) terminal.";
    return type +
           " cannot place the cursor; the console is shown as plain text (set TERM to the "
           "terminal's own type for the full screen).";
}

}  // namespace

struct Console::Impl {
    Impl(DisplayKind k, int f, Clock& c, charset::Charset cs)
        : kind(k),
          fd(f),
          clock(c),
          charset(cs),
          ansi(screen),
          out(f, FdOutput::kPatienceMs, c),
          sysop(cs),
          discard(k == DisplayKind::transcript && kept_by_nobody(f)) {
        follow_plain_text();
    }

    // The fd gets plain text of everything: always for a transcript, and
    // for a terminal whenever the full-screen display is not running.
    bool plain_text() const {
        return kind == DisplayKind::transcript || kind == DisplayKind::held ||
               (kind == DisplayKind::terminal && !renderer.active());
    }
    // The plain text is taken from the ANSI driver's own parse of the bytes,
    // straight into the fd's buffer, while the fd gets it and somebody keeps
    // it; called whenever the display starts or stops.
    void follow_plain_text() {
        ansi.keep_text(plain_text() && !discard ? &out.buffer() : nullptr, charset);
    }

    void console_bytes(std::span<const uint8_t> bytes, bool is_stdout);
    void besides_model(std::span<const uint8_t> bytes, bool is_stdout);
    void note_output(size_t n);
    void flush();
    void stop_display();
    void keep_sysop_text(std::span<const uint8_t> bytes);
    void start_display();
    void show_notes();

    DisplayKind kind;  // set at the start (retarget), then for good
    int fd;
    Clock& clock;
    const charset::Charset charset;
    Screen screen;
    AnsiSys ansi;
    std::string transcript;
    std::string stdout_bytes;
    bool raw = false;
    bool ended = false;

    FdOutput out;      // both channels, as plain text for the fd (see follow_plain_text)
    TextFilter sysop;  // standard output while the display runs
    std::string sysop_text;
    size_t shown = 0;  // sysop_text up to here was shown while suspended
    Renderer renderer;
    Mirror* mirror = nullptr;
    std::function<void()> released;
    int key_fd = -1;
    // What fd and key_fd are, where the console's owner said.
    std::optional<FileIdentity> known, key_known;
    RawInput keys;                   // the keyboard's terminal, where the display is not
    std::vector<std::string> notes;  // for the sysop, when the display starts
    std::function<void(std::string_view)> noted;
    bool line_open = false;     // the plain text so far ends part-way through a line
    bool display_last = false;  // the last bytes were display output, not standard output
    // A transcript to the null device: its text is not even made.
    bool discard;

    bool shares(int other) const;

    size_t text_before = 0;  // the fd's buffer before the bytes on their way
    size_t unchecked = 0;    // bytes since the clock was last read
    Clock::time_point last_flush = clock.now();
};

// Both channels meet here, in the order they were written.
void Console::Impl::console_bytes(std::span<const uint8_t> bytes, bool is_stdout) {
    text_before = out.buffer().size();
    ansi.write(bytes);
    besides_model(bytes, is_stdout);
}

// What the bytes that reached the model also go to: the tests' byte logs,
// the plain text on the fd (already appended by the ANSI driver since
// text_before), the sysop text.
void Console::Impl::besides_model(std::span<const uint8_t> bytes, bool is_stdout) {
    // The byte logs are for tests; a real display has its fd instead, and a
    // long run must not grow them without end.
    if (kind == DisplayKind::none) {
        transcript.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (is_stdout)
            stdout_bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (plain_text()) {
        if (out.buffer().size() > text_before) line_open = out.buffer().back() != '\n';
        if (kind != DisplayKind::held) out.write_if_full();
    } else if (is_stdout && renderer.active()) {
        keep_sysop_text(bytes);
    }
    note_output(bytes.size());
}

// Kept as text for printing once the display has ended; a runaway amount
// loses its oldest whole lines.
void Console::Impl::keep_sysop_text(std::span<const uint8_t> bytes) {
    sysop.feed(bytes, sysop_text);
    if (sysop_text.size() <= kSysopTextLimit) return;
    size_t cut = sysop_text.find('\n', sysop_text.size() - kSysopTextLimit / 2);
    size_t erased = cut == std::string::npos ? sysop_text.size() : cut + 1;
    sysop_text.erase(0, erased);
    shown = shown > erased ? shown - erased : 0;
}

// Flushes by itself during continuous output, at most every kFlushInterval.
void Console::Impl::note_output(size_t n) {
    if (kind == DisplayKind::none) return;
    unchecked += n;
    if (unchecked < kCheckEvery) return;
    unchecked = 0;
    if (clock.now() - last_flush >= kFlushInterval) flush();
}

void Console::Impl::flush() {
    unchecked = 0;
    last_flush = clock.now();
    std::bitset<kRows> damage = screen.take_damage();
    renderer.draw(screen, damage);
    if (mirror != nullptr) mirror->draw(screen, damage);
    if (kind != DisplayKind::held) out.flush();
}

// The full-screen display where the terminal can have it, else plain text;
// and keys as typed from the keyboard's terminal either way.
void Console::Impl::start_display() {
    if (kind == DisplayKind::terminal) {
        out.flush();
        if (!renderer.start(fd, charset, screen, out, known ? &*known : nullptr)) {
            if (isatty(fd)) notes.insert(notes.begin(), type_note(false));
        } else if (renderer.builtin()) {
            notes.insert(notes.begin(), type_note(true));
        }
        follow_plain_text();
    }
    if (key_fd >= 0 && !display_terminal(renderer, key_fd, key_known)) keys.start(key_fd);
    show_notes();
}

void Console::Impl::show_notes() {
    std::vector<std::string> lines;
    lines.swap(notes);
    if (noted)
        for (const std::string& line : lines) noted(line);
}

// Ends the full-screen display and prints the sysop lines of its time, so
// that the reason the door ended can still be read.
void Console::Impl::stop_display() {
    keys.stop();
    if (!renderer.active()) return;
    renderer.stop();
    follow_plain_text();
    // What a suspension already printed is on the terminal's own screen.
    std::string text = collapse_blank_lines(sysop_text.substr(std::min(shown, sysop_text.size())));
    sysop_text.clear();
    shown = 0;
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    out.buffer().append(text);
    out.flush();
    if (!text.empty()) line_open = false;
    if (released) released();
}

Console::Console(DisplayKind kind, int fd, Clock& clock, charset::Charset charset)
    : impl_(std::make_unique<Impl>(kind, fd, clock, charset)), screen_(&impl_->screen) {}

Console::~Console() {
    end();
}

// On the sysop's terminal display output only changes the model (the
// renderer draws it with the next frame): console_bytes cut to what it does
// there.
void Console::display_output(uint8_t byte) {
    Impl& c = *impl_;
    c.display_last = true;
    if (c.kind == DisplayKind::terminal && c.renderer.active()) {
        c.ansi.write({&byte, 1});
        c.note_output(1);
        return;
    }
    c.console_bytes({&byte, 1}, false);
}

// The bytes one by one through the ANSI driver as display_output takes
// them, up to a change of the cursor's row; the rest of the way at once.
size_t Console::display_run(std::span<const uint8_t> bytes) {
    Impl& c = *impl_;
    c.display_last = true;
    const int row = c.screen.row();
    c.text_before = c.out.buffer().size();
    size_t n = 0;
    while (n < bytes.size()) {
        // Text short of the row's end in one go; the rest a byte, or a
        // whole control sequence, at a time, the row looked at after each.
        size_t drawn = c.ansi.glyphs(bytes.subspan(n));
        if (drawn > 0) {
            n += drawn;
            continue;
        }
        if (c.ansi.glyph(bytes[n]))
            ++n;
        else
            n += c.ansi.write_step(bytes.subspan(n));
        if (c.screen.row() != row) break;
    }
    if (c.kind == DisplayKind::terminal && c.renderer.active())
        c.note_output(n);
    else
        c.besides_model(bytes.first(n), false);
    return n;
}

// A sequence the display output left unfinished is no part of what comes on
// standard output (the caller's line dropped while a byte of it was being
// offered: the lost-carrier line follows); one that standard output itself
// left open goes on.
void Console::write_stdout(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    Impl& c = *impl_;
    if (c.display_last) {
        c.ansi.abandon_sequence();
        c.display_last = false;
    }
    c.console_bytes(bytes, true);
}

void Console::retarget(DisplayKind kind, int fd, const FileIdentity* known) {
    Impl& c = *impl_;
    if (c.raw || c.ended) return;
    c.kind = kind;
    c.fd = fd;
    c.known.reset();
    if (known != nullptr) c.known = *known;
    c.out.retarget(fd, known != nullptr && known->open ? &known->file : nullptr);
    c.discard = kind == DisplayKind::transcript && kept_by_nobody(fd, known);
    if (c.discard) c.out.buffer().clear();
    c.follow_plain_text();
}

// Raw on hands the terminal to the renderer (text so far goes out first);
// a terminal that cannot be drawn on stays a plain-text one.
void Console::set_raw(bool raw) {
    Impl& c = *impl_;
    if (raw == c.raw) return;
    c.raw = raw;
    if (c.ended) return;
    if (raw) {
        c.start_display();
    } else {
        c.stop_display();
    }
}

bool Console::raw() const {
    return impl_->raw;
}

void Console::set_key_terminal(int fd, const FileIdentity* known) {
    impl_->key_fd = fd;
    impl_->key_known.reset();
    if (known != nullptr) impl_->key_known = *known;
}

void Console::on_note(std::function<void(std::string_view)> hook) {
    impl_->noted = std::move(hook);
}

charset::Charset Console::charset() const {
    return impl_->charset;
}

void Console::note(std::string_view line) {
    Impl& c = *impl_;
    c.notes.emplace_back(line);
    if (c.raw && !c.ended) c.show_notes();
}

void Console::flush() {
    impl_->flush();
}

// The program that takes the terminal over starts below the sysop lines
// written since the display last had it (the shell's "EXIT to return").
void Console::suspend() {
    Impl& c = *impl_;
    c.flush();
    c.keys.suspend();
    if (!c.renderer.active()) return;
    c.renderer.suspend();
    std::string text =
        collapse_blank_lines(c.sysop_text.substr(std::min(c.shown, c.sysop_text.size())));
    c.shown = c.sysop_text.size();
    c.out.buffer().append(text);
    c.out.flush();
    if (c.released) c.released();
}

void Console::resume() {
    impl_->keys.resume();
    impl_->renderer.resume(impl_->screen);
}

void Console::resized() {
    impl_->renderer.resized(impl_->screen);
}

void Console::set_mirror(Mirror* mirror) {
    impl_->mirror = mirror;
}

// After the end the console still keeps its model and logs; anything more
// reaches the fd as plain text.
void Console::end() {
    Impl& c = *impl_;
    if (c.ended) {
        c.out.flush();
        return;
    }
    c.ended = true;
    c.stop_display();
    // The shell's prompt comes next on a terminal: not after a sysop line
    // that had no line end ("Unable to open gazetron.cfg").
    if (c.kind == DisplayKind::terminal && c.line_open && isatty(c.fd))
        c.out.buffer().push_back('\n');
    c.line_open = false;
    c.out.flush();
}

// The console's descriptor, another one of the same open file, or another
// one on the same terminal.
bool Console::Impl::shares(int other) const {
    if (kind == DisplayKind::none) return false;
    if (other == fd) return true;
    struct stat mine {};
    struct stat theirs {};
    if (fstat(other, &theirs) != 0 || fstat(fd, &mine) != 0) return false;
    if (theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino) return true;
    return S_ISCHR(theirs.st_mode) && S_ISCHR(mine.st_mode) && theirs.st_rdev == mine.st_rdev;
}

bool Console::drawn_on(int fd) const {
    const Impl& c = *impl_;
    return c.kind == DisplayKind::terminal && c.renderer.active() && c.shares(fd);
}

bool Console::line_open() const {
    const Impl& c = *impl_;
    return c.line_open && c.plain_text();
}

bool Console::line_open_on(int fd) const {
    return line_open() && impl_->shares(fd);
}

void Console::on_release(std::function<void()> hook) {
    impl_->released = std::move(hook);
}

const std::string& Console::transcript() const {
    return impl_->transcript;
}
const std::string& Console::stdout_bytes() const {
    return impl_->stdout_bytes;
}

}  // namespace pc::console
