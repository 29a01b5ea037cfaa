#include "kit/kit_state.h"

#include "kit/kit.h"

namespace dk {

ControlRecord control;
KitState kit;

void reset_kit_for_tests() {
    kit = KitState{};
    detail::quiet_key_checks = 0;
}

bool queue_key(std::uint8_t key) {
    std::size_t size = control.key_queue_size ? control.key_queue_size : 256;
    if (kit.key_queue.size() != size) {
        kit.key_queue.assign(size, 0);
        kit.key_head = kit.key_tail = 0;
    }
    std::size_t next = kit.key_head + 1;
    if (next >= size) next = 0;
    if (next == kit.key_tail) return false;  // full: one slot always stays free
    kit.key_queue[kit.key_head] = key;
    kit.key_head = next;
    detail::quiet_key_checks = 0;
    return true;
}

void note_display_request(std::uint8_t key) {
    switch (key) {
    case 'P': case 'p':
        kit.display_request = DisplayRequest::pause;
        break;
    case 'S': case 's': case 0x03: case 0x0B: case 0x18:
        kit.display_request = DisplayRequest::stop;
        break;
    default:
        break;
    }
}

}  // namespace dk
