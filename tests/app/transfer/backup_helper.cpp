// backup_helper <data folder> <archive>: backs the data folder up into the
// archive, and at every progress report writes "step <percent>" and waits
// for a line on standard input before it goes on, so that a test can kill it
// at a known point. Ends with "done", or "error: <message>".
//
// backup_helper --command <app folder> <data folder> <settings file> <archive>:
// the same through the File menu's back-up command, the save dialog answered
// with the archive and the window's connection a stand-in.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "app/transfer/backup_archive.h"
#include "app/transfer/transfer_commands.h"
#include "tests/tools/active_components.h"

namespace {

void Step(int percent) {
    std::cout << "step " << percent << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

class TAnswers : public marketly::TTransferQuestions {
public:
    explicit TAnswers(std::string archive) : archive_(std::move(archive)) {}
    bool Confirm(const std::string&) override { return true; }
    std::string SaveFileName(const std::string&, const std::string&, const std::string&,
                             const std::string&) override {
        return archive_;
    }
    std::string OpenFileName(const std::string&, const std::string&, const std::string&) override {
        return archive_;
    }
    void ShowError(const std::string& text) override { error = text; }
    std::string error;

private:
    std::string archive_;
};

class TNoConnection : public marketly::TDataConnection {
public:
    void Disconnect() override {}
    void Connect(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const bool command = argc == 6 && std::strcmp(argv[1], "--command") == 0;
    if (argc != 3 && !command) {
        std::cerr << "usage: backup_helper <data folder> <archive>\n"
                     "       backup_helper --command <app folder> <data folder> <settings file> <archive>"
                  << std::endl;
        return 2;
    }
    testing_support::TActiveComponents components;
    if (command) {
        TAnswers answers(argv[5]);
        TNoConnection connection;
        if (!marketly::BackUpDatabaseCommand(components.Engine(), {argv[2], argv[3], argv[4]}, answers,
                                             connection, Step)) {
            std::cout << "error: " << answers.error << std::endl;
            return 1;
        }
        std::cout << "done" << std::endl;
        return 0;
    }
    try {
        marketly::BackUpDatabase(components.Engine(), argv[1], argv[2], true, Step);
    } catch (const std::exception& error) {
        std::cout << "error: " << error.what() << std::endl;
        return 1;
    }
    std::cout << "done" << std::endl;
    return 0;
}
