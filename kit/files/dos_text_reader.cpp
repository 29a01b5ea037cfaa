#include "kit/files/dos_text_reader.h"

namespace dk {

DosTextReader::~DosTextReader() {
    flush();
    in_.take_buffered(static_cast<std::size_t>(pos_ - base_));
}

void DosTextReader::flush() {
    if (run_begin_ != run_end_)
        run_out_->write_as_is(std::string_view(run_begin_, static_cast<std::size_t>(run_end_ - run_begin_)));
    run_begin_ = run_end_ = nullptr;
    run_out_ = nullptr;
}

bool DosTextReader::next_slow(TextLine* line) {
    // Kept lines point into the buffer, which is about to move on.
    flush();
    const bool used_up = pos_ == end_;
    in_.take_buffered(static_cast<std::size_t>(pos_ - base_));
    base_ = pos_ = end_ = nullptr;
    // A binary file's lines are gets' alone (CRs stay in them).
    if (used_up && in_.is_text()) {
        const std::string_view ready = in_.buffered();
        if (!ready.empty() && ordinary_line(ready.data(), ready.size(), limit_, line)) {
            base_ = ready.data();
            end_ = base_ + ready.size();
            pos_ = base_ + line->length + (line->crlf ? 2 : 1);
            return true;
        }
    }
    // Across the end of the buffer, or unusual: the line gets reads into
    // buf. The next call looks at the buffer afresh.
    std::size_t n = 0;
    if (!in_.gets(buf_, size_, &n)) return false;
    const bool line_feed = buf_[n - 1] == '\n';
    *line = {buf_, line_feed ? n - 1 : n, line_feed, false, true};
    return true;
}

void DosTextReader::copy_slow(const TextLine& line, DosFile& out) {
    flush();
    if (line.crlf) {
        run_begin_ = line.text;
        run_end_ = line.text + line.length + 2;
        run_out_ = &out;
        return;
    }
    out.write(std::string_view(line.text, line.length + (line.line_feed ? 1 : 0)));
}

}  // namespace dk
