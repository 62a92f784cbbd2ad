#pragma once
// Tagged unions: a record holds a selector (an enumeration) and a union whose
// alternatives are named like the selector's values in lower case. One visit
// serves the codecs, freeing and the printers: it calls a procedure on the
// alternative that the selector names, and on nothing for a value without a
// name (a damaged or foreign message), so nothing is ever indexed by it.
#include "Dv_Serialization/Dv_Rules.h"

namespace dv {

// The selector value that names alternative A of union U: the value whose
// name, lowered, is the alternative's name; -1 when none does.
template <class U, class S> constexpr int value_of_alternative(size_t alternative) {
    constexpr auto names = member_names<U>();
    constexpr auto &values = enum_info_v<S>.values;
    for (size_t k = 0; k < values.size(); ++k)
        if (is_lowered_name(values[k].name, names[alternative])) return (int)k;
    return -1;
}

// A visitor may answer (false stops a codec) or return nothing.
template <class F, class A> inline bool call_visitor(F &f, A &alternative) {
    if constexpr (std::is_void_v<decltype(f(alternative))>) {
        f(alternative);
        return true;
    } else
        return (bool)f(alternative);
}

// Calls f on the alternative of u that selector names, testing the selector
// once per alternative in the union's order; gives f's answer, or true when
// the selector names none.
template <class S, class V, class F> inline bool visit_alternative(S selector, V &u, F &&f) {
    using U = std::remove_const_t<V>;
    constexpr auto &values = enum_info_v<S>.values;
    bool result = true;
    [&]<size_t... A>(std::index_sequence<A...>) {
        auto try_one = [&]<size_t K>(std::integral_constant<size_t, K>) {
            constexpr int v = value_of_alternative<U, S>(K);
            if constexpr (v < 0)
                return false;
            else {
                if (selector != values[(size_t)v].value) return false;
                result = call_visitor(f, u.*(member_v<U, K>.ptr));
                return true;
            }
        };
        (void)(try_one(std::integral_constant<size_t, A>{}) || ...);
    }
    (std::make_index_sequence<member_count<U>>{});
    return result;
}

// The same for union member I of record T, whose note names its selector.
template <class T, size_t I, class R, class F> inline bool visit_union(R &record, F &&f) {
    constexpr Dv_Note note = note_v<T, I>;
    using S = member_type<T, (size_t)note.union_selector_index>;
    return visit_alternative<S>(record.*(member_v<T, (size_t)note.union_selector_index>.ptr),
                                record.*(member_v<T, I>.ptr), f);
}

// The first member of T whose type is a union; -1 when there is none.
template <class T> consteval int first_union_member() {
    int found = -1;
    for_each_member<T>([&](auto ic) {
        constexpr size_t I = decltype(ic)::value;
        if (found < 0 && is_union_record<member_type<T, I>>()) found = (int)I;
    });
    return found;
}

// What makes a record a complete tagged union: a union member whose note names
// its selector, an alternative for every selector value and a selector value
// for every alternative, so that neither can be added without the other.
template <class T> consteval Msg_List tagged_union_errors() {
    Msg_List errors;
    constexpr int I = first_union_member<T>();
    if constexpr (I < 0) {
        errors.add(format_msg("% has no union member to expand", message_name<T>()));
    } else if constexpr (note_v<T, (size_t)I>.union_selector_index < 0) {
        errors.add(format_msg("Union member % of % needs a selector: note it \"dv,union:<member>\"",
                              member_v<T, (size_t)I>.name, message_name<T>()));
    } else {
        using U = member_type<T, (size_t)I>;
        using S = member_type<T, (size_t)note_v<T, (size_t)I>.union_selector_index>;
        if constexpr (!Has_Enum_Info<S>) {
            errors.add(format_msg("The selector of % needs an enumeration declared with DV_ENUM or DV_ENUM_INFO",
                                  message_name<T>()));
        } else {
            for (const auto &ev : enum_info_v<S>.values)
                if (alternative_index<U>(ev.name) < 0)
                    errors.add(format_msg("Union % has no alternative for selector value % (its name in lower case)",
                                          message_name<U>(), ev.name));
            constexpr auto names = member_names<U>();
            for (size_t a = 0; a < names.size(); ++a)
                if (value_of_alternative<U, S>(a) < 0)
                    errors.add(format_msg("Alternative % of union % has no value of % named like it", names[a],
                                          message_name<U>(), enum_info_v<S>.name));
        }
    }
    return errors;
}

}  // namespace dv

// Calls f on the active alternative of record's tagged union (its first union
// member, chosen by that member's selector); nothing for a selector value
// without an alternative. A record whose selector values and alternatives do
// not match one to one does not build. Gives f's answer, or true when nothing
// ran.
template <class R, class F> inline bool kiv_expand_union(R &record, F &&f) {
    using T = std::remove_const_t<R>;
    constexpr dv::Msg_List errors = dv::tagged_union_errors<T>();
    static_assert(dv::report_all<errors>());
    if constexpr (errors.count > 0)
        return false;
    else
        return dv::visit_union<T, (size_t)dv::first_union_member<T>()>(record, f);
}
