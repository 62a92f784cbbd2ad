#pragma once
// A string with N bytes of inline storage, for text-input fields that edit a
// buffer of fixed size. The text holds at most N - 1 bytes and a zero byte
// follows it. Never allocates.
#include <cstring>

#include "Base/Types.h"

template <s64 N> struct String_Fixed {
    static_assert(N >= 1);
    s64 count = 0;
    char data[N] = {};
};

// A text longer than N - 1 bytes is the caller's error.
template <s64 N> void copy_string_noalloc(String_Fixed<N> *fixed, std::string_view text) {
    assert_and_break((s64)text.size() <= N - 1);
    if (!text.empty()) memmove(fixed->data, text.data(), text.size());
    fixed->count = (s64)text.size();
    fixed->data[fixed->count] = 0;
}
