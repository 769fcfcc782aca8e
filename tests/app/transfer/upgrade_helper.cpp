// upgrade_helper <app folder> <data folder> <new folder>: runs the start-up
// upgrade, and at every step writes "step" ("step copied" once the copies
// are committed) and waits for a line on standard input before it goes on,
// so that a test can kill it at a known point. Ends with "done", or
// "error: <message>".
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/transfer/startup_upgrade.h"
#include "tests/tools/active_components.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: upgrade_helper <app folder> <data folder> <new folder>" << std::endl;
        return 2;
    }
    testing_support::TActiveComponents components;
    marketly::TUpgradeEvents events;
    const std::string mark = std::string(argv[3]) + marketly::kUpgradeCopiedMark;
    events.Step = [&mark] {
        std::cout << (std::filesystem::exists(mark) ? "step copied" : "step") << std::endl;
        std::string line;
        std::getline(std::cin, line);
    };
    try {
        marketly::RunStartupUpgrade(components.Engine(), argv[1], argv[2], argv[3], events);
    } catch (const std::exception& error) {
        std::cout << "error: " << error.what() << std::endl;
        return 1;
    }
    std::cout << "done" << std::endl;
    return 0;
}
