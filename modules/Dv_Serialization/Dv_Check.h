#pragma once
// dv_values_known: whether every enumeration value and union selector that the
// binary form of a value carries is one its enumeration declares. The readers
// take such bytes as they come; code that meets outside input asks this right
// after reading, so an unknown value is refused where it enters instead of
// reaching a table lookup or a switch that has no case for it.
//
// It follows the same descriptions as the codecs: serialized members only, of
// a union only the alternative its selector names, arrays element by element.
// Every enumeration it meets must be described (DV_ENUM or DV_ENUM_INFO), and
// described before the first record that holds it: the compilers remember
// what they found there.
#include "Dv_Serialization/Dv_Binary.h"

template <class T> bool dv_values_known(const T &t);

namespace dv {

template <class E> constexpr bool enum_value_known(E v) {
    if constexpr (enum_info_v<E>.flags) {
        // A combination of declared bits.
        using B = std::underlying_type_t<E>;
        u64 declared = 0;
        for (const auto &ev : enum_info_v<E>.values) declared |= (u64)(B)ev.value;
        return ((u64)(B)v & ~declared) == 0;
    } else {
        for (const auto &ev : enum_info_v<E>.values)
            if (ev.value == v) return true;
        return false;
    }
}

// Whether a value of T can hold an enumeration at all, so that arrays of bytes
// and of plain numbers are not walked.
template <class T> consteval bool holds_enum();
template <class T, size_t I> consteval bool member_holds_enum() {
    if constexpr (!note_v<T, I>.serialize)
        return false;
    else
        return holds_enum<member_type<T, I>>();
}
template <class T> consteval bool holds_enum() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::ENUM)
        return true;
    else if constexpr (k == Type_Kind::ARRAY)
        return holds_enum<array_elem<T>>();
    else if constexpr (k == Type_Kind::STRUCT) {
        if constexpr (is_bulk_by_name<T>())
            return false;
        else
            return []<size_t... I>(std::index_sequence<I...>) { return (member_holds_enum<T, I>() || ... || false); }
        (std::make_index_sequence<member_count<T>>{});
    } else
        return false;
}

template <class T, size_t I> inline bool member_values_known(const T &t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return true;
    else if constexpr (note.union_selector_index >= 0) {
        // An unknown selector selects nothing: the value is refused.
        if (!enum_value_known(t.*(member_v<T, (size_t)note.union_selector_index>.ptr))) return false;
        return visit_union<T, I>(t, [](const auto &alt) { return dv_values_known(alt); });
    } else if constexpr (!holds_enum<member_type<T, I>>())
        return true;
    else
        return dv_values_known(t.*(member_v<T, I>.ptr));
}

}  // namespace dv

template <class T> bool dv_values_known(const T &t) {
    using namespace dv;
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::ENUM) {
        static_assert(Has_Enum_Info<T>,
                      "dv_values_known needs every enumeration described with DV_ENUM or DV_ENUM_INFO");
        return enum_value_known(t);
    } else if constexpr (!holds_enum<T>()) {
        return true;
    } else if constexpr (k == Type_Kind::ARRAY) {
        for (const auto &e : t)
            if (!dv_values_known(e)) return false;
        return true;
    } else {
        static_assert(k == Type_Kind::STRUCT);
        return [&]<size_t... I>(std::index_sequence<I...>) { return (member_values_known<T, I>(t) && ... && true); }
        (std::make_index_sequence<member_count<T>>{});
    }
}
