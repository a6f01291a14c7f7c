// Lanterna, a demo game of the development store.
#include "demo_game.hpp"

int main() {
    vestrilo::demo::journal("VESTRILO_PROGRESS", R"({"achievement":"FIRST_LIGHT"})");
    const char* const lines[] = {"Lanterna 1.0.0", "   (  )", "    ||   a small light in the dark",
                                 "Close the game from the launcher, or press Ctrl+C.", nullptr};
    return vestrilo::demo::run(lines);
}
