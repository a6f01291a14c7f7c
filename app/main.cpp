// The program entry of `vestrilo-launcher`: the process arguments go to the start-up, which
// runs the window until the last one closes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vestrilo/app/startup.hpp>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    const int status = vestrilo::app::run(std::move(arguments));
    // Background tasks are never joined and may still be working: end here, without running
    // static destructors under their feet. Every change they made is already on disk.
    std::fflush(nullptr);
    std::_Exit(status);
}
