#pragma once
// The Dv text form as written: one template over the record descriptions for
// the indented form (write_text) and one for the csv items (write_csv).
//
//   name = value             integers, floats, bools, enumerations (numbers),
//                            App_Version (its `full`), times as low_high
//   name = 5:bytes           strings: byte count, ':', the bytes unchanged
//   name                     a record: its members one level deeper
//   name = 2                 an array: its count, the elements one level
//    ...                     deeper, each record or array element closed by
//   -                        "-" at the array's own level
//   name = 3                 an array in csv form: leaf items on one line,
//    3:4:5:                  or one line of items per record element
//
// Floats have 6 decimals, rounded, without trailing zeros or a bare point and
// never an exponent. The writers only append and cannot fail.
#include "Base/Format.h"
#include "Dv_Serialization/Dv_Binary.h"
#include "Dv_Serialization/Dv_Text_Scan.h"

template <class T>
void write_text(std::string &sb, const T &t, std::string_view property_name, s64 indentation, bool force_csv = false);
// The csv items of one value: each item ends with ':'; no indentation, no line end.
template <class T> void write_csv(std::string &sb, const T &t);

namespace dv {

// A value written on its name's line: the leaf kinds, and the records that
// stand for one number or one pair of halves.
template <class T> consteval bool is_one_line_value() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::INTEGER || k == Type_Kind::FLOAT || k == Type_Kind::BOOL || k == Type_Kind::STRING ||
                  k == Type_Kind::ENUM || k == Type_Kind::VARIANT)
        return true;
    else if constexpr (k == Type_Kind::STRUCT)
        return is_bulk_by_name<T>();
    else
        return false;
}
// Leaf kinds: their array elements get no "-" line and share one csv line.
template <class T> consteval bool is_text_leaf() {
    constexpr Type_Kind k = kind_v<T>;
    return k == Type_Kind::INTEGER || k == Type_Kind::FLOAT || k == Type_Kind::BOOL || k == Type_Kind::STRING ||
           k == Type_Kind::ENUM || k == Type_Kind::VARIANT;
}

// Refusals of the text forms beyond those of every form.
template <class T> consteval bool text_form_ok() {
    if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        // An unnamed fixed array would be a line of spaces: no reader could tell it apart.
        return !(kind_v<E> == Type_Kind::ARRAY && array_kind<E> == Array_Kind::FIXED);
    } else
        return true;
}

inline std::string_view text_indent(s64 level) {
    assert_and_break(level >= 0 && level <= DV_MAX_TEXT_LEVEL);
    return property_indents[level];
}

inline void append_u64(std::string &sb, u64 v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    sb.append(buf, r.ptr);
}
inline void append_s64(std::string &sb, s64 v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    sb.append(buf, r.ptr);
}
// Six decimals rounded half away from zero on the shortest decimal form of the
// value, then trailing zeros and a bare point dropped; a value that rounds to
// zero prints 0. A 32-bit float is rounded through its exact value, so
// 1234567.875 keeps all its digits.
inline void append_float(std::string &sb, f64 v) {
    size_t start = sb.size();
    format_value(sb, format_float(v, 6));
    if (sb.find('.', start) == std::string::npos) return;
    while (sb.back() == '0') sb.pop_back();
    if (sb.back() == '.') sb.pop_back();
    if (sb.compare(start, std::string::npos, "-0") == 0) sb.erase(start, 1);
}

template <class T> inline void append_halves(std::string &sb, const T &v) {
    append_u64(sb, v.low);
    sb.push_back('_');
    if constexpr (std::is_signed_v<decltype(v.high)>)
        append_s64(sb, v.high);
    else
        append_u64(sb, v.high);
}

// The value text of a one-line value other than a string.
template <class T> inline void append_value_text(std::string &sb, const T &t) {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::BOOL)
        sb.push_back((bool)t ? '1' : '0');
    else if constexpr (k == Type_Kind::INTEGER) {
        if constexpr (std::is_signed_v<T>)
            append_s64(sb, (s64)t);
        else
            append_u64(sb, (u64)t);
    } else if constexpr (k == Type_Kind::FLOAT)
        append_float(sb, (f64)t);
    else if constexpr (k == Type_Kind::ENUM) {
        using B = std::underlying_type_t<T>;
        if constexpr (std::is_signed_v<B>)
            append_s64(sb, (s64)(B)t);
        else
            append_u64(sb, (u64)(B)t);
    } else if constexpr (k == Type_Kind::VARIANT) {
        using B = typename Variant_Of<T>::type;
        B base;
        memcpy((void *)&base, (const void *)&t, sizeof base);
        append_value_text(sb, base);
    } else if constexpr (std::is_same_v<T, App_Version>)
        append_u64(sb, t.full);
    else {
        static_assert(std::is_same_v<T, S128> || std::is_same_v<T, U128>);
        append_halves(sb, t);
    }
}

template <class T, size_t I> inline void write_text_member(std::string &sb, const T &t, s64 level) {
    constexpr Dv_Note note = note_v<T, I>;
    constexpr std::string_view name = member_v<T, I>.name;
    if constexpr (!note.serialize)
        return;
    else if constexpr (note.union_selector_index >= 0)
        visit_union<T, I>(t, [&](const auto &alt) {
            write_text(sb, alt, name, level, false);
            return true;
        });
    else
        write_text(sb, t.*(member_v<T, I>.ptr), name, level, note.csv);
}

template <class T, size_t I> inline void write_csv_member(std::string &sb, const T &t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return;
    else if constexpr (note.union_selector_index >= 0)
        visit_union<T, I>(t, [&](const auto &alt) {
            write_csv(sb, alt);
            return true;
        });
    else
        write_csv(sb, t.*(member_v<T, I>.ptr));
}

}  // namespace dv

template <class T>
void write_text(std::string &sb, const T &t, std::string_view property_name, s64 indentation, bool force_csv) {
    using namespace dv;
    static_assert(text_form_ok<T>(), "Fixed arrays inside arrays have no text form");
    if constexpr (!codec_ok<T, Form::WRITE>)
        return;
    else if constexpr (kind_v<T> == Type_Kind::STRING) {
        sb.append(text_indent(indentation));
        if (!property_name.empty()) {
            sb.append(property_name);
            sb.append(" = ");
        }
        append_u64(sb, (u64)t.size());
        sb.push_back(':');
        sb.append(t);
        sb.push_back('\n');
    } else if constexpr (is_one_line_value<T>()) {
        sb.append(text_indent(indentation));
        if (!property_name.empty()) {
            sb.append(property_name);
            sb.append(" = ");
        }
        append_value_text(sb, t);
        sb.push_back('\n');
    } else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        s64 element_level;
        sb.append(text_indent(indentation));
        if constexpr (array_kind<T> == Array_Kind::FIXED) {
            sb.append(property_name);
            element_level = property_name.empty() ? indentation : indentation + 1;
        } else {
            if (!property_name.empty()) {
                sb.append(property_name);
                sb.append(" = ");
            }
            append_u64(sb, (u64)t.size());
            element_level = indentation + 1;
        }
        sb.push_back('\n');
        if (force_csv) {
            if constexpr (is_text_leaf<E>()) {
                sb.append(text_indent(element_level));
                for (const E &e : t) write_csv(sb, e);
                sb.push_back('\n');
            } else {
                for (const E &e : t) {
                    sb.append(text_indent(element_level));
                    write_csv(sb, e);
                    sb.push_back('\n');
                }
            }
        } else {
            for (const E &e : t) {
                write_text(sb, e, std::string_view(), element_level, false);
                if constexpr (!is_text_leaf<E>()) {
                    sb.append(text_indent(indentation));
                    sb.append("-\n");
                }
            }
        }
    } else {
        static_assert(kind_v<T> == Type_Kind::STRUCT);
        s64 level = indentation;
        if (!property_name.empty()) {
            sb.append(text_indent(indentation));
            sb.append(property_name);
            sb.push_back('\n');
            level++;
        }
        [&]<size_t... I>(std::index_sequence<I...>) { (write_text_member<T, I>(sb, t, level), ...); }
        (std::make_index_sequence<member_count<T>>{});
    }
}

template <class T> void write_csv(std::string &sb, const T &t) {
    using namespace dv;
    if constexpr (!codec_ok<T, Form::WRITE>)
        return;
    else if constexpr (kind_v<T> == Type_Kind::STRING) {
        append_u64(sb, (u64)t.size());
        sb.push_back(':');
        sb.append(t);
        sb.push_back(':');
    } else if constexpr (is_one_line_value<T>()) {
        append_value_text(sb, t);
        sb.push_back(':');
    } else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        if constexpr (array_kind<T> == Array_Kind::RESIZABLE) {
            append_u64(sb, (u64)t.size());
            sb.push_back(':');
        }
        for (const auto &e : t) write_csv(sb, e);
    } else {
        static_assert(kind_v<T> == Type_Kind::STRUCT);
        [&]<size_t... I>(std::index_sequence<I...>) { (write_csv_member<T, I>(sb, t), ...); }
        (std::make_index_sequence<member_count<T>>{});
    }
}
