#pragma once
// Short texts for byte counts, fractions, durations and points in time, as the
// GUI, the logs and the command line show them. Every result lives in the
// per-tick temporary storage.
#include "Base/Types.h"
#include "Platform/Platform_Time.h"

enum class Kiv_Time_Zone : u8 {
    UTC = 0,
    LOCAL = 1,
};

// 1023 -> "1023 B", 1536 -> "1.50 KB"; units go up to TB.
std::string_view kiv_size_tprint(s64 bytes);

// 0.5 -> "50.00%", or "50.00%%" with the doubled sign.
std::string_view kiv_percentage_tprint(f32 fraction, bool double_percent_sign = false);

// 0.25 -> "250ms", 187.6 -> "3m 07s", 90061 -> "25h 01m 01s".
std::string_view kiv_time_tprint(f64 seconds);

// 0.0123456 -> "12.35ms", 1.23456 -> "1.235s".
std::string_view kiv_time_high_precision_tprint(f64 seconds, bool force_seconds = false);

// Date and clock for lists: "14:05" today, "03/07 14:05" earlier this year,
// "2024/03/07 14:05" otherwise or when the date is forced; a zero time gives "".
std::string_view kiv_time_tprint(Dideri_Time time, Kiv_Time_Zone zone, bool use_24_hour_clock, bool force_date);

// The UTC calendar date, "2025-03-07".
std::string_view kiv_date_tprint(Dideri_Time time);
