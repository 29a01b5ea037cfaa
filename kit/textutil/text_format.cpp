/*
 * The format is walked once, each conversion taking its argument from args and putting its text
 * into a Sink, which clips what is stored but counts the full length. On meeting a conversion it
 * does not handle, format_text() drops that work and has vsnprintf write the whole text again from
 * the start. This needs the copy of args made before the first argument is read.
 */
#include "kit/textutil/text_format.h"

#include <cstdio>
#include <cstring>

namespace dk {

namespace {

// Stores what fits and counts it all.
class Sink {
public:
    // One byte is kept back for the NUL, so sizes 0 and 1 both store no text.
    Sink(char* buf, std::size_t size) : buf_(buf), room_(size > 0 ? size - 1 : 0) {}
    void put(const char* p, std::size_t n) {
        // stored_ never passes room_, so the subtraction cannot wrap. With size 4, "hello" stores
        // "hel" and counts 5.
        const std::size_t k = n < room_ - used() ? n : room_ - used();
        if (k > 0) std::memcpy(buf_ + used(), p, k);
        stored_ += k;
        length_ += n;
    }
    void pad(char c, std::size_t n) {
        const std::size_t k = n < room_ - used() ? n : room_ - used();
        if (k > 0) std::memset(buf_ + used(), c, k);
        stored_ += k;
        length_ += n;
    }
    void finish(std::size_t size) {
        if (size > 0) buf_[stored_] = '\0';
    }
    std::size_t length() const { return length_; }

private:
    std::size_t used() const { return stored_; }
    char* buf_;
    std::size_t room_;
    std::size_t stored_ = 0;
    std::size_t length_ = 0;
};

// Widths beyond this are vsnprintf's (and its limits on the total).
constexpr int widest = 4096;

}  // namespace

int format_text(char* buf, std::size_t size, const char* format, std::va_list args) {
    std::va_list from_start;
    // Once va_arg has been used on args it cannot be rewound, so the fallback needs its own copy.
    va_copy(from_start, args);
    Sink out(buf, size);
    const char* p = format;
    bool done_here = true;
    while (*p != '\0') {
        if (*p != '%') {
            const std::size_t n = std::strcspn(p, "%");
            out.put(p, n);
            p += n;
            continue;
        }
        ++p;
        if (*p == '%') {
            out.put("%", 1);
            ++p;
            continue;
        }
        bool left = false, zeros = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zeros = true;
            else break;
        }
        // The loop stops once the width passes 4096, so it reaches at most 40969 and the int
        // cannot overflow.
        int width = 0;
        while (*p >= '0' && *p <= '9' && width <= widest) width = width * 10 + (*p++ - '0');
        const bool is_long = *p == 'l';
        if (is_long) ++p;
        const char conversion = *p;
        // A format ending in a lone '%' leaves p on its NUL, so the walk does not run past the
        // end.
        if (conversion != '\0') ++p;
        if (width > widest) {
            done_here = false;
            break;
        }

        // The largest 64-bit value has 20 digits; the sign is put separately.
        char digits[24];
        const char* text = digits;
        std::size_t length = 0;
        bool negative = false;
        bool numeric = true;
        if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
            unsigned long magnitude;
            if (conversion == 'u') {
                magnitude = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            } else {
                const long v = is_long ? va_arg(args, long) : va_arg(args, int);
                negative = v < 0;
                // Negated as unsigned, because the lowest long has no positive counterpart.
                magnitude = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            }
            char* end = digits + sizeof digits;
            char* at = end;
            // Digits come out lowest first, so they are written backwards from the end; the loop
            // runs once even for 0, giving "0".
            do {
                *--at = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            text = at;
            length = static_cast<std::size_t>(end - at);
        } else if ((conversion == 'c' || conversion == 's') && !is_long && !zeros) {
            numeric = false;
            if (conversion == 'c') {
                digits[0] = static_cast<char>(va_arg(args, int));
                length = 1;
            } else {
                text = va_arg(args, const char*);
                // strlen() cannot take a null pointer, so the C library decides what a null string
                // prints.
                if (text == nullptr) {
                    done_here = false;
                    break;
                }
                length = std::strlen(text);
            }
        } else {
            done_here = false;
            break;
        }

        const std::size_t shown = length + (negative ? 1 : 0);
        // Compared before subtracting, as the unsigned difference would wrap for a text longer
        // than its width.
        const std::size_t fill = static_cast<std::size_t>(width) > shown ? width - shown : 0;
        // Spaces go before the sign and zeros after it: -42 with "%5d" gives "  -42" and with
        // "%05d" gives "-0042". The - flag wins over 0, so "%-05d" gives "-42  ".
        if (fill > 0 && !left && !(numeric && zeros)) out.pad(' ', fill);
        if (negative) out.put("-", 1);
        if (fill > 0 && !left && numeric && zeros) out.pad('0', fill);
        out.put(text, length);
        if (fill > 0 && left) out.pad(' ', fill);
    }
    if (!done_here) {
        const int n = std::vsnprintf(buf, size, format, from_start);
        va_end(from_start);
        return n;
    }
    va_end(from_start);
    out.finish(size);
    return static_cast<int>(out.length());
}

}  // namespace dk
