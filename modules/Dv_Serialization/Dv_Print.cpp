/*
 * Appends the leaf values of the struct printer to a caller's string. The templates in the header
 * choose a function by member type and widen the value to 64 bits first, so one body serves every
 * integer or enum size. Nothing here clears the string, so pieces build up in call order.
 */
#include "Dv_Serialization/Dv_Print.h"

#include <charconv>

namespace dv {

void print_unsigned(std::string &out, u64 v) {
    // A u64 needs at most 20 digits. to_chars writes no terminator, so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void print_signed(std::string &out, s64 v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void print_bool_byte(std::string &out, u8 byte) {
    if (byte == 0)
        out.append("false");
    else if (byte == 1)
        out.append("true");
    else {
        out.append("invalid(");
        print_unsigned(out, byte);
        out.push_back(')');
    }
}

// A name holding a quote must not end its string early and read as more
// members.
void print_quoted(std::string &out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '\n')
            out.append("\\n");
        else if (c == '"' || c == '\\') {
            // Backslashes are escaped as well, or a text ending in one would appear to escape the
            // closing quote.
            out.push_back('\\');
            out.push_back(c);
        } else
            out.push_back(c);
    }
    out.push_back('"');
}

void print_f64(std::string &out, f64 v) {
    char buf[400];  // the largest double has 309 digits before the point
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    std::string_view text(buf, (size_t)(r.ptr - buf));
    // Infinities and NaN have no point and skip the trimming. The point also stops the loop, so
    // 100.000000 becomes "100." and then "100", keeping its own zeros.
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0') text.remove_suffix(1);
        if (text.back() == '.') text.remove_suffix(1);
    }
    out.append(text);
}

void print_address(std::string &out, const void *address) {
    if (!address) {
        out.append("null");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    u64 a = (u64)(uintptr_t)address;
    char buf[24];  // 16 digits and 3 separators
    int n = 0, in_group = 0;
    while (a) {
        // Digits come out lowest first and are reversed at the end. The separator waits for a
        // further digit, so 0x12345 gives 1_2345 and a full group gets no leading underscore.
        if (in_group == 4) {
            buf[n++] = '_';
            in_group = 0;
        }
        buf[n++] = digits[a & 15];
        a >>= 4;
        in_group++;
    }
    while (n) out.push_back(buf[--n]);
}

void print_unnamed_enum(std::string &out, bool is_signed, u64 bits) {
    if (bits == 0) {
        out.push_back('0');
        return;
    }
    out.append("(enum out of range: ");
    // The caller's cast sign-extends signed enums, so casting back restores a negative value such
    // as -1.
    if (is_signed)
        print_signed(out, (s64)bits);
    else
        print_unsigned(out, bits);
    out.push_back(')');
}

void print_flags(std::string &out, u64 bits, const std::string_view *names, const u64 *values, size_t count) {
    if (bits == 0) {
        for (size_t i = 0; i < count; ++i)
            if (values[i] == 0) {
                out.append(names[i]);
                return;
            }
        out.push_back('0');
        return;
    }
    u64 covered = 0;
    bool first = true;
    auto separate = [&] {
        if (!first) out.append(" | ");
        first = false;
    };
    for (size_t i = 0; i < count; ++i) {
        u64 v = values[i];
        // Skips zero values, values not wholly set, and those adding no new bit. Table order
        // matters: for bits 3, values 1, 2, 3 print the first two names, but 3, 1, 2 print only
        // the first.
        if (v == 0 || (bits & v) != v || (v & ~covered) == 0) continue;
        separate();
        out.append(names[i]);
        covered |= v;
    }
    // With bits 0x13 and names covering 0x3, the rest prints as 0x10, so no set bit goes
    // unreported.
    u64 rest = bits & ~covered;
    if (rest) {
        separate();
        out.append("0x");
        format_value(out, format_int(rest, 16));
    }
}

}  // namespace dv
