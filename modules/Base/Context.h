#pragma once
// The run-time context every procedure runs with. The program has one
// thread, so the context is one process-wide record.
#include "Base/Allocator.h"
#include "Base/Temporary_Storage.h"

enum class Kiv_Log_Level : u8 { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

using Logger_Proc = void (*)(std::string_view message, Kiv_Log_Level level, void *logger_data);

struct Context {
    Allocator allocator;
    Logger_Proc logger = nullptr;
    void *logger_data = nullptr;
    Temporary_Storage *temporary_storage = nullptr;
    u64 random_state[2] = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull};
    bool log_verbose = false;  // DEBUG messages reach the logger only when set
};

extern Context context;

// Scoped change of the current allocator or logger, restored on exit.
struct Push_Allocator {
    Allocator saved;
    explicit Push_Allocator(Allocator a) : saved(context.allocator) { context.allocator = a; }
    ~Push_Allocator() { context.allocator = saved; }
    Push_Allocator(const Push_Allocator &) = delete;
    Push_Allocator &operator=(const Push_Allocator &) = delete;
};

struct Push_Logger {
    Logger_Proc saved_proc;
    void *saved_data;
    Push_Logger(Logger_Proc proc, void *data) : saved_proc(context.logger), saved_data(context.logger_data) {
        context.logger = proc;
        context.logger_data = data;
    }
    ~Push_Logger() {
        context.logger = saved_proc;
        context.logger_data = saved_data;
    }
    Push_Logger(const Push_Logger &) = delete;
    Push_Logger &operator=(const Push_Logger &) = delete;
};

// The run-time random generator (xoroshiro128+ over context.random_state).
u64 random_get();
// Uniform in [0, 1).
f64 random_get_zero_to_one();
void random_seed(u64 a, u64 b);
