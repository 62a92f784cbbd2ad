#include "Base/Format.h"

#include <cmath>
#include <unistd.h>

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
        if (i < format.size() && format[i] == '0') {
            index = next++;
            i++;
        } else if (i < format.size() && format[i] >= '1' && format[i] <= '9') {
            s64 n = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 1000) n = n * 10 + (format[i++] - '0');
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
    if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
void format_value(std::string &out, f32 v) {
    char buf[64];
    if (std::isnan(v) || std::isinf(v)) {
        format_value(out, (f64)v);
        return;
    }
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
    do {
        buf[n++] = digits[m % (u64)base];
        m /= (u64)base;
    } while (m);
    if (v.negative) out.push_back('-');
    for (int k = n; k < v.minimum_digits; k++) out.push_back(v.padding);
    while (n) out.push_back(buf[--n]);
}

void format_value(std::string &out, const Format_Float &v) {
    if (v.decimals < 0 || std::isnan(v.value) || std::isinf(v.value)) {
        format_value(out, v.value);
        return;
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v.value, std::chars_format::fixed, v.decimals);
    out.append(buf, r.ptr);
}

void format_value(std::string &out, const void *v) {
    out.append("0x");
    format_value(out, format_int((u64)(uintptr_t)v, 16));
}

void format_value(std::string &out, S128 v) {
    __int128 x = s128_value(v);
    bool negative = x < 0;
    unsigned __int128 m = negative ? (unsigned __int128)0 - (unsigned __int128)x : (unsigned __int128)x;
    char buf[48];
    int n = 0;
    do {
        buf[n++] = (char)('0' + (int)(m % 10));
        m /= 10;
    } while (m);
    if (negative) out.push_back('-');
    while (n) out.push_back(buf[--n]);
}

void format_value(std::string &out, U128 v) {
    unsigned __int128 m = ((unsigned __int128)v.high << 64) | v.low;
    char buf[48];
    int n = 0;
    do {
        buf[n++] = (char)('0' + (int)(m % 10));
        m /= 10;
    } while (m);
    while (n) out.push_back(buf[--n]);
}

static void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t w = ::write(fd, text.data(), text.size());
        if (w <= 0) return;
        text.remove_prefix((size_t)w);
    }
}

void write_stdout(std::string_view text) { write_all(1, text); }
void write_stderr(std::string_view text) { write_all(2, text); }
