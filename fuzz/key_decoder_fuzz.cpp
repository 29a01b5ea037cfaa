// The keyboard decoder on any bytes, with the input's own bytes choosing
// where time passes (so the Escape timeout is hit at arbitrary points).
#include <cstddef>
#include <cstdint>

#include "kit/screen/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dk::screen::KeyDecoder decoder;
    std::uint16_t key;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            decoder.elapsed(data[++i]);
        } else {
            decoder.feed(data[i]);
        }
        while (decoder.next(key)) {
        }
    }
    decoder.elapsed(1000);
    while (decoder.next(key)) {
    }
    if (decoder.pending()) __builtin_trap();  // the timeout must settle everything
    return 0;
}
