// backup_helper <data folder> <archive>: backs the data folder up into the
// archive, and at every progress report writes "step <percent>" and waits
// for a line on standard input before it goes on, so that a test can kill it
// at a known point. Ends with "done", or "error: <message>".
#include <exception>
#include <iostream>
#include <string>

#include "app/transfer/backup_archive.h"
#include "tests/tools/active_components.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: backup_helper <data folder> <archive>" << std::endl;
        return 2;
    }
    testing_support::TActiveComponents components;
    try {
        marketly::BackUpDatabase(components.Engine(), argv[1], argv[2], true, [](int percent) {
            std::cout << "step " << percent << std::endl;
            std::string line;
            std::getline(std::cin, line);
        });
    } catch (const std::exception& error) {
        std::cout << "error: " << error.what() << std::endl;
        return 1;
    }
    std::cout << "done" << std::endl;
    return 0;
}
