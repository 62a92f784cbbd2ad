#include "Utf8/Unicode_Case_Unique.h"

#include <cstring>

#include "Base/Temporary_Storage.h"
#include "Utf8/Utf8.h"

Table<u32, u32> unicode_to_lower_table;
Table<u32, u32> unicode_to_upper_table;

void init_case_mappings_unique() {
    if (!unicode_to_lower_table.empty()) return;
    unicode_to_lower_table.reserve(UNICODE_CASE_PAIR_COUNT);
    unicode_to_upper_table.reserve(UNICODE_CASE_PAIR_COUNT);
    for (const Unicode_Case_Pair &pair : UNICODE_CASE_PAIRS) {
        unicode_to_lower_table.emplace(pair.upper, pair.lower);
        unicode_to_upper_table.emplace(pair.lower, pair.upper);
    }
}

static u32 lookup(const Table<u32, u32> &table, u32 code_point) {
    if (unicode_to_lower_table.empty()) init_case_mappings_unique();
    auto found = table.find(code_point);
    return found == table.end() ? code_point : found->second;
}

u32 unicode_to_lower_unique(u32 code_point) { return lookup(unicode_to_lower_table, code_point); }
u32 unicode_to_upper_unique(u32 code_point) { return lookup(unicode_to_upper_table, code_point); }

// A one-byte character of 0x80 or above is a byte that begins no character.
static bool is_stray_byte(std::string_view character) { return character.size() == 1 && (u8)character[0] >= 0x80; }

// Output grows in temporary storage; it starts at the input's size, which is
// enough unless letters map to longer forms.
struct Case_Builder {
    char *data = nullptr;
    s64 count = 0;
    s64 capacity = 0;
};

static void builder_append(Case_Builder *b, const char *bytes, s64 count) {
    if (b->count + count > b->capacity) {
        s64 capacity = b->capacity * 2;
        if (capacity < b->count + count) capacity = b->count + count;
        char *data = (char *)talloc(capacity);
        if (b->count) memcpy(data, b->data, (size_t)b->count);
        b->data = data;
        b->capacity = capacity;
    }
    memcpy(b->data + b->count, bytes, (size_t)count);
    b->count += count;
}

static Case_Builder map_text(std::string_view text, u32 (*map)(u32)) {
    Case_Builder b;
    b.capacity = (s64)text.size();
    b.data = (char *)talloc(b.capacity);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string_view character = utf8_get_first_character_noalloc(rest);
        if (is_stray_byte(character)) {
            builder_append(&b, character.data(), 1);
        } else {
            char bytes[4];
            s64 count = utf8_encode(map(utf8_to_unicode(character)), bytes);
            builder_append(&b, bytes, count);
        }
        rest.remove_prefix(character.size());
    }
    return b;
}

static std::string_view map_text_temporary(std::string_view text, u32 (*map)(u32)) {
    if (text.empty()) return {};
    // The builder already lives in temporary storage: no second copy.
    Case_Builder b = map_text(text, map);
    return std::string_view(b.data, (size_t)b.count);
}

static std::string_view map_text_allocated(std::string_view text, u32 (*map)(u32), Allocator allocator) {
    if (text.empty()) return {};
    Case_Builder b = map_text(text, map);
    return copy_string(std::string_view(b.data, (size_t)b.count), allocator);
}

std::string_view utf8_to_lower_unique(std::string_view text) {
    return map_text_temporary(text, unicode_to_lower_unique);
}
std::string_view utf8_to_lower_unique(std::string_view text, Allocator allocator) {
    return map_text_allocated(text, unicode_to_lower_unique, allocator);
}
std::string_view utf8_to_upper_unique(std::string_view text) {
    return map_text_temporary(text, unicode_to_upper_unique);
}
std::string_view utf8_to_upper_unique(std::string_view text, Allocator allocator) {
    return map_text_allocated(text, unicode_to_upper_unique, allocator);
}

bool utf8_begins_with_nocase_unique(std::string_view text, std::string_view prefix) {
    while (!prefix.empty()) {
        if (text.empty()) return false;
        std::string_view p = utf8_get_first_character_noalloc(prefix);
        std::string_view t = utf8_get_first_character_noalloc(text);
        if (is_stray_byte(p) || is_stray_byte(t)) {
            if (p != t) return false;
        } else if (unicode_to_lower_unique(utf8_to_unicode(p)) != unicode_to_lower_unique(utf8_to_unicode(t))) {
            return false;
        }
        prefix.remove_prefix(p.size());
        text.remove_prefix(t.size());
    }
    return true;
}
