// Tavlen: builds the BBS's file list for one caller and sends it to him.
//
//   tavlen [CONFIG]               the door, for the caller the BBS handed over
//   tavlen --attach N [CONFIG]    the sysop's console on node N's running door
//   tavlen --who [CONFIG]         what every running node's caller is doing
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/main_menu.h"
#include "door/startup.h"

namespace {

// A node number: 1 to 65535, digits only.
int node_argument(const char* text) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return 0;
    int n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
    }
    return n <= 65535 ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 && argv[1] ? argv[1] : "";
    if (first == "--attach") {
        const int node = node_argument(argc > 2 ? argv[2] : nullptr);
        if (node == 0 || argc > 4) {
            std::fprintf(stderr, "usage: tavlen --attach NODE [CONFIG]\n");
            return 2;
        }
        return tavlen::attach_to_node(node, argc > 3 ? argv[3] : nullptr);
    }
    if (first == "--who") {
        if (argc > 3) {
            std::fprintf(stderr, "usage: tavlen --who [CONFIG]\n");
            return 2;
        }
        return tavlen::list_running_nodes(argc > 2 ? argv[2] : nullptr);
    }
    tavlen::start_door(argc, argv);
    tavlen::main_menu();
}
