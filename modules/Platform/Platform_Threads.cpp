#include "Platform/Platform_Threads.h"

#include <algorithm>
#include <thread>

#include "Base/Types.h"
#include "Platform/Platform_File.h"

size_t share_threads(size_t most) {
    return std::clamp<size_t>((size_t)get_processor_count(), 1, std::max<size_t>(most, 1));
}

void run_in_shares(size_t n, size_t parts, const std::function<void(size_t from, size_t to)> &work) {
    if (parts < 1) parts = 1;
    Array<std::thread> helpers;
    for (size_t k = 1; k < parts; k++) {
        try {
            helpers.emplace_back(work, n * k / parts, n * (k + 1) / parts);
        } catch (...) {
            work(n * k / parts, n * (k + 1) / parts);
        }
    }
    work(0, n / parts);
    for (std::thread &t : helpers) t.join();
}
