#pragma once
// The fixed routines every Dv text reader and writer shares: the indentation
// table, the line and name scanners, one scanner per leaf kind, and the csv
// tokens. Values are taken as views into the buffer; only string contents are
// copied out.
//
// A scanner never reads outside its buffer: a count that runs past the end
// fails the value instead. A failed scalar read leaves the value as it was.
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "Base/Types.h"

// Levels 0 to 20: entry n holds n spaces.
constexpr s64 DV_MAX_TEXT_LEVEL = 20;
extern const std::string_view property_indents[DV_MAX_TEXT_LEVEL + 1];

struct Dv_Property_Name {
    s64 indentation = 0;
    std::string_view name;
    // The name's line goes on with a value; false when the scan stopped at the
    // start of the next line (a record's header) or at the end of the buffer.
    bool value_on_line = false;
};

// Skips the indentation, takes the name (up to a space, '=', CR, LF or the
// end), then every space, '=' and CR after it and one LF. A line of spaces
// gives its indentation and an empty name.
Dv_Property_Name consume_property_name(std::string_view buffer, s64 *offset);
// The line at *offset without its LF (and a CR right before it); *offset
// moves past the LF, or to the end. Empty for a blank line or at the end.
std::string_view consume_line(std::string_view buffer, s64 *offset);
s64 get_line_indentation(std::string_view line);

template <class T>
concept Dv_Text_Integer = std::integral<T> && !std::same_as<T, bool>;

namespace dv {
// Blanks (spaces, tabs), then for signed types one '+' or '-' and blanks
// again, then at least one decimal digit; what follows the digits is ignored.
// The magnitude wraps at 64 bits.
bool parse_decimal(std::string_view text, bool allow_sign, u64 *magnitude, bool *negative);
// A decimal floating-point number after blanks (sign, fraction, exponent);
// the rest is ignored. Out-of-range numbers fail.
bool parse_float(std::string_view text, f64 *value);
bool parse_float(std::string_view text, f32 *value);
bool parse_int128(std::string_view text, S128 *value);  // "low_high"
bool parse_int128(std::string_view text, U128 *value);

// A number at the integer's own width; too large a number wraps around.
template <Dv_Text_Integer T> bool parse_integer(std::string_view text, T *value) {
    u64 magnitude;
    bool negative;
    if (!parse_decimal(text, std::is_signed_v<T>, &magnitude, &negative)) return false;
    using U = std::make_unsigned_t<T>;
    U u = (U)magnitude;
    if (negative) u = (U)(U(0) - u);
    *value = (T)u;
    return true;
}

// A string value "count:bytes" at *offset, the bytes running over line ends
// for as long as the count says; first is the part on the count's line,
// second the rest (both views into buffer). False, with *offset behind the
// line, when there is no colon, the count is smaller than what follows the
// colon, or the bytes would run past the buffer.
bool scan_string(std::string_view buffer, s64 *offset, std::string_view *first, std::string_view *second);

// Moves *offset past the rest of its line and its LF.
void skip_rest_of_line(std::string_view buffer, s64 *offset);
}  // namespace dv

template <Dv_Text_Integer T> bool get_property_int(std::string_view buffer, s64 *offset, T *value) {
    return dv::parse_integer(consume_line(buffer, offset), value);
}
// The number only, never a name; stored at the enumeration's width without
// comparing it with the named values.
template <class E>
requires std::is_enum_v<E>
bool get_property_enum(std::string_view buffer, s64 *offset, E *value) {
    using B = std::underlying_type_t<E>;
    std::string_view line = consume_line(buffer, offset);
    if constexpr (std::is_signed_v<B>) {
        s64 v;
        if (!dv::parse_integer(line, &v)) return false;
        *value = (E)(B)v;
    } else {
        u64 v;
        if (!dv::parse_integer(line, &v)) return false;
        *value = (E)(B)v;
    }
    return true;
}
bool get_property_int128(std::string_view buffer, s64 *offset, S128 *value);
bool get_property_int128(std::string_view buffer, s64 *offset, U128 *value);
bool get_property_float(std::string_view buffer, s64 *offset, f32 *value);
bool get_property_float(std::string_view buffer, s64 *offset, f64 *value);
// "1", "0", or "true"/"false" in any letter case; nothing else, blanks included.
bool get_property_bool(std::string_view buffer, s64 *offset, bool *value);
bool get_property_string(std::string_view buffer, s64 *offset, std::string *value);
// The next count bytes as they stand, then every CR and LF after them. False,
// touching nothing, when fewer bytes are left.
bool consume_bytes_property(std::string_view buffer, s64 *offset, s64 count, std::string_view *bytes);

// ---- csv items ---------------------------------------------------------------
// Items end with ':'. A token ends at the next ':' (which is consumed) or at
// the end of the line (which is not); a string's bytes are taken by their
// count and may run over line ends.
bool csv_at_line_end(std::string_view view, s64 position);
std::string_view csv_consume_next(std::string_view view, s64 *position);
// Exactly count bytes and one ':' after them when there is one; false,
// touching nothing, when fewer bytes are left.
bool csv_consume_bytes(std::string_view view, s64 *position, s64 count, std::string_view *bytes);

namespace dv {
// parse_integer of csv_consume_next, in one pass when the token is plain
// digits ended by ':' (as the writers write every number); anything else
// takes the two steps, so both give the same value and position.
template <Dv_Text_Integer T> bool csv_parse_next_integer(std::string_view view, s64 *position, T *value) {
    const s64 size = (s64)view.size();
    s64 at = *position;
    if (at >= 0 && at < size) {
        const char *p = view.data();
        u64 m = 0;
        s64 i = at;
        while (i < size && p[i] >= '0' && p[i] <= '9') {
            m = m * 10 + (u64)(p[i] - '0');
            i++;
        }
        if (i > at && i < size && p[i] == ':') {
            *value = (T)(std::make_unsigned_t<T>)m;
            *position = i + 1;
            return true;
        }
    }
    return parse_integer(csv_consume_next(view, position), value);
}
}  // namespace dv

// ---- Files -----------------------------------------------------------------------
// True when nothing but blank lines follows *offset: a loader's check that it
// read every property of its file.
bool dv_text_rest_is_blank(std::string_view buffer, s64 offset);
// Skips what belongs to a property the reader does not know: the value on
// its line (a string by its count) and every following line deeper than
// level. Lines of csv items are taken line by line.
void dv_skip_property_value(std::string_view buffer, s64 *offset, bool value_on_line, s64 level);
