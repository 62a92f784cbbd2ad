#pragma once
// The struct printer: a record as one line, "{ name: value; ... }", walked
// from the same descriptions as every Dv form, for log lines about messages.
// A member that carries the skip note is left out, and so is a credential
// (password and token hashes, bot tokens), whatever the note. A tagged union
// prints the alternative its selector names, and nothing for a selector value
// without one. Described records also print this way through "%".
#include <bit>
#include <cstring>

#include "Base/Format.h"
#include "Dv_Serialization/Dv_Union.h"

// Appends the text of value to builder; an empty skip note leaves nothing out.
template <class T> void struct_tprint(const T &value, std::string &builder, std::string_view skip_note);

namespace dv {

// Leaf forms.
void print_unsigned(std::string &out, u64 v);
void print_signed(std::string &out, s64 v);
// "true", "false", or "invalid(7)" for a byte that is neither.
void print_bool_byte(std::string &out, u8 byte);
// In double quotes, each line feed as backslash and n so the text stays on one
// line, and a quote or backslash inside behind a backslash.
void print_quoted(std::string &out, std::string_view text);
// Six decimals at most, trailing zeros and a bare point dropped: 2.5, 2, 0.123457.
void print_f64(std::string &out, f64 v);
// "null", or lowercase hexadecimal in groups of four from the right: 2a7_f3c0_e210.
void print_address(std::string &out, const void *address);
// "(enum out of range: 7)"; a zero reads "0".
void print_unnamed_enum(std::string &out, bool is_signed, u64 bits);
// Names of the values whose bits are all set and add a bit not yet named,
// joined by " | ", then the unnamed bits as hexadecimal: "USERS | 0x10".
void print_flags(std::string &out, u64 bits, const std::string_view *names, const u64 *values, size_t count);

// Credentials never reach a log line: a password or token hash wherever it
// stands (alone or as array elements), and bot tokens.
template <class M> consteval bool is_secret_type() {
    if constexpr (kind_v<M> == Type_Kind::STRUCT)
        return record_name<M> == "Kiv_Auth_Hash";
    else if constexpr (kind_v<M> == Type_Kind::ARRAY)
        return is_secret_type<array_elem<M>>();
    else
        return false;
}
template <class T, size_t I> consteval bool is_secret_member() {
    return is_secret_type<member_type<T, I>>() || member_v<T, I>.name == "bot_token";
}

template <class E> struct Flag_Table {
    static constexpr size_t N = enum_info_v<E>.values.size();
    std::array<std::string_view, N> names{};
    std::array<u64, N> bits{};
};
template <class E> consteval Flag_Table<E> make_flag_table() {
    Flag_Table<E> t;
    for (size_t i = 0; i < t.N; ++i) {
        t.names[i] = enum_info_v<E>.values[i].name;
        t.bits[i] = (u64)(std::underlying_type_t<E>)enum_info_v<E>.values[i].value;
    }
    return t;
}
template <class E> inline constexpr Flag_Table<E> flag_table_v = make_flag_table<E>();

template <class E> void print_enum(std::string &out, E v) {
    using B = std::underlying_type_t<E>;
    if constexpr (Has_Enum_Info<E>) {
        if constexpr (enum_info_v<E>.flags) {
            constexpr const Flag_Table<E> &t = flag_table_v<E>;
            print_flags(out, (u64)(B)v, t.names.data(), t.bits.data(), t.N);
            return;
        } else {
            for (const auto &ev : enum_info_v<E>.values)
                if (ev.value == v) {
                    out.append(ev.name);
                    return;
                }
        }
    } else if constexpr (Has_Enum_Name<E>) {
        std::string_view name = enum_name(v);
        if (!name.empty()) {
            out.append(name);
            return;
        }
    }
    print_unnamed_enum(out, std::is_signed_v<B>, (u64)(B)v);
}

template <class M> void print_value(std::string &out, const M &v, std::string_view skip_note);

template <class A> void print_array(std::string &out, const A &a, std::string_view skip_note) {
    using E = array_elem<A>;
    size_t count;
    if constexpr (array_kind<A> == Array_Kind::FIXED)
        count = Array_Traits<A>::count;
    else
        count = a.size();
    if constexpr (kind_v<E> == Type_Kind::STRUCT && !is_union_record<E>()) {
        // Arrays of records are written whole.
        out.append("[ ");
        for (size_t i = 0; i < count; ++i) struct_tprint(a[i], out, skip_note);
        out.append(" ]");
    } else {
        constexpr size_t SHOWN = 100;
        out.push_back('[');
        for (size_t i = 0; i < count && i < SHOWN; ++i) {
            if (i > 0) out.append(", ");
            print_value<E>(out, a[i], skip_note);
        }
        if (count > SHOWN) out.append("...");
        out.push_back(']');
    }
}

template <class M> void print_value(std::string &out, const M &v, std::string_view skip_note) {
    constexpr Type_Kind k = kind_v<M>;
    if constexpr (is_secret_type<M>()) {
        return;
    } else if constexpr (k == Type_Kind::BOOL) {
        // A bool's byte may hold anything when it came from raw memory.
        if constexpr (std::is_same_v<M, Bool8>)
            print_bool_byte(out, v.value);
        else {
            u8 byte;
            memcpy(&byte, &v, 1);
            print_bool_byte(out, byte);
        }
    } else if constexpr (k == Type_Kind::INTEGER) {
        if constexpr (std::is_signed_v<M>)
            print_signed(out, (s64)v);
        else
            print_unsigned(out, (u64)v);
    } else if constexpr (k == Type_Kind::FLOAT) {
        print_f64(out, (f64)v);
    } else if constexpr (k == Type_Kind::STRING || std::is_same_v<M, std::string_view>) {
        print_quoted(out, v);
    } else if constexpr (k == Type_Kind::ENUM) {
        print_enum(out, v);
    } else if constexpr (k == Type_Kind::VARIANT) {
        // Integers as their base; 128-bit ones (Dideri_Time) as "{low, high}".
        using B = typename Variant_Of<M>::type;
        const B base = std::bit_cast<B>(v);
        if constexpr (kind_v<B> == Type_Kind::STRUCT) {
            out.push_back('{');
            print_value(out, base.low, skip_note);
            out.append(", ");
            print_value(out, base.high, skip_note);
            out.push_back('}');
        } else
            print_value(out, base, skip_note);
    } else if constexpr (k == Type_Kind::ARRAY) {
        print_array(out, v, skip_note);
    } else if constexpr (k == Type_Kind::STRUCT) {
        struct_tprint(v, out, skip_note);
    } else if constexpr (std::is_pointer_v<M>) {
        print_address(out, std::bit_cast<const void *>(v));
    } else if constexpr (requires { requires std::is_pointer_v<decltype(v.get())>; }) {
        print_address(out, (const void *)v.get());  // shared and unique pointers
    } else if constexpr (requires { format_value(out, v); }) {
        format_value(out, v);
    } else {
        out.push_back('?');
    }
}

template <class T, size_t I> void print_member(const T &record, std::string &out, std::string_view skip_note) {
    using M = member_type<T, I>;
    constexpr auto &member = member_v<T, I>;
    if constexpr (!is_secret_member<T, I>()) {
        if (!skip_note.empty() && member.notes.has(skip_note)) return;
        out.append(member.name);
        out.append(": ");
        if constexpr (is_union_record<M>()) {
            if constexpr (note_v<T, I>.union_selector_index >= 0)
                visit_union<T, I>(record, [&](const auto &alternative) { print_value(out, alternative, skip_note); });
        } else if constexpr (member_v<T, I>.ptr == nullptr) {
            // A member that exists only in the description (the fields App_Version overlays).
            static_assert(member_v<T, I>.offset >= 0 && std::is_trivially_copyable_v<M>);
            M v;
            memcpy((void *)&v, (const u8 *)&record + member.offset, sizeof v);
            print_value(out, v, skip_note);
        } else {
            print_value(out, record.*(member.ptr), skip_note);
        }
        out.append("; ");
    }
}

}  // namespace dv

template <class T> void struct_tprint(const T &value, std::string &builder, std::string_view skip_note) {
    builder.append("{ ");
    if constexpr (!dv::is_secret_type<T>())
        dv::for_each_member<T>([&](auto ic) { dv::print_member<T, decltype(ic)::value>(value, builder, skip_note); });
    builder.append("}");
}

// "%" prints a described record as the struct printer does, without the
// members noted "NoPrint".
template <class T>
requires(dv::Has_Own_Desc<T> && !dv::record_flags<T>.is_union) void format_value(std::string &out, const T &record) {
    struct_tprint(record, out, "NoPrint");
}
