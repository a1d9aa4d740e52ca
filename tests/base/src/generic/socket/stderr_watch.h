#pragma once
// Routes the process's standard error through a pipe while it lives, so that a test can wait
// for a text that another thread writes there. Every byte still reaches the former standard
// error (a sanitizer report among them).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/src/generic/thread/wait_for.h"

class TStderrWatch {
public:
    TStderrWatch()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::cerr.flush();
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        readEnd_ = ends[0];
        reader_ = std::thread([this] { Pump(); });
    }

    ~TStderrWatch()
    {
        std::cerr.flush();
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        stop_ = true;
        reader_.join();
        close(readEnd_);
        close(saved_);
    }

    TStderrWatch(const TStderrWatch&) = delete;
    TStderrWatch& operator=(const TStderrWatch&) = delete;

    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    bool WaitForText(const std::string& part, uint32_t milliseconds = kTestPatienceMs) const
    {
        return WaitFor([&] { return Text().find(part) != std::string::npos; }, milliseconds);
    }

private:
    // Reads until told to stop and the pipe is empty.
    void Pump()
    {
        for (;;) {
            pollfd fd{readEnd_, POLLIN, 0};
            const bool stopping = stop_;
            if (poll(&fd, 1, stopping ? 0 : 10) <= 0) {
                if (stopping)
                    return;
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(readEnd_, chunk, sizeof chunk);
            if (got <= 0)
                return;
            [[maybe_unused]] const ssize_t passed = write(saved_, chunk, static_cast<size_t>(got));
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(chunk, static_cast<size_t>(got));
        }
    }

    int saved_ = -1;
    int readEnd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string text_;
};
