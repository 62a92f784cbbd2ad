#pragma once
// dv_free: gives back what reading allocated inside a value, following the same
// description as the codecs: strings, arrays, the serialized members of records
// that are not copied whole, and of a union only the alternative its selector
// names. Members without a dv note are never touched.
#include "Dv_Serialization/Dv_Binary.h"

template <class T> void dv_free(T *t);

namespace dv {
template <class T, size_t I> inline void free_member(T *t) {
    constexpr Dv_Note note = note_v<T, I>;
    using M = member_type<T, I>;
    if constexpr (!note.serialize)
        return;
    else if constexpr (note.union_selector_index >= 0)
        visit_union<T, I>(*t, [](auto &alt) {
            dv_free(&alt);
            return true;
        });
    else if constexpr (should_call_dv_free<M>())
        dv_free(&(t->*(member_v<T, I>.ptr)));
}
}  // namespace dv

template <class T> void dv_free(T *t) {
    using namespace dv;
    if constexpr (!codec_ok<T, Form::FREE>)
        return;
    else if constexpr (kind_v<T> == Type_Kind::STRING) {
        std::string().swap(*t);
    } else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        if constexpr (should_call_dv_free<E>())
            for (E &e : *t) dv_free(&e);
        if constexpr (array_kind<T> == Array_Kind::RESIZABLE) T().swap(*t);
    } else if constexpr (kind_v<T> == Type_Kind::STRUCT && should_call_dv_free<T>()) {
        [&]<size_t... I>(std::index_sequence<I...>) { (free_member<T, I>(t), ...); }
        (std::make_index_sequence<member_count<T>>{});
    }
}

#define DV_EXTERN_FREE(T) extern template void dv_free<T>(T *);
#define DV_INSTANTIATE_FREE(T) template void dv_free<T>(T *);
