#include "Kiv_Utils.h"

#include <charconv>
#include <cmath>

#include "Base/Format.h"

namespace {

// Fixed decimals rounded half away from zero on the value's shortest decimal
// form, so 1.125 gives 1.13 although the binary tie would round to even.
template <class F> struct Fixed_Decimals {
    F value;
    int decimals;
};

template <class F> Fixed_Decimals<F> fixed(F value, int decimals) { return Fixed_Decimals<F>{value, decimals}; }

template <class F> void format_value(std::string &out, const Fixed_Decimals<F> &v) {
    if (std::isnan(v.value) || std::isinf(v.value)) {
        ::format_value(out, (f64)v.value);
        return;
    }
    assert_and_break(v.decimals >= 0 && v.decimals <= 20);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v.value, std::chars_format::fixed);
    std::string_view text(buf, (size_t)(r.ptr - buf));
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);

    // Digits of the magnitude up to the last decimal kept.
    char digits[420];
    size_t n = 0;
    for (char c : whole) digits[n++] = c;
    for (int i = 0; i < v.decimals; i++) digits[n++] = (size_t)i < fraction.size() ? fraction[(size_t)i] : '0';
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
    if (carry) out.push_back('1');
    out.append(digits, n - (size_t)v.decimals);
    if (v.decimals > 0) {
        out.push_back('.');
        out.append(digits + n - (size_t)v.decimals, (size_t)v.decimals);
    }
}

Format_Int two_digits(s64 value) { return format_int(value, 10, 2); }

// Measured durations can be anything a float holds; keep the conversion defined.
s64 truncate_to_s64(f64 value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (s64)value;
}

// One builder reused for every text, so that after the first call the texts
// cost nothing but their copy into the temporary storage.
std::string builder;

template <class... A> std::string_view build_tprint(std::string_view format, const A &...args) {
    builder.clear();
    print_to(builder, format, args...);
    return tcopy(builder);
}

}  // namespace

std::string_view kiv_size_tprint(s64 bytes) {
    if (bytes < 1024) return build_tprint("% B", bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    f64 value = (f64)bytes * (1.0 / 1024.0);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value *= 1.0 / 1024.0;
        unit++;
    }
    return build_tprint("% %", fixed(value, 2), units[unit]);
}

std::string_view kiv_percentage_tprint(f32 fraction, bool double_percent_sign) {
    f32 percent = fraction * 100.0f;
    if (double_percent_sign) return build_tprint("%0%%%%", fixed(percent, 2));
    return build_tprint("%0%%", fixed(percent, 2));
}

std::string_view kiv_time_tprint(f64 seconds) {
    if (seconds < 1.0) return build_tprint("%ms", truncate_to_s64(seconds * 1000.0));
    s64 s = truncate_to_s64(seconds);
    if (s < 60) return build_tprint("%s", s);
    if (s < 3600) return build_tprint("%m %s", s / 60, two_digits(s % 60));
    return build_tprint("%h %m %s", s / 3600, two_digits((s / 60) % 60), two_digits(s % 60));
}

std::string_view kiv_time_high_precision_tprint(f64 seconds, bool force_seconds) {
    if (seconds <= 1.0 && !force_seconds) return build_tprint("%ms", fixed(seconds * 1000.0, 2));
    return build_tprint("%s", fixed(seconds, 3));
}

std::string_view kiv_time_tprint(Dideri_Time time, Kiv_Time_Zone zone, bool use_24_hour_clock, bool force_date) {
    if (time.low == 0 && time.high == 0) return {};
    bool local = zone == Kiv_Time_Zone::LOCAL;
    Calendar_Time c = to_calendar(time, local);
    Calendar_Time today = to_calendar(current_time(), local);

    builder.clear();
    if (force_date || c.year != today.year) {
        print_to(builder, "%/%/% ", c.year, two_digits(c.month), two_digits(c.day));
    } else if (c.month != today.month || c.day != today.day) {
        print_to(builder, "%/% ", two_digits(c.month), two_digits(c.day));
    }
    s32 hour = c.hour;
    if (!use_24_hour_clock && hour > 12) hour -= 12;
    print_to(builder, "%:%", two_digits(hour), two_digits(c.minute));
    if (!use_24_hour_clock) builder.append(c.hour < 12 ? " AM" : " PM");
    if (zone == Kiv_Time_Zone::UTC) builder.append(" (UTC)");
    return tcopy(builder);
}

std::string_view kiv_date_tprint(Dideri_Time time) {
    Calendar_Time c = to_calendar(time, false);
    return build_tprint("%-%-%", c.year, two_digits(c.month), two_digits(c.day));
}
