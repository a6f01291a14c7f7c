// Quaderno, the demo application of the development store.
#include "demo_game.hpp"

int main() {
    const char* const lines[] = {"Quaderno 1.0.0", "An empty page, ready for notes.",
                                 "Close it from the launcher, or press Ctrl+C.", nullptr};
    return vestrilo::demo::run(lines);
}
