#pragma once
// The plain value types every layer shares.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;
using f32 = float;
using f64 = double;

// 128-bit values travel as two 64-bit halves, low half first.
struct S128 {
    u64 low = 0;
    s64 high = 0;
};
struct U128 {
    u64 low = 0;
    u64 high = 0;
};

inline __int128 s128_value(S128 v) { return (__int128)(((unsigned __int128)(u64)v.high << 64) | v.low); }
inline S128 s128_from(__int128 v) { return S128{(u64)v, (s64)(v >> 64)}; }

// Dynamic arrays and hash tables are the standard library's.
template <class T> using Array = std::vector<T>;
template <class K, class V> using Table = std::unordered_map<K, V>;

// Called by assert_and_break; the debug helpers install the real handler.
using Assert_Failed_Proc = void (*)(const char *expression, const char *file, int line);
extern Assert_Failed_Proc assert_failed_proc;
[[noreturn]] void assert_failed(const char *expression, const char *file, int line);

// A broken precondition is a programming error: it ends in the crash handler.
#define assert_and_break(cond) ((cond) ? (void)0 : assert_failed(#cond, __FILE__, __LINE__))
