// A second process for the file-layer tests. It reads one command per line
// from standard input and answers each with one line on standard output:
// "ok" or "err <Windows error number>".
//
//   open <path> shared|exclusive|readonly   open the file (one at a time)
//   lock <start> <length>                   lock a byte range
//   unlock <start> <length>
//   touch <path>                            open and close another descriptor of the file
//   close                                   close the file
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/file/os_file.h"
#include "platform/system/os_error.h"

int main() {
    platform::FileHandle handle = platform::kInvalidFileHandle;
    std::string line;
    const auto answer = [](bool ok) {
        if (ok) {
            std::cout << "ok" << std::endl;
        } else {
            std::cout << "err " << platform::GetLastOSError() << std::endl;
        }
    };
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open") {
            std::string path, mode;
            in >> path >> mode;
            handle = platform::OpenFileOS(path, mode == "readonly", mode == "exclusive", false, false);
            answer(handle != platform::kInvalidFileHandle);
        } else if (command == "lock" || command == "unlock") {
            int64_t start = 0, length = 0;
            in >> start >> length;
            answer(command == "lock" ? platform::LockFileRange(handle, start, length)
                                     : platform::UnlockFileRange(handle, start, length));
        } else if (command == "touch") {
            std::string path;
            in >> path;
            const int fd = open(path.c_str(), O_RDWR);
            answer(fd >= 0 && close(fd) == 0);
        } else if (command == "close") {
            answer(platform::CloseFileOS(handle));
            handle = platform::kInvalidFileHandle;
        } else {
            std::cout << "err unknown command" << std::endl;
        }
    }
    return 0;
}
