#pragma once
// A string that owns its storage and keeps a zero byte behind its text, for
// interfaces that want zero-terminated text. Lengths are bytes; UTF-8 is
// neither checked nor cut.
#include "Base/Allocator.h"

struct String_Buffer {
    std::string_view str;  // when storage exists, str.data()[str.size()] is 0
    s64 allocated = 0;     // bytes of storage owned (0: none)
    // Owns the storage. Left unset, the current allocator at the first
    // allocation is taken and kept, so later growth and the free go back to
    // the allocator the storage came from.
    Allocator allocator;
};

// Makes the storage at least size bytes, exactly size when it grows. The text
// is kept only when keep is set; otherwise it becomes empty.
void string_buffer_reserve(String_Buffer *buffer, s64 size, bool keep);
// Replaces the text by the first limit bytes of text (all of it when limit is
// negative or beyond its length). The text may lie inside the buffer.
void string_buffer_copy(String_Buffer *buffer, std::string_view text, s64 limit = -1);
void string_buffer_free(String_Buffer *buffer);
