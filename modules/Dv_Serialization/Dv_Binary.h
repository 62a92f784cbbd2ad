#pragma once
// The Dv binary form: one writer, one reader, one size counter, each a single
// template over the record descriptions. Every choice is `if constexpr`, so a
// codec makes no decision by type while the program runs.
//
// Writers never grow their buffer and zero every padding byte of the images
// they copy, so one value always gives the same bytes. Readers test before
// they allocate: a count is refused when the bytes left cannot hold it, and no
// test can overflow. A failed read leaves a value that dv_free (or its
// destructor) releases whole.
#include <algorithm>
#include <cstring>

#include "Dv_Serialization/Dv_Union.h"

// Output bytes of a fixed capacity.
struct Dv_Out {
    u8 *data = nullptr;
    s64 count = 0;
    Dv_Out() = default;
    Dv_Out(void *d, s64 n) : data((u8 *)d), count(n) {}
    explicit Dv_Out(std::string &s) : data((u8 *)s.data()), count((s64)s.size()) {}
};
// Input bytes.
struct Dv_In {
    const u8 *data = nullptr;
    s64 count = 0;
    Dv_In() = default;
    Dv_In(const void *d, s64 n) : data((const u8 *)d), count(n) {}
    Dv_In(std::string_view s) : data((const u8 *)s.data()), count((s64)s.size()) {}
};

template <class T> bool write_binary(Dv_Out buffer, s64 *offset, const T &t);
template <class T> bool read_binary(Dv_In buffer, s64 *offset, T *t);
// The exact number of bytes write_binary puts out for t.
template <class T> s64 binary_size(const T &t);

namespace dv {

// Bytes left from offset; negative when the offset lies outside the buffer.
inline s64 room(s64 count, s64 offset) { return (offset < 0 || offset > count) ? -1 : count - offset; }

inline bool put_bytes(Dv_Out b, s64 *offset, const void *src, s64 n) {
    if (n > room(b.count, *offset)) return false;
    if (n > 0) memcpy(b.data + *offset, src, (size_t)n);
    *offset += n;
    return true;
}
inline bool get_bytes(Dv_In b, s64 *offset, void *dst, s64 n) {
    if (n > room(b.count, *offset)) return false;
    if (n > 0) memcpy(dst, b.data + *offset, (size_t)n);
    *offset += n;
    return true;
}

template <class T> inline void zero_padding(u8 *image) {
    for (const Byte_Range &r : padding_ranges<T>) memset(image + r.offset, 0, (size_t)r.size);
}
template <class T> inline void normalize_bools(u8 *image) {
    for (s64 at : bool_bytes<T>) image[at] = image[at] != 0;
}

// count raw images of E: one copy, then the padding cleared in cache-sized
// chunks so the pass stays at memory speed.
template <class E> inline void copy_images_out(u8 *dst, const E *src, s64 count) {
    constexpr s64 size = image_size<E>;
    if constexpr (padding_ranges<E>.size() == 0) {
        memcpy(dst, src, (size_t)(count * size));
    } else {
        constexpr s64 chunk = std::max<s64>(1, 8192 / size);
        for (s64 i = 0; i < count; i += chunk) {
            s64 n = std::min(chunk, count - i);
            u8 *d = dst + i * size;
            memcpy(d, src + i, (size_t)(n * size));
            for (s64 j = 0; j < n; ++j) zero_padding<E>(d + j * size);
        }
    }
}
template <class E> inline void copy_images_in(E *dst, const u8 *src, s64 count) {
    constexpr s64 size = image_size<E>;
    memcpy((void *)dst, src, (size_t)(count * size));
    if constexpr (bool_bytes<E>.size() > 0)
        for (s64 j = 0; j < count; ++j) normalize_bools<E>((u8 *)(dst + j));
}

template <class T> inline bool put_image(Dv_Out b, s64 *offset, const T &t) {
    constexpr s64 size = image_size<T>;
    if constexpr (size == 0)
        return true;
    else {
        if (size > room(b.count, *offset)) return false;
        copy_images_out<T>(b.data + *offset, &t, 1);
        *offset += size;
        return true;
    }
}
template <class T> inline bool get_image(Dv_In b, s64 *offset, T *t) {
    constexpr s64 size = image_size<T>;
    if constexpr (size == 0)
        return true;
    else {
        if (size > room(b.count, *offset)) return false;
        copy_images_in<T>(t, b.data + *offset, 1);
        *offset += size;
        return true;
    }
}

template <class T, size_t I> inline bool write_member(Dv_Out b, s64 *offset, const T &t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return true;
    else if constexpr (note.union_selector_index >= 0)
        return visit_union<T, I>(t, [&](const auto &alt) { return write_binary(b, offset, alt); });
    else
        return write_binary(b, offset, t.*(member_v<T, I>.ptr));
}
template <class T, size_t I> inline bool read_member(Dv_In b, s64 *offset, T *t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return true;
    else if constexpr (note.union_selector_index >= 0)
        return visit_union<T, I>(*t, [&](auto &alt) { return read_binary(b, offset, &alt); });
    else
        return read_binary(b, offset, &(t->*(member_v<T, I>.ptr)));
}
template <class T, size_t I> inline s64 member_size(const T &t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return 0;
    else if constexpr (note.union_selector_index >= 0) {
        s64 n = 0;
        visit_union<T, I>(t, [&](const auto &alt) {
            n = binary_size(alt);
            return true;
        });
        return n;
    } else
        return binary_size(t.*(member_v<T, I>.ptr));
}

}  // namespace dv

template <class T> bool write_binary(Dv_Out b, s64 *offset, const T &t) {
    using namespace dv;
    if constexpr (!codec_ok<T, Form::WRITE>)
        return false;
    else if constexpr (kind_v<T> == Type_Kind::BOOL) {
        u8 byte = (bool)t ? 1 : 0;
        return put_bytes(b, offset, &byte, 1);
    } else if constexpr (can_bulk_copy<T>()) {
        return put_image(b, offset, t);
    } else if constexpr (kind_v<T> == Type_Kind::STRING) {
        s64 n = (s64)t.size();
        s64 left = room(b.count, *offset);
        if (left < 8 || n > left - 8) return false;
        memcpy(b.data + *offset, &n, 8);
        if (n > 0) memcpy(b.data + *offset + 8, t.data(), (size_t)n);
        *offset += 8 + n;
        return true;
    } else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        s64 count = (s64)t.size();
        if (!put_bytes(b, offset, &count, 8)) return false;
        if (count <= 0) return true;
        if constexpr (can_bulk_copy<E>()) {
            s64 n = count * image_size<E>;
            if (n > room(b.count, *offset)) return false;
            copy_images_out<E>(b.data + *offset, t.data(), count);
            *offset += n;
            return true;
        } else {
            for (const E &e : t)
                if (!write_binary(b, offset, e)) return false;
            return true;
        }
    } else {
        static_assert(kind_v<T> == Type_Kind::STRUCT);
        return [&]<size_t... I>(std::index_sequence<I...>) { return (write_member<T, I>(b, offset, t) && ... && true); }
        (std::make_index_sequence<member_count<T>>{});
    }
}

template <class T> bool read_binary(Dv_In b, s64 *offset, T *t) {
    using namespace dv;
    if constexpr (!codec_ok<T, Form::READ>)
        return false;
    else if constexpr (kind_v<T> == Type_Kind::BOOL) {
        u8 byte;
        if (!get_bytes(b, offset, &byte, 1)) return false;
        *t = byte != 0;
        return true;
    } else if constexpr (can_bulk_copy<T>()) {
        return get_image(b, offset, t);
    } else if constexpr (kind_v<T> == Type_Kind::STRING) {
        s64 count;
        if (!get_bytes(b, offset, &count, 8)) return false;
        // A negative size is no size at all: refused, never taken as empty.
        if (count <= 0) {
            t->clear();
            return count == 0;
        }
        if (count > room(b.count, *offset)) {
            t->clear();
            return false;
        }
        t->assign((const char *)b.data + *offset, (size_t)count);
        *offset += count;
        return true;
    } else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        s64 count;
        if (!get_bytes(b, offset, &count, 8)) return false;
        if (count <= 0) {
            t->clear();
            return count == 0;
        }
        s64 left = room(b.count, *offset);
        if constexpr (can_bulk_copy<E>()) {
            constexpr s64 size = image_size<E>;
            if (count > left / size) return false;
            if constexpr (size == 1 && sizeof(E) == 1 && bool_bytes<E>.size() == 0 && std::is_trivially_copyable_v<E>) {
                // Bulk bytes (uploads, downloads): copied once, not zeroed first.
                const E *from = (const E *)(b.data + *offset);
                t->assign(from, from + count);
            } else {
                t->resize((size_t)count);
                copy_images_in<E>(t->data(), b.data + *offset, count);
            }
            *offset += count * size;
            return true;
        } else {
            // Storage grows with the elements that really arrive; the count only
            // bounds it, so a hostile count costs nothing.
            if (count > left / min_wire_size<E>()) return false;
            t->clear();
            t->reserve((size_t)std::min<s64>(count, std::max<s64>(1, left / (s64)sizeof(E))));
            for (s64 i = 0; i < count; ++i) {
                t->emplace_back();
                if (!read_binary(b, offset, &t->back())) return false;
            }
            return true;
        }
    } else {
        static_assert(kind_v<T> == Type_Kind::STRUCT);
        return [&]<size_t... I>(std::index_sequence<I...>) { return (read_member<T, I>(b, offset, t) && ... && true); }
        (std::make_index_sequence<member_count<T>>{});
    }
}

template <class T> s64 binary_size(const T &t) {
    using namespace dv;
    if constexpr (!codec_ok<T, Form::SIZE>)
        return 0;
    else if constexpr (kind_v<T> == Type_Kind::BOOL)
        return 1;
    else if constexpr (can_bulk_copy<T>())
        return image_size<T>;
    else if constexpr (kind_v<T> == Type_Kind::STRING)
        return 8 + (s64)t.size();
    else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        if constexpr (can_bulk_copy<E>())
            return 8 + (s64)t.size() * image_size<E>;
        else {
            s64 n = 8;
            for (const E &e : t) n += binary_size(e);
            return n;
        }
    } else {
        return [&]<size_t... I>(std::index_sequence<I...>) { return (member_size<T, I>(t) + ... + 0); }
        (std::make_index_sequence<member_count<T>>{});
    }
}

// Big records compile their codecs once: DV_EXTERN_BINARY(T) in the header that
// declares T, DV_INSTANTIATE_BINARY(T) in one .cpp of its area.
#define DV_EXTERN_BINARY(T)                                         \
    extern template bool write_binary<T>(Dv_Out, s64 *, const T &); \
    extern template bool read_binary<T>(Dv_In, s64 *, T *);         \
    extern template s64 binary_size<T>(const T &);
#define DV_INSTANTIATE_BINARY(T)                             \
    template bool write_binary<T>(Dv_Out, s64 *, const T &); \
    template bool read_binary<T>(Dv_In, s64 *, T *);         \
    template s64 binary_size<T>(const T &);
