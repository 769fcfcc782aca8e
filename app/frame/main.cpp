// Marketly: plans grocery shopping trips.
#include <exception>
#include <iostream>

#include "app/frame/program.h"

int main(int argc, char** argv) {
    try {
        return marketly::RunMarketly(argc, argv);
    } catch (const std::exception& error) {
        // Only what fails before the first window can tell the user: the
        // settings file that cannot be read, the engine that cannot start.
        std::cerr << "marketly: " << error.what() << std::endl;
        return 1;
    }
}
