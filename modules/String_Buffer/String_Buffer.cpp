/*
 * Keeps a text in one owned block with a zero behind it. Copying reserves one byte more than the
 * text, and growth always moves to a new block, so pointers into the old one become invalid.
 */
#include "String_Buffer/String_Buffer.h"

#include <cstring>

#include "Base/Context.h"

static Allocator bound_allocator(String_Buffer *buffer) {
    buffer->allocator = resolve_allocator(buffer->allocator);
    return buffer->allocator;
}

void string_buffer_reserve(String_Buffer *buffer, s64 size, bool keep) {
    assert_and_break(size >= 0);
    if (buffer->allocated >= size) return;

    Allocator allocator = bound_allocator(buffer);
    char *old = const_cast<char *>(buffer->str.data());
    s64 old_allocated = buffer->allocated;
    std::string_view old_text = buffer->str;

    char *data = (char *)allocate(size, allocator);
    s64 count = 0;
    if (keep && !old_text.empty()) {
        memcpy(data, old_text.data(), old_text.size());
        count = (s64)old_text.size();
    }
    // Released only after the copy, which reads from it.
    if (old_allocated > 0) release(old, allocator);
    data[count] = 0;
    buffer->str = std::string_view(data, (size_t)count);
    buffer->allocated = size;
}

// "hello" with limit 3 gives n = 3, needs 4 bytes and puts the zero at data[3].
void string_buffer_copy(String_Buffer *buffer, std::string_view text, s64 limit) {
    s64 n = (s64)text.size();
    if (limit >= 0 && limit < n) n = limit;
    // A text inside the buffer is shorter than the storage, so no reserve
    // frees it before it is read.
    if (buffer->allocated < n + 1) string_buffer_reserve(buffer, n + 1, false);
    char *data = const_cast<char *>(buffer->str.data());
    // memmove, because the text may overlap its destination.
    if (n > 0) memmove(data, text.data(), (size_t)n);
    data[n] = 0;
    buffer->str = std::string_view(data, (size_t)n);
}

// The allocator stays bound, so the buffer can be filled again.
void string_buffer_free(String_Buffer *buffer) {
    if (buffer->allocated > 0) release(const_cast<char *>(buffer->str.data()), bound_allocator(buffer));
    buffer->str = {};
    buffer->allocated = 0;
}
