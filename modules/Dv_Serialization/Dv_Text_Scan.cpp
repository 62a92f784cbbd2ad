// Sections: names and lines - numbers and strings - properties - csv items - skipping values.
#include "Dv_Serialization/Dv_Text_Scan.h"

#include <charconv>
#include <cmath>
#include <limits>

// ---- Names and lines ------------------------------------------------------------

const std::string_view property_indents[DV_MAX_TEXT_LEVEL + 1] = {
    "",
    " ",
    "  ",
    "   ",
    "    ",
    "     ",
    "      ",
    "       ",
    "        ",
    "         ",
    "          ",
    "           ",
    "            ",
    "             ",
    "              ",
    "               ",
    "                ",
    "                 ",
    "                  ",
    "                   ",
    "                    ",
};

// Brings any offset into 0..size, since substr throws for a start beyond the end. Offset 12 in a
// 10-byte buffer becomes 10, which the scanners then see as an empty rest.
static s64 clamp_offset(std::string_view buffer, s64 offset) {
    if (offset < 0) return 0;
    if (offset > (s64)buffer.size()) return (s64)buffer.size();
    return offset;
}

// For "  count = 5" at offset 0 this gives indentation 2, name "count", value_on_line true and
// *offset 10, on the '5', ready for a value scanner. A name followed only by spaces, '=' and its
// line end reports the same as a record header.
Dv_Property_Name consume_property_name(std::string_view buffer, s64 *offset) {
    const s64 size = (s64)buffer.size();
    s64 at = clamp_offset(buffer, *offset);
    Dv_Property_Name r;
    while (at < size && buffer[(size_t)at] == ' ') at++;
    // *offset is not written until the end, so it still gives the start; clamping it again keeps a
    // negative offset from inflating the count.
    r.indentation = at - clamp_offset(buffer, *offset);
    s64 name_start = at;
    while (at < size) {
        char c = buffer[(size_t)at];
        if (c == ' ' || c == '=' || c == '\r' || c == '\n') break;
        at++;
    }
    r.name = buffer.substr((size_t)name_start, (size_t)(at - name_start));
    while (at < size) {
        char c = buffer[(size_t)at];
        // The whole run goes, however many spaces and '=' it has. String contents lose nothing
        // here because their count and ':' come first.
        if (c != ' ' && c != '=' && c != '\r') break;
        at++;
    }
    if (at < size && buffer[(size_t)at] == '\n')
        at++;
    else if (at < size)
        r.value_on_line = true;
    *offset = at;
    return r;
}

std::string_view consume_line(std::string_view buffer, s64 *offset) {
    const s64 size = (s64)buffer.size();
    s64 start = clamp_offset(buffer, *offset);
    size_t lf = buffer.find('\n', (size_t)start);
    s64 end = lf == std::string_view::npos ? size : (s64)lf;
    *offset = lf == std::string_view::npos ? size : end + 1;
    // Must follow the write to *offset, which needs end to be the LF's position: "ab\r\n" gives
    // "ab" with *offset 4. The end > start test keeps a CR before the start out of it, and a CR at
    // the buffer's end without an LF stays in the line.
    if (lf != std::string_view::npos && end > start && buffer[(size_t)end - 1] == '\r') end--;
    return buffer.substr((size_t)start, (size_t)(end - start));
}

s64 get_line_indentation(std::string_view line) {
    s64 n = 0;
    while (n < (s64)line.size() && line[(size_t)n] == ' ') n++;
    return n;
}

// ---- Numbers and strings --------------------------------------------------------

namespace dv {

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The sign is handed back separately so the magnitude can use all 64 bits and parse_integer can
// negate in its own unsigned type. "- 12x" gives 12 and negative; without allow_sign it fails, as
// '-' is no digit. The outputs are written only on success.
bool parse_decimal(std::string_view text, bool allow_sign, u64 *magnitude, bool *negative) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) i++;
    bool neg = false;
    if (allow_sign && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        i++;
        while (i < text.size() && is_blank(text[i])) i++;
    }
    u64 m = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Unsigned arithmetic makes the wrap well defined: 18446744073709551616 ends as 0.
        m = m * 10 + (u64)(text[i] - '0');
        i++;
        digits++;
    }
    if (digits == 0) return false;
    *magnitude = m;
    *negative = neg;
    return true;
}

bool parse_float(std::string_view text, f64 *value) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) i++;
    // from_chars takes a '-' but no '+'.
    if (i < text.size() && text[i] == '+') {
        i++;
        // Without this test "+-5" would be read as -5, because from_chars accepts the '-' that
        // follows the skipped '+'.
        if (i < text.size() && text[i] == '-') return false;
    }
    f64 v;
    // from_chars ignores the locale, so the decimal point is a '.' everywhere. A number such as
    // 1e999 comes back with an error code and fails below.
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    *value = v;
    return true;
}

bool parse_float(std::string_view text, f32 *value) {
    f64 v;
    if (!parse_float(text, &v)) return false;
    // Has to precede the cast, since converting a finite double outside the float range is
    // undefined. 1e39 fails here, while infinities and NaN pass through to the cast.
    if (std::isfinite(v) && std::fabs(v) > (f64)std::numeric_limits<f32>::max()) return false;
    *value = (f32)v;
    return true;
}

// Splits at the first '_', so "7_2" gives low 7 and high 2. Both halves go into locals first, so a
// bad second half cannot leave *value half changed.
template <class T> static bool parse_two_halves(std::string_view text, T *value) {
    size_t underscore = text.find('_');
    if (underscore == std::string_view::npos) return false;
    u64 low;
    // Taken from the field itself, so the high half accepts a sign only where that field is
    // signed; low is a u64 and never does.
    decltype(T::high) high;
    if (!parse_integer(text.substr(0, underscore), &low)) return false;
    if (!parse_integer(text.substr(underscore + 1), &high)) return false;
    value->low = low;
    value->high = high;
    return true;
}
bool parse_int128(std::string_view text, S128 *value) { return parse_two_halves(text, value); }
bool parse_int128(std::string_view text, U128 *value) { return parse_two_halves(text, value); }

bool scan_string(std::string_view buffer, s64 *offset, std::string_view *first, std::string_view *second) {
    // Kept before consume_line moves *offset, because a string that runs over its line is found
    // again from here.
    s64 line_start = clamp_offset(buffer, *offset);
    std::string_view line = consume_line(buffer, offset);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // Text without digits counts as 0, as the format has always read it.
    s64 count = 0;
    parse_integer(line.substr(0, colon), &count);
    std::string_view rest = line.substr(colon + 1);
    // A negative count fails here as well, as rest is never shorter than 0 bytes.
    if (count < (s64)rest.size()) return false;
    *first = rest;
    *second = {};
    if (count == (s64)rest.size()) return true;
    // The line end belongs to the string: go back to it and take the rest by count.
    s64 at = line_start + (s64)colon + 1 + (s64)rest.size();
    std::string_view more;
    // Traced with "7:ab\ncdef": rest is "ab", at is 4, and the 5 bytes still owed are "\ncdef". A
    // CR cut off by consume_line is counted too, since at points to it. On failure only the local
    // at is involved, so *offset stays behind the first line.
    if (!consume_bytes_property(buffer, &at, count - (s64)rest.size(), &more)) return false;
    *second = more;
    *offset = at;
    return true;
}

// The csv scanners stop on a line end without passing it; this is the step to the next line.
void skip_rest_of_line(std::string_view buffer, s64 *offset) { consume_line(buffer, offset); }

}  // namespace dv

// ---- Properties -----------------------------------------------------------------

bool get_property_int128(std::string_view buffer, s64 *offset, S128 *value) {
    // The line is consumed before it is parsed, here and in the float and bool readers, so after a
    // bad value *offset is already at the next line.
    return dv::parse_int128(consume_line(buffer, offset), value);
}
bool get_property_int128(std::string_view buffer, s64 *offset, U128 *value) {
    return dv::parse_int128(consume_line(buffer, offset), value);
}
bool get_property_float(std::string_view buffer, s64 *offset, f32 *value) {
    return dv::parse_float(consume_line(buffer, offset), value);
}
bool get_property_float(std::string_view buffer, s64 *offset, f64 *value) {
    return dv::parse_float(consume_line(buffer, offset), value);
}

bool get_property_bool(std::string_view buffer, s64 *offset, bool *value) {
    std::string_view line = consume_line(buffer, offset);
    // Folds only the line's ASCII letters, so word must be given in lower case. The size test
    // keeps line[i] in range.
    auto is = [&](std::string_view word) {
        if (line.size() != word.size()) return false;
        for (size_t i = 0; i < word.size(); i++) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (line == "1" || is("true"))
        *value = true;
    else if (line == "0" || is("false"))
        *value = false;
    else
        return false;
    return true;
}

bool get_property_string(std::string_view buffer, s64 *offset, std::string *value) {
    std::string_view first, second;
    if (!dv::scan_string(buffer, offset, &first, &second)) return false;
    // Reached only after a good scan, so a failure keeps the old string. The buffer must not be a
    // view of *value itself, because first and second still point into it.
    value->clear();
    value->reserve(first.size() + second.size());
    value->append(first);
    value->append(second);
    return true;
}

bool consume_bytes_property(std::string_view buffer, s64 *offset, s64 count, std::string_view *bytes) {
    const s64 size = (s64)buffer.size();
    s64 at = clamp_offset(buffer, *offset);
    // Compared with the bytes left rather than as at + count, which could overflow for a huge
    // count.
    if (count < 0 || count > size - at) return false;
    *bytes = buffer.substr((size_t)at, (size_t)count);
    at += count;
    while (at < size && (buffer[(size_t)at] == '\r' || buffer[(size_t)at] == '\n')) at++;
    *offset = at;
    return true;
}

// ---- Csv items ------------------------------------------------------------------

bool csv_at_line_end(std::string_view view, s64 position) {
    const s64 size = (s64)view.size();
    if (position >= size) return true;
    char c = view[(size_t)position];
    // A CR without an LF behind it is ordinary data, not a line end.
    return c == '\n' || (c == '\r' && position + 1 < size && view[(size_t)position + 1] == '\n');
}

// On "3:4:" and a line end, successive calls give "3", "4" and then empty tokens without moving,
// so a loop over items has to test csv_at_line_end or it would not stop.
std::string_view csv_consume_next(std::string_view view, s64 *position) {
    const s64 size = (s64)view.size();
    s64 start = clamp_offset(view, *position);
    s64 at = start;
    while (at < size && view[(size_t)at] != ':' && view[(size_t)at] != '\n') at++;
    if (at < size && view[(size_t)at] == ':') {
        *position = at + 1;
        return view.substr((size_t)start, (size_t)(at - start));
    }
    // The line's end: a CR right before its LF is not part of the token, and
    // the position stays on the line end.
    s64 end = at;
    // at < size means the scan stopped on an LF. The position then rests on the CR, which
    // csv_at_line_end also accepts.
    if (at < size && end > start && view[(size_t)end - 1] == '\r') end--;
    *position = end;
    return view.substr((size_t)start, (size_t)(end - start));
}

// Used after the count has been read as its own token: in "3:a:b:" the count 3 takes "a:b", so a
// ':' inside the string does not split it.
bool csv_consume_bytes(std::string_view view, s64 *position, s64 count, std::string_view *bytes) {
    const s64 size = (s64)view.size();
    s64 at = clamp_offset(view, *position);
    if (count < 0 || count > size - at) return false;
    *bytes = view.substr((size_t)at, (size_t)count);
    at += count;
    if (at < size && view[(size_t)at] == ':') at++;
    *position = at;
    return true;
}

// ---- Skipping values ------------------------------------------------------------

bool dv_text_rest_is_blank(std::string_view buffer, s64 offset) {
    for (s64 i = clamp_offset(buffer, offset); i < (s64)buffer.size(); i++) {
        char c = buffer[(size_t)i];
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') return false;
    }
    return true;
}

// Digits (after an optional sign) right before a ':': how a string value or
// a line of csv items begins. Names never start with a digit.
static bool starts_with_count(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) i++;
    size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
    // Needs at least one digit, so "+:" is refused; "12:ab" passes and "12 = 3" does not.
    return i > digits && i < text.size() && text[i] == ':';
}

// The value's kind is unknown, so a string is tried first: its bytes may hold line ends, and
// taking one line would leave the remainder to be read as properties. A failed scan has moved
// *offset, hence the saved start.
static void skip_named_value(std::string_view buffer, s64 *offset) {
    s64 start = *offset;
    std::string_view first, second;
    if (dv::scan_string(buffer, offset, &first, &second)) return;
    *offset = start;
    consume_line(buffer, offset);
}

void dv_skip_property_value(std::string_view buffer, s64 *offset, bool value_on_line, s64 level) {
    const s64 size = (s64)buffer.size();
    if (value_on_line) skip_named_value(buffer, offset);
    while (*offset < size) {
        s64 start = *offset;
        s64 indentation = 0;
        while (start + indentation < size && buffer[(size_t)(start + indentation)] == ' ') indentation++;
        // Leaves *offset at the start of this line, so the caller reads its indentation and name
        // as usual.
        if (indentation <= level) break;
        std::string_view content = buffer.substr((size_t)(start + indentation));
        // An unnamed string element and a line of csv items look alike, so
        // such a line is taken as one line.
        if (starts_with_count(content)) {
            // Read as a name instead, "5:ab cd" would be cut at the space and "cd" tried as a
            // value.
            consume_line(buffer, offset);
            continue;
        }
        // A nested record's header has no value and its members are deeper lines, so the loop
        // takes them in turn without recursion.
        Dv_Property_Name p = consume_property_name(buffer, offset);
        if (p.value_on_line) skip_named_value(buffer, offset);
    }
}
