/*
 * Spawns a program on three pipes and gathers its text from the calling thread. The read ends do
 * not block, so Output and Errors grow only when Drain runs, directly or through Wait. A child
 * that reads until end of input needs CloseInput before Wait. Once Wait has reaped the child,
 * later calls answer the stored code.
 */
#pragma once
// A program of the field run as a test peer: its stdin and stdout are pipes, its stderr
// collected apart; it is killed (by its own pid) when the test lets go of it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the original ends out of the child, while the dup2 copies at 0, 1
        // and 2 lose the flag. A child that inherited the write end of its own stdin would never
        // see end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
        ::fcntl(output, F_SETFL, O_NONBLOCK);
        ::fcntl(errors, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        CloseInput();
        // A reaped pid can be given to another process, so the kill is sent only while the child
        // is uncollected.
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {output, errors})
            if (fd >= 0)
                ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid > 0; }
    // Blocks while the pipe is full, so the child must keep reading; a short write resumes at
    // done.
    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input, bytes.data() + done, bytes.size() - done);
            if (n <= 0 && errno != EINTR)
                return false;
            if (n > 0)
                done += size_t(n);
        }
        return true;
    }
    void CloseInput() {
        if (input >= 0)
            ::close(input);
        input = -1;
    }
    // Collects what the child wrote so far into Output() and Errors().
    void Drain() {
        char buffer[65536];
        for (auto [fd, text] : {std::pair{output, &out}, std::pair{errors, &err}}) {
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                text->append(buffer, size_t(n));
        }
    }
    // Waits up to timeout for the child to end; answers its exit status, -1 if still running.
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited) {
            // A child stalled on a full pipe would never exit, so each pass empties both.
            Drain();
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                // A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            ::poll(nullptr, 0, 5);
        }
        // Takes what the child wrote between the last pass and its end.
        Drain();
        return code;
    }
    const std::string& Output() const { return out; }
    const std::string& Errors() const { return err; }

private:
    pid_t pid = -1;
    int input = -1, output = -1, errors = -1;
    bool exited = false;
    int code = -1;
    std::string out, err;
};
