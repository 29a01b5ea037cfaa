// Display files: the sysop's own screens and the on-line view of the list.
//
// The caller always gets the file's bytes unchanged; the sysop sees the
// same through the local ANSI/AVATAR emulation, or, for a RIPscrip screen,
// its ANSI/AVATAR/plain companion or a small window naming the file.
// Lines are read in binary so NUL bytes, CRs and Ctrl-Z pass through.
// Only a regular file is shown, and opened without waiting: a pipe in its
// place would hold the door in the open, a device (/dev/zero) never ends.
// Anything else counts as no file.
#include <algorithm>
#include <cstring>
#include <string>

#include "kit/show_file.h"

#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/screen/emulator.h"
#include "kit/screen/local_screen.h"
#include "kit/textutil/letter_case.h"

namespace dk {

ShowFileState show_file_state;

void reset_show_file_state() { show_file_state.local_emulator.reset(); }

namespace {

// One buffer holds the file name and then each line read: a line is at
// most 255 bytes, line feed included.
constexpr std::size_t display_buffer_size = 256;
constexpr std::size_t longest_base_name = display_buffer_size - 5;  // room for ".EXT"

// A display file larger than this is no screen the sysop made: it is
// refused, with a line for him, and the next variant or the door's own
// screen shown instead.
constexpr long longest_display_file = 4L << 20;

constexpr int window_top = 10;
constexpr int window_bottom = 14;
constexpr int window_text_row = 12;
constexpr int window_centre = 40;
constexpr std::size_t window_text_longest = 76;
constexpr std::uint8_t window_colour = 0x19;


screen::Emulator& local_emulator() {
    auto& emulator = show_file_state.local_emulator;
    if (!emulator) emulator.emplace(screen::local_screen());
    return *emulator;
}

void feed_local(const char* bytes, std::size_t length) {
    local_emulator().feed(std::string_view(bytes, length));
}

void discard_unsent_output() {
    if (control.baud == 0) return;
    platform::Line* line = platform::current().line;
    if (line != nullptr) line->discard_output();
}

struct Variant {
    const char* extension;
    bool usable;
};

// The file's variants in the order they are looked for, from `first`.
bool open_variant(DosFile& file, char (&buffer)[display_buffer_size], std::size_t base_length,
                  int first, int* found) {
    const Variant variants[] = {
        {".RIP", control.rip_mode != 0},
        {".AVT", control.avatar_mode != 0},
        {".ANS", control.ansi_mode != 0},
        {".ASC", true},
    };
    // The directory is read once for all the variants; a variant that is
    // there is opened under its name as the directory has it.
    std::size_t dir_length = base_length;
    while (dir_length > 0 && buffer[dir_length - 1] != '\\' && buffer[dir_length - 1] != '/' &&
           buffer[dir_length - 1] != ':')
        --dir_length;
    const dos_path::Directory directory(std::string_view(buffer, dir_length));
    for (int v = first; v < 4; ++v) {
        if (!variants[v].usable) continue;
        std::memcpy(buffer + base_length, variants[v].extension, 5);
        const std::string_view base(buffer + dir_length, base_length + 4 - dir_length);
        const std::string path = directory.find(base);
        if (path.empty()) continue;
        if (directory.read()) std::memcpy(buffer + dir_length, path.data() + path.size() - base.size(), base.size());
        if (!file.open_regular(buffer, "rb")) continue;
        if (file.size() > longest_display_file) {
            file.close();
            sysop_message("Node " + std::to_string(control.node_number) + ": the display file " + buffer +
                          " is larger than " + std::to_string(longest_display_file >> 20) +
                          " MB: it is not shown.\n");
            continue;
        }
        *found = v;
        return true;
    }
    buffer[base_length] = '\0';
    return false;
}

// Without page pauses the lines go to the caller in blocks, as long as the
// line takes each block without waiting: the first of this many bytes, and
// each one the line took at once makes the next one twice as large, up to
// the most. While the line makes the door wait they go one at a time again,
// so that a stop key is not kept waiting behind a large block on a slow
// line, and once it has taken a first block's worth of them without a wait,
// in blocks again.
constexpr std::size_t nonstop_block_size = 16 * 1024;
constexpr std::size_t nonstop_block_most = 60 * 1024;

// Lines gathered for the caller while nothing pauses.
class NonstopBlock {
public:
    bool gathering() const { return state_ == State::gathering; }
    // From the first line that no pause can come before.
    void start() {
        if (state_ != State::idle) return;
        state_ = State::gathering;
        bytes_.reserve(nonstop_block_most + display_buffer_size);
    }
    // Room left in the block.
    std::size_t room() const { return bytes_.size() < size_ ? size_ - bytes_.size() : 0; }
    // Adds lines; sends the block once it is full. A block's worth with
    // nothing gathered before it (short of a line at most) goes as it
    // stands, uncopied.
    void add(const char* lines, std::size_t length) {
        if (bytes_.empty() && length + display_buffer_size > size_) {
            send(lines, length);
            return;
        }
        bytes_.append(lines, length);
        if (bytes_.size() >= size_) send();
    }
    void send() {
        send(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    // A line sent by itself while held back.
    void sent_alone(std::size_t length) {
        if (state_ != State::held_back) return;
        alone_ += length;
        if (alone_ < nonstop_block_size) return;
        alone_ = 0;
        if (!take_send_waited()) state_ = State::gathering;
    }
    // A stop: what was gathered is not sent, as unsent output is dropped.
    void drop() { bytes_.clear(); }

private:
    void send(const char* bytes, std::size_t length) {
        if (length == 0) return;
        (void)take_send_waited();  // what an earlier send met
        for (std::size_t at = 0; at < length; at += 0xFFFF) {
            const std::size_t n = std::min<std::size_t>(0xFFFF, length - at);
            send_block(bytes + at, static_cast<std::uint16_t>(n), false);
        }
        if (take_send_waited()) {
            state_ = State::held_back;
            size_ = nonstop_block_size;
            alone_ = 0;
        } else {
            size_ = std::min(2 * size_, nonstop_block_most);
        }
    }

    enum class State { idle, gathering, held_back };
    State state_ = State::idle;
    std::size_t size_ = nonstop_block_size;   // of the next block
    std::string bytes_;
    std::size_t alone_ = 0;   // bytes sent line by line since the last look
};

// How long the line at the start of `text` is, as gets into the display
// buffer would read it; 0 when it runs on past the text's end.
std::size_t whole_line(std::string_view text) {
    const std::size_t most = display_buffer_size - 1;
    const std::size_t span = text.size() < most ? text.size() : most;
    const void* nl = span > 0 ? std::memchr(text.data(), '\n', span) : nullptr;
    if (nl != nullptr) return static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    return span == most ? span : 0;
}

// The next line, where it stands in the file's buffer: true when it stands
// there whole; false, with nothing taken, when it runs on past what is
// buffered.
bool line_in_place(DosFile& file, const char** line, std::size_t* length) {
    const std::string_view ready = file.buffered();
    *length = whole_line(ready);
    if (*length == 0) return false;
    *line = ready.data();
    file.take_buffered(*length);
    return true;
}

// Without pauses, the lines that stand whole in the file's buffer go a run
// at a time: the buffered text up to its last line end within the room in
// the block (line lengths count only for pauses, and there are none). The
// run has had its pass of the background duties before it, at the top of
// the view's loop, so a stop key or a lost carrier is seen between runs, a
// block's worth at most. Returns the run's length; 0 when no line ends
// within the room, and the line goes the single way.
std::size_t take_run(DosFile& file, std::size_t room, const char** run) {
    const std::string_view ready = file.buffered();
    *run = ready.data();
    const std::size_t window = std::min(ready.size(), room);
    const void* last = window > 0 ? ::memrchr(ready.data(), '\n', window) : nullptr;
    if (last == nullptr) return 0;
    const std::size_t taken = static_cast<std::size_t>(static_cast<const char*>(last) - ready.data()) + 1;
    file.take_buffered(taken);
    return taken;
}

// The rest of the caller's file, in large pieces rather than line by line.
void send_rest(DosFile& file) {
    char chunk[4096];
    for (;;) {
        std::size_t n = file.read(chunk, sizeof chunk);
        if (n == 0) break;
        send_block(chunk, static_cast<std::uint16_t>(n), false);
    }
}

// How a display file's lines go out.
enum class SendMode : std::uint8_t {
    both,             // to the caller, and through the local emulation to the sysop
    caller_only,      // a RIPscrip screen without a companion: the sysop sees a window
    with_companion,   // a RIPscrip screen to the caller, its companion to the sysop
};

// The small window naming a RIPscrip screen the sysop does not see.
class RipWindow {
public:
    bool open(std::string text) {
        if (text.size() > window_text_longest)
            text = "..." + text.substr(text.size() - (window_text_longest - 3));
        auto& screen = screen::local_screen();
        const int length = static_cast<int>(text.size());
        const int width = length + 3 < 23 ? 23 : length + 3;
        const int left = window_centre - width / 2;
        window_ = screen.open_box(window_top, left, window_bottom, left + width - 1, window_colour,
                                  "\xb4 Sending RIP File \xc3");
        if (window_ < 0) return false;
        screen.put_text(window_text_row, window_centre - (length - 1) / 2, text, window_colour);
        screen.show_cursor(false);
        return true;
    }
    // The window stays up until the caller has the whole file.
    void close() {
        if (window_ < 0) return;
        if (control.baud != 0) {
            platform::Line* line = platform::current().line;
            while (line != nullptr && line->output_pending()) {
                poll();
                if (line->output_pending()) idle_wait(false, 20);
            }
        }
        auto& screen = screen::local_screen();
        screen.close_box(window_);
        screen.show_cursor(true);
        window_ = -1;
    }

private:
    int window_ = -1;
};

// One showing of a display file: the file found, then its lines sent.
class Showing {
public:
    // The file by its name, or the first of its variants there is; false,
    // with the error code set, when there is none.
    bool open(const char* name);
    // The lines to the end of the file, or to a stop.
    void send_lines();
    void close() {
        file_.close();
        companion_.close();
    }
    bool shown_locally() const { return mode_ != SendMode::caller_only; }
    const std::string& window_text() const { return window_text_; }

private:
    bool answer_display_request();
    bool send_run();
    bool next_line(const char** line, std::size_t* length);
    bool page_done(const char* line, std::size_t length);
    bool send_line(const char* line, std::size_t length);
    void send_rest_of_companion();

    char buffer_[display_buffer_size];
    std::uint8_t pausing_ = control.page_pausing;
    int line_counter_ = 2;
    // A page keeps the length it began with: a window the caller resizes
    // mid-page (his client's report arrives at any time) sets the next one.
    int page_length_ = control.screen_length;
    SendMode mode_ = SendMode::both;
    DosFile file_;
    DosFile companion_;
    std::string window_text_;
    NonstopBlock block_;
};

bool Showing::open(const char* name) {
    const std::size_t name_length = std::strlen(name);
    const bool full_name = std::strchr(name, '.') != nullptr;
    if (name_length > (full_name ? display_buffer_size - 1 : longest_base_name)) {
        control.error_code = error_bad_argument;
        return false;
    }
    std::memcpy(buffer_, name, name_length + 1);

    if (full_name) {
        if (!file_.open_regular(buffer_, "rb")) {
            control.error_code = error_file_not_found;
            return false;
        }
        if (upper_case(name).find(".RIP") != std::string::npos) {
            pausing_ = 0;
            mode_ = SendMode::caller_only;
            window_text_ = name;
        }
        return true;
    }
    int found = -1;
    if (!open_variant(file_, buffer_, name_length, 0, &found)) {
        control.error_code = error_file_not_found;
        return false;
    }
    if (found == 0) {
        pausing_ = 0;
        int companion_variant = -1;
        mode_ = open_variant(companion_, buffer_, name_length, 1, &companion_variant) ? SendMode::with_companion
                                                                                     : SendMode::caller_only;
        window_text_ = upper_case(std::string_view(name, name_length)) + ".RIP";
    }
    return true;
}

void Showing::send_lines() {
    for (;;) {
        poll();
        if (!answer_display_request()) break;
        if (send_run()) continue;
        const char* line = buffer_;
        std::size_t length = 0;
        if (!next_line(&line, &length)) {
            send_rest_of_companion();
            break;
        }
        if (page_done(line, length)) break;
        if (!send_line(line, length)) break;
    }
    block_.send();
}

// The pause or stop a key asked for in the background duties; false for a
// stop.
bool Showing::answer_display_request() {
    switch (display_request()) {
    case DisplayRequest::pause:
        block_.send();
        flush_keys();
        wait_key(true);
        clear_display_request();
        return true;
    case DisplayRequest::stop:
        block_.drop();
        discard_unsent_output();
        clear_display_request();
        return false;
    case DisplayRequest::none: break;
    }
    return true;
}

// Without pauses, the lines that stand whole in the file's buffer; false
// when none went.
bool Showing::send_run() {
    if (pausing_ || mode_ != SendMode::both || !block_.gathering()) return false;
    const char* run = nullptr;
    const std::size_t n = take_run(file_, block_.room(), &run);
    if (n == 0) return false;
    feed_local(run, n);
    block_.add(run, n);
    return true;
}

bool Showing::next_line(const char** line, std::size_t* length) {
    return line_in_place(file_, line, length) || file_.gets(buffer_, sizeof buffer_, length);
}

// Counts a line towards the page and pauses at its end; true when the
// caller stops there.
bool Showing::page_done(const char* line, std::size_t length) {
    if (length == 0 || (line[length - 1] != '\n' && line[length - 1] != '\r')) return false;
    ++line_counter_;
    if (line_counter_ < page_length_ || !pausing_) return false;
    if (page_pause(&pausing_)) return true;
    line_counter_ = 2;
    page_length_ = control.screen_length;
    return false;
}

// False once the file has gone in full.
bool Showing::send_line(const char* line, std::size_t length) {
    switch (mode_) {
    case SendMode::with_companion: {
        send_block(line, static_cast<std::uint16_t>(length), false);
        std::size_t local_length = 0;
        if (!companion_.gets(buffer_, sizeof buffer_, &local_length)) {
            send_rest(file_);
            return false;
        }
        feed_local(buffer_, local_length);
        return true;
    }
    case SendMode::caller_only:
        send_block(line, static_cast<std::uint16_t>(length), false);
        return true;
    case SendMode::both:
        feed_local(line, length);
        if (!pausing_) block_.start();
        if (block_.gathering()) {
            block_.add(line, length);
        } else {
            send_block(line, static_cast<std::uint16_t>(length), false);
            block_.sent_alone(length);
        }
        return true;
    }
    return true;
}

// The companion's lines after the caller's file has ended.
void Showing::send_rest_of_companion() {
    if (mode_ != SendMode::with_companion) return;
    std::size_t local_length = 0;
    while (companion_.gets(buffer_, sizeof buffer_, &local_length)) feed_local(buffer_, local_length);
}

}  // namespace

bool show_file(const char* name) {
    if (!kit_started()) start();
    if (name == nullptr || name[0] == '\0') {
        control.error_code = error_bad_argument;
        return false;
    }
    Showing showing;
    if (!showing.open(name)) return false;

    local_emulator().reset();
    clear_display_request();

    RipWindow window;
    if (!showing.shown_locally() && !window.open(showing.window_text())) return false;
    showing.send_lines();
    showing.close();
    window.close();
    return true;
}

bool page_pause(std::uint8_t* pausing) {
    if (!kit_started()) start();
    if (pausing == nullptr || *pausing == 0) return false;

    auto& screen = screen::local_screen();
    const std::uint8_t remembered = screen.attribute();
    set_attribute(control.page_prompt_colour);
    send_string(control.more_prompt);
    set_attribute(remembered);

    const char continue_key = lower_case(control.more_continue_key);
    const char nonstop_key = lower_case(control.more_nonstop_key);
    const char stop_key = lower_case(control.more_stop_key);
    bool stop = false;
    for (;;) {
        const char key = lower_case(static_cast<char>(wait_key(true)));
        if (key == continue_key || key == '\r') break;
        if (key == nonstop_key) {
            *pausing = 0;
            break;
        }
        if (key == stop_key || key == 's' || key == 0x03 || key == 0x0B || key == 0x18) {
            discard_unsent_output();
            stop = true;
            break;
        }
    }

    const std::size_t prompt_length = ::strnlen(control.more_prompt, sizeof control.more_prompt);
    std::string erase;
    erase.reserve(prompt_length * 3);
    for (std::size_t k = 0; k < prompt_length; ++k) erase += "\b \b";
    if (!erase.empty()) send_string(erase.c_str());
    return stop;
}

}  // namespace dk
