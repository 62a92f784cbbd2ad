#pragma once
// What every test of the real window needs beside its own steps: a file's
// text as it stands, and a wait on a condition instead of a fixed sleep.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "test_support.h"

inline std::string read_text(const std::string &path) {
    std::string text;
    (void)read_entire_file(path, &text);
    return text;
}

// True as soon as done() holds; false when it still does not after the seconds.
inline bool wait_for(const std::function<bool()> &done, s64 seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
