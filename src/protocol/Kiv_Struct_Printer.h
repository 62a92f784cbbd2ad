#pragma once
// Message records as one line for the logs. Every request, response and
// notification record prints through the same template; the content bytes of
// uploads and downloads (noted "NoPrint") and every credential are left out.
#include "Base/Format.h"
#include "Dv_Serialization/Dv_Print.h"

// "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }",
// in temporary storage until the end of the tick. The record is read in place.
template <class T> std::string_view kiv_struct_tprint(const T &record) {
    Scratch_Builder b;
    struct_tprint(record, *b.text, "NoPrint");
    return tcopy(*b.text);
}

// The text of the active alternative of a tagged union record (the content of
// a message); empty when its selector names no alternative.
template <class R> std::string_view kiv_union_content_tprint(const R &record) {
    std::string_view text;
    kiv_expand_union(record, [&](const auto &alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        if constexpr (dv::kind_v<A> == dv::Type_Kind::STRUCT) {
            text = kiv_struct_tprint(alternative);
        } else {
            Scratch_Builder b;
            dv::print_value(*b.text, alternative, "NoPrint");
            text = tcopy(*b.text);
        }
    });
    return text;
}
