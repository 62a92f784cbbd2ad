/*
 * Holds the one process-wide context, the end of a failed assertion, and the random generator that
 * advances the state in that context.
 */
#include "Base/Context.h"

#include <cstdio>
#include <cstdlib>

#include "Base/Log.h"

Context context = {Allocator{}, &default_logger, nullptr, nullptr, {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull},
                   false};

Assert_Failed_Proc assert_failed_proc = nullptr;

void assert_failed(const char *expression, const char *file, int line) {
    // The hook runs first. If it returns, the program still prints the message and aborts.
    if (assert_failed_proc) assert_failed_proc(expression, file, line);
    fprintf(stderr, "Assertion failed: %s at %s:%d\n", expression, file, line);
    abort();
}

static inline u64 rotl(u64 x, int k) { return (x << k) | (x >> (64 - k)); }

u64 random_get() {
    u64 s0 = context.random_state[0];
    u64 s1 = context.random_state[1];
    u64 result = s0 + s1;
    s1 ^= s0;
    context.random_state[0] = rotl(s0, 24) ^ s1 ^ (s1 << 16);
    context.random_state[1] = rotl(s1, 37);
    return result;
}

// Keeps the top 53 bits and scales by 2^-53, so the largest result stays just below 1.
f64 random_get_zero_to_one() { return (f64)(random_get() >> 11) * (1.0 / 9007199254740992.0); }

void random_seed(u64 a, u64 b) {
    context.random_state[0] = a;
    context.random_state[1] = b;
}
