// Orbita, the demo game of the development store with an update and cloud saves: each start
// adds one orbit to its save, "orbita/orbit.sav" in the user's data folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo_game.hpp"

#ifndef ORBITA_VERSION
#error ORBITA_VERSION names the build
#endif

int main() {
    namespace fs = std::filesystem;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_DATA_HOME counts as unset. Without HOME either, the save goes under the current
    // folder.
    const fs::path folder = (data != nullptr && *data != '\0')
                                ? fs::path(data) / "orbita"
                                : fs::path(home != nullptr ? home : ".") / ".local/share/orbita";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    long orbits = 0;
    // On a first start there is no file and `orbits` stays 0, so the count becomes 1. The unnamed
    // stream closes at the end of this statement, before the next one truncates the same file.
    std::ifstream(folder / "orbit.sav") >> orbits;
    ++orbits;
    std::ofstream(folder / "orbit.sav") << orbits << "\n";

    vestrilo::demo::journal("VESTRILO_PROGRESS",
                            R"({"progress":"ORBITS","value":)" + std::to_string(orbits) + "}");
#if ORBITA_MOONS > 1
    vestrilo::demo::journal("VESTRILO_PROGRESS", R"({"achievement":"SECOND_MOON"})");
#endif
    // `lines` holds only pointers into `title` and `count`, so both must be named variables that
    // live until `run` returns. ORBITA_VERSION must be a string literal to join the text before
    // it.
    const std::string title = "Orbita " ORBITA_VERSION;
    const std::string count = "Orbits so far: " + std::to_string(orbits);
    const char* const lines[] = {
        title.c_str(),
        "      .  o  .",
        count.c_str(),
#if ORBITA_MOONS > 1
        "A second moon has joined the first.",
#endif
        "Close the game from the launcher, or press Ctrl+C.",
        nullptr
    };
    return vestrilo::demo::run(lines);
}
