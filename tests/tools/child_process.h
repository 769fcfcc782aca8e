// Runs a helper program of the test suite as a second process and talks to
// it over pipes: one command line in, one answer line out. The tests wait
// for answers, never for time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class TChildProcess {
public:
    // The program is started with the arguments after its name.
    explicit TChildProcess(const std::string& program, const std::vector<std::string>& arguments = {}) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            close(toChild[0]);
            close(toChild[1]);
            close(fromChild[0]);
            close(fromChild[1]);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
    }
    ~TChildProcess() {
        if (in_ != nullptr) fclose(in_);
        if (out_ != nullptr) fclose(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Sends one command and returns the answer line without its newline.
    std::string Ask(const std::string& command) {
        Send(command);
        return Receive();
    }

    // Sends a command whose answer the caller reads later, doing other work
    // while the helper runs it.
    void Send(const std::string& command) {
        std::fprintf(in_, "%s\n", command.c_str());
        std::fflush(in_);
    }

    // The next answer line without its newline.
    std::string Receive() {
        // An answer line may be longer than one read.
        std::string answer;
        char part[256];
        while (answer.empty() || answer.back() != '\n') {
            if (std::fgets(part, sizeof part, out_) == nullptr) break;
            answer += part;
        }
        if (answer.empty()) return "<no answer>";
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        return answer;
    }

    // Kills the process and waits until it is gone; nothing once it is gone
    // (a pid of -1 would signal every process there is).
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

}  // namespace testing_support
