#pragma once
// The "%" formatter. In a format string "%" takes the next argument, "%1",
// "%2" ... a numbered one (1-based, not moving the running argument), "%%"
// is one percent sign, and "%0" takes the next argument like "%" with the
// "0" itself dropped, so "%0%" joins two arguments and "%0%%" puts a
// percent sign behind one.
//
// Values print through format_value overloads found by argument-dependent
// lookup; records and enumerations get theirs where they are declared.
#include <charconv>
#include <concepts>
#include <cstring>
#include <type_traits>

#include "Base/Temporary_Storage.h"

struct Format_Arg {
    void (*print)(std::string &out, const void *value);
    const void *value;
};

void format_into(std::string &out, std::string_view format, const Format_Arg *args, s64 count);

// Integers with a base, a minimum digit count and a padding character.
struct Format_Int {
    u64 magnitude;
    bool negative;
    int base = 10;
    int minimum_digits = 1;
    char padding = '0';
};
template <std::integral T> Format_Int format_int(T value, int base = 10, int minimum_digits = 1, char padding = '0') {
    bool negative = false;
    u64 magnitude;
    if constexpr (std::is_signed_v<T>) {
        negative = value < 0;
        magnitude = negative ? (u64)0 - (u64)(s64)value : (u64)value;
    } else {
        magnitude = (u64)value;
    }
    return Format_Int{magnitude, negative, base, minimum_digits, padding};
}

// Floats with a fixed number of decimals (-1: the shortest exact form),
// rounded half away from zero on the value's shortest decimal form, so 1.125
// gives 1.13 although the binary tie would round to even. A 32-bit float is
// rounded on its own shortest form.
struct Format_Float {
    f64 value;
    int decimals = -1;
    bool is_f32 = false;
};
inline Format_Float format_float(f64 value, int decimals) { return Format_Float{value, decimals, false}; }
inline Format_Float format_float(f32 value, int decimals) { return Format_Float{(f64)value, decimals, true}; }

void format_value(std::string &out, std::string_view v);
void format_value(std::string &out, const std::string &v);
void format_value(std::string &out, const char *v);
void format_value(std::string &out, char v);
void format_value(std::string &out, bool v);
void format_value(std::string &out, f64 v);
void format_value(std::string &out, f32 v);
void format_value(std::string &out, const Format_Int &v);
void format_value(std::string &out, const Format_Float &v);
void format_value(std::string &out, const void *v);
void format_value(std::string &out, S128 v);
void format_value(std::string &out, U128 v);

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) void format_value(std::string &out,
                                                                                                 T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// An enumeration prints its name where it has an enum_name overload, else
// its number.
template <class T>
concept Has_Enum_Name = requires(T v) {
    { enum_name(v) } -> std::convertible_to<std::string_view>;
};
template <class T>
requires std::is_enum_v<T>
void format_value(std::string &out, T v) {
    if constexpr (Has_Enum_Name<T>) {
        std::string_view name = enum_name(v);
        if (!name.empty()) {
            out.append(name);
            return;
        }
    }
    format_value(out, (std::underlying_type_t<T>)v);
}

template <class T> void format_erased(std::string &out, const void *value) { format_value(out, *(const T *)value); }

// String literals arrive as char arrays; they print up to their terminator.
template <size_t N> void format_chars(std::string &out, const void *value) {
    out.append((const char *)value, strnlen((const char *)value, N));
}

template <class T> Format_Arg make_format_arg(const T &v) { return Format_Arg{&format_erased<T>, &v}; }
template <size_t N> Format_Arg make_format_arg(const char (&v)[N]) { return Format_Arg{&format_chars<N>, v}; }

template <class... A> void print_to(std::string &out, std::string_view format, const A &...args) {
    if constexpr (sizeof...(A) == 0) {
        format_into(out, format, nullptr, 0);
    } else {
        const Format_Arg packed[] = {make_format_arg(args)...};
        format_into(out, format, packed, (s64)sizeof...(A));
    }
}

// Owned result.
template <class... A> std::string sprint(std::string_view format, const A &...args) {
    std::string out;
    print_to(out, format, args...);
    return out;
}

// Reused builders, one per nesting level (a value's printer may tprint
// itself), so formatting does not allocate after warm-up.
struct Scratch_Builder {
    std::string *text;
    Scratch_Builder();
    ~Scratch_Builder();
    Scratch_Builder(const Scratch_Builder &) = delete;
    Scratch_Builder &operator=(const Scratch_Builder &) = delete;
};

// Result in the per-tick temporary storage.
template <class... A> std::string_view tprint(std::string_view format, const A &...args) {
    Scratch_Builder b;
    print_to(*b.text, format, args...);
    return tcopy(*b.text);
}

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
// True once a write to standard output or standard error failed (a full
// disk, a closed pipe): the run's output is incomplete.
bool standard_output_failed();

template <class... A> void print(std::string_view format, const A &...args) {
    std::string out;
    print_to(out, format, args...);
    write_stdout(out);
}
