#include "Utf8/Utf8.h"

#include <cstring>

#include "Base/Temporary_Storage.h"

s64 utf8_encode(u32 code_point, char out[4]) {
    if (code_point > 0x10FFFF) code_point = 0xFFFD;
    if (code_point < 0x80) {
        out[0] = (char)code_point;
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = (char)(0xC0 | (code_point >> 6));
        out[1] = (char)(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = (char)(0xE0 | (code_point >> 12));
        out[1] = (char)(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = (char)(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (code_point >> 18));
    out[1] = (char)(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = (char)(0x80 | (code_point & 0x3F));
    return 4;
}

std::string_view unicode_to_utf8(u32 code_point) { return unicode_to_utf8(code_point, temporary_allocator()); }

std::string_view unicode_to_utf8(u32 code_point, Allocator allocator) {
    char bytes[4];
    s64 count = utf8_encode(code_point, bytes);
    char *data = (char *)allocate(count, allocator);
    memcpy(data, bytes, (size_t)count);
    return std::string_view(data, (size_t)count);
}

static s64 length_from_lead_byte(u8 lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 0;  // a continuation byte begins no character
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

std::string_view utf8_get_first_character_noalloc(std::string_view text) {
    if (text.empty()) return {};
    s64 count = length_from_lead_byte((u8)text[0]);
    if (count == 1) return text.substr(0, 1);
    if (count == 0 || count > (s64)text.size()) return text.substr(0, 1);
    for (s64 i = 1; i < count; i++) {
        if (((u8)text[i] & 0xC0) != 0x80) return text.substr(0, 1);
    }
    // Only the shortest form of a value up to U+10FFFF is a character: an
    // overlong "/" or ".." must not turn into a real one when a name is
    // mapped and encoded again.
    std::string_view character = text.substr(0, (size_t)count);
    char canonical[4];
    s64 canonical_count = utf8_encode(utf8_to_unicode(character), canonical);
    if (canonical_count != count || memcmp(canonical, character.data(), (size_t)count) != 0) return text.substr(0, 1);
    return character;
}

bool utf8_is_valid(std::string_view text) {
    while (!text.empty()) {
        // Plain ASCII, the common case, needs no decoding.
        if ((u8)text[0] < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        std::string_view c = utf8_get_first_character_noalloc(text);
        if (c.size() == 1) return false;  // a byte that begins no character
        text.remove_prefix(c.size());
    }
    return true;
}

u32 utf8_to_unicode(std::string_view character) {
    const u8 *b = (const u8 *)character.data();
    switch (character.size()) {
        case 0: return 0;
        case 1: return b[0];
        case 2: return ((u32)(b[0] & 0x1F) << 6) | (u32)(b[1] & 0x3F);
        case 3: return ((u32)(b[0] & 0x0F) << 12) | ((u32)(b[1] & 0x3F) << 6) | (u32)(b[2] & 0x3F);
        default:
            return ((u32)(b[0] & 0x07) << 18) | ((u32)(b[1] & 0x3F) << 12) | ((u32)(b[2] & 0x3F) << 6) |
                   (u32)(b[3] & 0x3F);
    }
}
