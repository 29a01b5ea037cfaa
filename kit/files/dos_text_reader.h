// Lines of a DOS text file taken straight out of the file's own buffer, for
// a program that reads a large file line by line and copies most lines on
// as they stand (the door's listings into its list file).
//
// The lines are exactly those DosFile::gets reads with the same size; an
// ordinary line (whole in the buffer, ended by LF or CR LF, no other CR,
// no Ctrl-Z) is found in one pass and handed out where it stands, any other
// goes through gets. Ordinary CR LF lines that are copied on and follow one
// another in the file leave in one write.
//
// Two readers have the one interface (TextLineReader): DosTextReader, the
// fast one, and PlainTextReader, which reads every line with gets and
// writes it with DosFile::write and nothing else. The plain one is the
// reference: for the same file, the same size and the same answers, both
// hand out the same lines, write the same bytes and leave the file at the
// same place (the tests and a fuzz target hold them to it).
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <string_view>

#include "kit/files/dos_file.h"
#include "kit/textutil/text_scan.h"

namespace dk {

// What becomes of a line handed to DosTextReader::take_plain_lines.
enum class LineFate : std::uint8_t {
    copy,   // copied to the file, as copy_line would
    drop,   // passed over
    stop,   // not taken: it is the next line next() gives
};

// One line as gets stores it, without its line feed.
struct TextLine {
    const char* text = nullptr;
    std::size_t length = 0;
    bool line_feed = false;   // gets stored a line feed after the text
    // The line stands in the file as the text and CR LF, right there at
    // text: as it stands it is DOS text. (Otherwise text[length] is the
    // line feed, when there is one.)
    bool crlf = false;
    bool low_bytes = true;    // the text may hold bytes 0x00-0x1A (when false it holds none)
};

// The line at p when it is an ordinary one among the n bytes there, as
// gets with room for `limit` bytes would store it; false for any other.
inline bool ordinary_line(const char* p, std::size_t n, std::size_t limit, TextLine* line) {
    const std::size_t m = n < limit ? n : limit;
    std::size_t k = text_scan::low_offset(p, m);
    // Nearly every line: its first low byte is the CR of its CR LF.
    if (k < m && k + 1 < n && p[k] == '\r' && p[k + 1] == '\n') {
        *line = {p, k, true, true, false};
        return true;
    }
    bool low = false;
    if (k < m && !text_scan::is_stop(p[k])) {
        // A control byte that stops nothing (the door's marker, a tab).
        low = true;
        k += 1 + text_scan::stop_offset(p + k + 1, m - k - 1);
    }
    if (k >= m) return false;
    if (p[k] == '\n') {
        *line = {p, k, true, false, low};
        return true;
    }
    if (p[k] == '\r' && k + 1 < n && p[k + 1] == '\n') {
        *line = {p, k, true, true, low};
        return true;
    }
    return false;
}

class DosTextReader {
public:
    // Reads `in` (open in text mode) as in.gets(buf, size) would; buf takes
    // the lines that cannot be handed out where they stand.
    DosTextReader(DosFile& in, char* buf, std::size_t size)
        : in_(in), buf_(buf), size_(size), limit_(buf != nullptr && size >= 2 ? size - 1 : 0) {}
    DosTextReader(const DosTextReader&) = delete;
    DosTextReader& operator=(const DosTextReader&) = delete;
    // Writes what is kept and leaves the file where the last line ended.
    ~DosTextReader();

    // The next line, valid until the next call; false at the end.
    bool next(TextLine* line) {
        if (pos_ != end_ && ordinary_line(pos_, static_cast<std::size_t>(end_ - pos_), limit_, line)) {
            pos_ += line->length + (line->crlf ? 2 : 1);
            return true;
        }
        return next_slow(line);
    }

    // Writes the line to out as DOS text. A CR LF line that follows the
    // last one copied is only kept: kept lines go out together before the
    // reader moves on from the buffer, at flush(), and at the end.
    void copy_line(const TextLine& line, DosFile& out) {
        if (line.crlf && line.text == run_end_ && &out == run_out_) {
            run_end_ = line.text + line.length + 2;
            return;
        }
        copy_slow(line, out);
    }
    // Writes the lines kept so far: before anything else goes to the file
    // they were copied to.
    void flush();

    // The fast way through a listing: takes the ordinary lines ahead in the
    // buffer (whole, ended by CR LF, holding no other CR, LF or Ctrl-Z),
    // asking fate(text, length, low) what becomes of each, until a line is
    // not ordinary, fate says stop, or the buffer is used up; next() goes on
    // from there. The line's CR LF stands at text + length. low: the line
    // holds a byte from 0x00 to 0x1A (a control byte that stops nothing:
    // the door's marker, a tab); the lines kept before such a line are
    // written before fate sees it, so fate may write it to out itself and
    // say drop. fate may end the process (or throw), not touch the reader:
    // before each call the reader is as next() and copy_line() would leave
    // it.
    template <typename Fate>
    void take_plain_lines(DosFile& out, Fate&& fate) {
        if (run_out_ != nullptr && run_out_ != &out) flush();
        // Whatever is kept from here on is kept for out.
        run_out_ = &out;
        const char* p = pos_;
        const char* const end = end_;
        const char* run_begin = run_begin_;
        const char* run_end = run_end_;
        while (p != end) {
            const auto n = static_cast<std::size_t>(end - p);
            const std::size_t m = n < limit_ ? n : limit_;
            std::size_t k = text_scan::low_offset(p, m);
            bool low = false;
            if (k >= m || !crlf_at(p, k, n)) {
                // A control byte that stops nothing: the line goes on to
                // its line end, if it is an ordinary one.
                if (k >= m || text_scan::is_stop(p[k])) break;
                k += 1 + text_scan::stop_offset(p + k + 1, m - k - 1);
                if (k >= m || !crlf_at(p, k, n)) break;
                low = true;
                if (run_begin != run_end)
                    out.write_as_is(std::string_view(run_begin, static_cast<std::size_t>(run_end - run_begin)));
                run_begin = run_end = nullptr;
            }
            pos_ = p;
            run_begin_ = run_begin;
            run_end_ = run_end;
            const LineFate fate_of_line = fate(p, k, low);
            if (fate_of_line == LineFate::stop) return;
            const char* const next = p + k + 2;
            if (fate_of_line == LineFate::copy) {
                if (p != run_end) {
                    // Not right after the kept lines: they go out first.
                    if (run_begin != run_end)
                        out.write_as_is(std::string_view(run_begin, static_cast<std::size_t>(run_end - run_begin)));
                    run_begin = p;
                }
                run_end = next;
            }
            p = next;
        }
        pos_ = p;
        run_begin_ = run_begin;
        run_end_ = run_end;
    }

private:
    // A CR LF at p + k, within the n bytes at p.
    static bool crlf_at(const char* p, std::size_t k, std::size_t n) {
        return k + 1 < n && p[k] == '\r' && p[k + 1] == '\n';
    }
    bool next_slow(TextLine* line);
    void copy_slow(const TextLine& line, DosFile& out);

    DosFile& in_;
    char* buf_;
    std::size_t size_;
    std::size_t limit_;
    // The part of the file's buffer being read: base_ is where the file
    // stands as far as the DosFile knows, pos_ where the next line begins.
    const char* base_ = nullptr;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    // Lines kept for out, one after another in the buffer.
    const char* run_begin_ = nullptr;
    const char* run_end_ = nullptr;
    DosFile* run_out_ = nullptr;
};

// The reference reader: what DosTextReader must do, done plainly. Each line
// is gets' (into buf, so text is buf and crlf never holds), copy_line
// writes it as DOS text, and take_plain_lines takes no line: every line
// comes from next().
class PlainTextReader {
public:
    PlainTextReader(DosFile& in, char* buf, std::size_t size) : in_(in), buf_(buf), size_(size) {}
    PlainTextReader(const PlainTextReader&) = delete;
    PlainTextReader& operator=(const PlainTextReader&) = delete;

    bool next(TextLine* line) {
        std::size_t n = 0;
        if (!in_.gets(buf_, size_, &n)) return false;
        const bool line_feed = buf_[n - 1] == '\n';
        *line = {buf_, line_feed ? n - 1 : n, line_feed, false, true};
        return true;
    }
    void copy_line(const TextLine& line, DosFile& out) {
        out.write(std::string_view(line.text, line.length + (line.line_feed ? 1 : 0)));
    }
    void flush() {}
    template <typename Fate>
    void take_plain_lines(DosFile&, Fate&&) {}

private:
    DosFile& in_;
    char* buf_;
    std::size_t size_;
};

// What both readers offer; code written against it may take either.
template <typename Reader>
concept TextLineReader = requires(Reader reader, TextLine* line, const TextLine& taken, DosFile& out,
                                  LineFate (*fate)(const char*, std::size_t, bool)) {
    { reader.next(line) } -> std::same_as<bool>;
    reader.copy_line(taken, out);
    reader.flush();
    reader.take_plain_lines(out, fate);
};
static_assert(TextLineReader<DosTextReader>);
static_assert(TextLineReader<PlainTextReader>);

}  // namespace dk
