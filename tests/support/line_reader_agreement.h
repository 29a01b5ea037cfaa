// A text-line reader driven the way the list builder drives the listing
// reader, with everything it hands out and writes taken down, so that the
// fast reader (DosTextReader) can be held against the plain reference
// (PlainTextReader) on any file: the table test and the fuzz target both
// run this. No GoogleTest here: the fuzz target has none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/files/dos_file.h"
#include "kit/files/dos_text_reader.h"

namespace dk::testing {

struct ReaderRun {
    bool opened = false;
    std::vector<std::string> lines;   // each line handed out, "\n" after it where it had a line feed
    std::string copy;                 // the file the lines were copied to, byte for byte
    long left_at = -1;                // where the reader left the file it read
    std::string broken;               // the first promise of a line's flags that did not hold
};

// How the driver answers, from the run's seed: which lines the fast way
// leaves for next() (as a key pressed during a scan does), and what becomes
// of each line. The answer for a line depends on its bytes alone, never on
// the way it came, so both readers must end with the same copy.
struct ReaderAnswers {
    std::uint32_t seed = 0;
    std::size_t line_size = 257;      // the size given to the reader (the scan's 257)
    std::size_t file_buffer = DosFile::buffer_size;
};

namespace reader_agreement {

inline std::uint32_t hash(const char* text, std::size_t length, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ seed;
    for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

inline bool has_low_byte(const char* text, std::size_t length) {
    return std::any_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) <= 0x1A; });
}

enum class Action { copy, drop, own };

// Lines with a control byte may be written by the driver itself, as the
// scan writes a line with its markers expanded.
inline Action action_for(const char* text, std::size_t length, std::uint32_t seed) {
    const std::uint32_t h = hash(text, length, seed);
    if (has_low_byte(text, length) && h % 3 == 0) return Action::own;
    if (h % 5 == 0) return Action::drop;
    return Action::copy;
}

inline std::string own_form(const char* text, std::size_t length) {
    return "[" + std::string(text, length) + "]\r\n";
}

}  // namespace reader_agreement

// Reads in_path (text mode, through a buffer of answers.file_buffer bytes)
// with Reader, copying to out_path.
template <TextLineReader Reader>
ReaderRun drive_reader(const std::string& in_path, const std::string& out_path, const ReaderAnswers& answers) {
    using namespace reader_agreement;
    ReaderRun run;
    DosFile in, out;
    if (!in.open(in_path, "r", answers.file_buffer) || !out.open(out_path, "w")) return run;
    run.opened = true;
    auto broke = [&run](const char* what, const char* text, std::size_t length) {
        if (run.broken.empty()) run.broken = std::string(what) + ": " + std::string(text, length);
    };
    std::vector<char> buf(answers.line_size + 1);
    {
        Reader reader(in, buf.data(), answers.line_size);
        std::uint32_t fast_lines = 0;
        auto fate = [&](const char* text, std::size_t length, bool low) {
            if (std::memcmp(text + length, "\r\n", 2) != 0) broke("no CR LF after a fast line", text, length);
            if (!low && has_low_byte(text, length)) broke("a control byte in a line said to hold none", text, length);
            if (length + 2 > answers.line_size) broke("a fast line longer than the size allows", text, length);
            if (hash(text, length, answers.seed ^ ++fast_lines) % 7 == 0) return LineFate::stop;
            run.lines.push_back(std::string(text, length) + '\n');
            switch (action_for(text, length, answers.seed)) {
            case Action::copy: return LineFate::copy;
            case Action::drop: return LineFate::drop;
            case Action::own:
                if (!low) broke("written by the driver without the control-byte flag", text, length);
                out.write_as_is(own_form(text, length));
                return LineFate::drop;
            }
            return LineFate::drop;
        };
        TextLine line;
        while (run.lines.size() < 1'000'000) {
            reader.take_plain_lines(out, fate);
            if (!reader.next(&line)) break;
            if (line.length + (line.line_feed ? 1 : 0) + 1 > answers.line_size) broke("longer than the size allows", line.text, line.length);
            if (line.crlf && (!line.line_feed || std::memcmp(line.text + line.length, "\r\n", 2) != 0))
                broke("no CR LF where the line says", line.text, line.length);
            if (!line.crlf && line.line_feed && line.text[line.length] != '\n')
                broke("no line feed where the line says", line.text, line.length);
            if (!line.low_bytes && has_low_byte(line.text, line.length))
                broke("a control byte in a line said to hold none", line.text, line.length);
            run.lines.push_back(std::string(line.text, line.length) + (line.line_feed ? "\n" : ""));
            switch (action_for(line.text, line.length, answers.seed)) {
            case Action::copy: reader.copy_line(line, out); break;
            case Action::drop: break;
            case Action::own:
                reader.flush();
                out.write_as_is(own_form(line.text, line.length));
                break;
            }
        }
    }
    run.left_at = in.tell();
    out.close();
    DosFile back;
    if (back.open(out_path, "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = back.read(chunk, sizeof chunk)) > 0) run.copy.append(chunk, n);
    }
    return run;
}

}  // namespace dk::testing
