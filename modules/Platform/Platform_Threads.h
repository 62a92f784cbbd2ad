#pragma once
// Work shared out over a few threads.
#include <cstddef>
#include <functional>

// Runs work(from, to) over [0, n) cut into `parts` shares of about one size,
// each but the first on a thread of its own, and returns once all are done.
// A share whose thread cannot be had runs on this thread.
void run_in_shares(size_t n, size_t parts, const std::function<void(size_t from, size_t to)> &work);
// The threads a share of work is worth on this machine: one a core, at most `most`.
size_t share_threads(size_t most);
