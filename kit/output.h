// The kit's output layer and key reads (output.cpp): the attribute the
// caller last got, the key queue, the formatted-print buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kit/control.h"
#include "kit/key_queue.h"

namespace dk {

// A program prints a few colour codes again and again: the last ones read
// are remembered, with the colour words they were read with, so a code
// seen before costs a comparison.
class ReadCodes {
public:
    static constexpr std::size_t text_size = 40;   // the longest code remembered
    // The attribute of the code (all of text), if it was read before with
    // the words the control record holds now.
    bool find(std::string_view text, std::uint8_t* attribute);
    void remember(std::string_view text, std::uint8_t attribute);
    std::size_t remembered() const { return used_; }

private:
    struct Code {
        char text[text_size];
        std::uint8_t length;
        std::uint8_t attribute;
    };
    std::array<Code, 8> codes_{};
    std::size_t used_ = 0, next_ = 0;
    char names_[colour_name_count][sizeof control.colour_names[0]] = {};
};

// The count of quick "no key" answers, detail::quiet_key_checks, is this
// module's too; it stands alone in kit/kit.h so that the inline
// dk::wait_key, asked once a listing line, reads it without the kit's
// internals.
struct OutputState {
    std::int16_t current_attribute = -1;           // what the caller last got; -1 unknown
    KeyQueue keys;                                 // key_queue_size slots once started
    bool send_waited = false;                      // a send had to wait for the line to take it
    std::int64_t stalled_since_ms = -1;            // steady ms of the first wait with nothing taken; -1: moving
    // Kept from the first formatted print to the end of the program.
    std::unique_ptr<char[]> print_buffer;
    ReadCodes read_codes;
};

extern OutputState output_state;
// Also ends the run of quick "no key" answers (detail::quiet_key_checks).
void reset_output_state();

// Ends the run of quick "no key" answers: the next ask polls (every wait).
void end_quiet_key_checks();
// Queues a key byte; false when the queue is full and the key was dropped.
bool queue_key(std::uint8_t key);
// Whether a key waits in the queue.
bool key_queued();
// Empties the queue (what was typed while a child ran).
void clear_key_queue();
// Sizes the queue for the call; throws std::bad_alloc.
void allocate_key_queue(std::size_t slots);

// The attribute the caller last got; -1 when not known.
std::int16_t current_attribute();
// Whether a send had to wait for the line to take it since the last ask;
// the ask forgets it.
bool take_send_waited();
// Steady ms since output last found no room on the line; -1 while it moves.
std::int64_t output_stalled_since_ms();
// Starts that count at now_ms unless it runs already; gives it.
std::int64_t note_output_stalled(std::int64_t now_ms);
// The output moves again (and the call's watches start afresh).
void note_output_moving();

}  // namespace dk
