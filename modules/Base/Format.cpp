/*
 * Turns values into text and writes text to the standard streams. format_into walks a format
 * string and lets each argument print itself, while the format_value overloads append one value
 * each. All of them add to the end of `out` and leave what it already holds.
 */
#include "Base/Format.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <unistd.h>

// A plain % takes the next argument, %1 to %9 and longer numbers pick one by position without
// moving that count, and %% prints a percent sign. With arguments a and b, "%2 %1 %" gives "b a
// a".
void format_into(std::string &out, std::string_view format, const Format_Arg *args, s64 count) {
    s64 next = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            size_t j = format.find('%', i);
            if (j == std::string_view::npos) j = format.size();
            out.append(format.substr(i, j - i));
            i = j;
            continue;
        }
        i++;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            i++;
            continue;
        }
        s64 index;
        // The 0 is consumed, so a digit can follow an argument: "%05" prints the next argument and
        // then a 5.
        if (i < format.size() && format[i] == '0') {
            index = next++;
            i++;
        } else if (i < format.size() && format[i] >= '1' && format[i] <= '9') {
            s64 n = 0;
            // The bound keeps n from overflowing. Digits after the point where it stops are
            // printed as text.
            while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 1000)
                n = n * 10 + (format[i++] - '0');
            index = n - 1;
        } else {
            index = next++;
        }
        // A missing argument prints nothing rather than reading past the list.
        if (index >= 0 && index < count) args[index].print(out, args[index].value);
    }
}

void format_value(std::string &out, std::string_view v) { out.append(v); }
void format_value(std::string &out, const std::string &v) { out.append(v); }
void format_value(std::string &out, const char *v) {
    if (v) out.append(v);
}
void format_value(std::string &out, char v) { out.push_back(v); }
void format_value(std::string &out, bool v) { out.append(v ? "true" : "false"); }

void format_value(std::string &out, f64 v) {
    if (std::isnan(v)) {
        out.append("nan");
        return;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // Fixed notation of a very large or small value does not fit the buffer, so 1e100 falls back
    // to the shorter "1e+100".
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
void format_value(std::string &out, f32 v) {
    char buf[64];
    if (std::isnan(v) || std::isinf(v)) {
        format_value(out, (f64)v);
        return;
    }
    // Converted as f32, because widening first would print 0.1f as 0.10000000149011612.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void format_value(std::string &out, const Format_Int &v) {
    static const char digits[] = "0123456789abcdef";
    int base = (v.base >= 2 && v.base <= 16) ? v.base : 10;
    char buf[70];
    int n = 0;
    u64 m = v.magnitude;
    // Digits come out lowest first and are reversed at the end. The loop runs at least once, so 0
    // prints "0".
    do {
        buf[n++] = digits[m % (u64)base];
        m /= (u64)base;
    } while (m);
    if (v.negative) out.push_back('-');
    // Padding follows the sign and does not count it: -5 with three digits and padding '0' prints
    // "-005".
    for (int k = n; k < v.minimum_digits; k++) out.push_back(v.padding);
    while (n) out.push_back(buf[--n]);
}

void format_value(std::string &out, const Format_Float &v) {
    if (v.decimals < 0 || std::isnan(v.value) || std::isinf(v.value)) {
        if (v.is_f32)
            format_value(out, (f32)v.value);
        else
            format_value(out, v.value);
        return;
    }
    // An f64 has at most 309 whole digits, so with up to 40 decimals the digits fit the array
    // below.
    assert_and_break(v.decimals <= 40);
    char buf[400];
    auto r = v.is_f32 ? std::to_chars(buf, buf + sizeof buf, (f32)v.value, std::chars_format::fixed)
                      : std::to_chars(buf, buf + sizeof buf, v.value, std::chars_format::fixed);
    std::string_view text(buf, (size_t)(r.ptr - buf));
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);

    // Digits of the magnitude up to the last decimal kept.
    char digits[450];
    size_t n = 0;
    for (char c : whole) digits[n++] = c;
    for (int i = 0; i < v.decimals; i++) digits[n++] = (size_t)i < fraction.size() ? fraction[(size_t)i] : '0';
    // Rounds the shortest decimal text half away from zero, not the binary value: 2.675 with two
    // decimals gives 2.68.
    bool carry = (size_t)v.decimals < fraction.size() && fraction[(size_t)v.decimals] >= '5';
    for (size_t i = n; carry && i > 0; i--) {
        if (digits[i - 1] == '9') {
            digits[i - 1] = '0';
        } else {
            digits[i - 1]++;
            carry = false;
        }
    }
    if (negative) out.push_back('-');
    // A carry still set here has run through every digit: 9.99 with one decimal turns "99" into
    // "00" and prints "10.0".
    if (carry) out.push_back('1');
    out.append(digits, n - (size_t)v.decimals);
    if (v.decimals > 0) {
        out.push_back('.');
        out.append(digits + n - (size_t)v.decimals, (size_t)v.decimals);
    }
}

// Held by pointer: a deeper level growing the list must not move the
// string an outer level is writing.
static Array<std::unique_ptr<std::string>> scratch_builders;
static size_t scratch_depth = 0;

Scratch_Builder::Scratch_Builder() {
    // The builders form a stack, so they must be destroyed in the reverse order of their creation.
    // A string stays in the list for the next builder at its depth.
    if (scratch_depth == scratch_builders.size()) scratch_builders.push_back(std::make_unique<std::string>());
    text = scratch_builders[scratch_depth++].get();
    text->clear();
}

Scratch_Builder::~Scratch_Builder() { scratch_depth--; }

void format_value(std::string &out, const void *v) {
    out.append("0x");
    format_value(out, format_int((u64)(uintptr_t)v, 16));
}

static void append_u128(std::string &out, unsigned __int128 m) {
    char buf[48];
    int n = 0;
    do {
        buf[n++] = (char)('0' + (int)(m % 10));
        m /= 10;
    } while (m);
    while (n) out.push_back(buf[--n]);
}

void format_value(std::string &out, S128 v) {
    __int128 x = s128_value(v);
    if (x < 0) out.push_back('-');
    // Negated as unsigned, because the lowest value, -2^127, has no positive counterpart in the
    // signed type.
    append_u128(out, x < 0 ? (unsigned __int128)0 - (unsigned __int128)x : (unsigned __int128)x);
}

void format_value(std::string &out, U128 v) { append_u128(out, ((unsigned __int128)v.high << 64) | v.low); }

// Set by a failed write to either stream and not cleared again.
static bool output_failed = false;

static void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t w = ::write(fd, text.data(), text.size());
        // An interrupted write is tried again, and a partial one continues with the rest. A result
        // of 0 counts as failure, so the loop cannot spin.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            output_failed = true;
            return;
        }
        text.remove_prefix((size_t)w);
    }
}

void write_stdout(std::string_view text) { write_all(1, text); }
void write_stderr(std::string_view text) { write_all(2, text); }
bool standard_output_failed() { return output_failed; }
