// The caller's line layers on any bytes: the first byte picks the layers
// (telnet, UTF-8, ANSI, AVATAR), the bytes then go in as reads of sizes
// the input itself chooses, and back out through the encoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/serial/line_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    dk::serial::LineCodec codec;
    codec.configure({(pick & 1) != 0, (pick & 2) != 0, (pick & 4) != 0, (pick & 8) != 0});
    if (pick & 16) codec.telnet().offer();
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    std::size_t at = 0, read = 1 + (pick >> 5);
    std::size_t keys = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min(read, bytes.size() - at);
        keys += codec.decode(bytes.data() + at, n);
        at += n;
        read = 1 + bytes[at - 1] % 97;
    }
    // Nothing grows on the way in: a key per byte at most, an answer of
    // three bytes per three-byte request, and our six offers.
    if (keys > bytes.size()) __builtin_trap();
    if (codec.telnet().replies().size() > bytes.size() + 18) __builtin_trap();
    std::string out;
    codec.encode(data + 1, size - 1, out);
    if (out.size() > 8 * (size - 1)) __builtin_trap();
    return 0;
}
