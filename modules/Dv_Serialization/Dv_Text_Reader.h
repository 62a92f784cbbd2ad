#pragma once
// The Dv text form as read: one template over the record descriptions for the
// indented form (read_text) and one for csv items (read_csv). Everything the
// writers write reads back to the same value.
//
// A record reads its members in any order; a member missing from the text
// keeps its value, a member given twice takes the later text. A record ends at
// the first line of a lower level, at a blank line or at the end of the text.
// A property it does not know is logged and skipped with its deeper lines, and
// the members after it are still read. A line deeper than the members, a line
// of spaces among them, or a value the member's scanner refuses fails the
// record, which logs "Failed to deserialize <type>"; so does every enclosing
// record. An array's count only reserves room, bounded by the bytes left; the
// elements are the element lines found.
//
// Sections: the entry points - sizes and names - records - element lines - csv lines in pieces - arrays, bodies and
// csv items - compiling once - reading in parts.
#include <algorithm>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "Base/Log.h"
#include "Dv_Serialization/Dv_Text_Writer.h"

// ---- The entry points -----------------------------------------------------------

// skip_property_name false: the line at *offset starts with the value's name,
// which must stand at expected_indentation (it is not compared). true: the
// caller has taken the name, and *offset is at the value.
template <class T> bool read_text(std::string_view buffer, s64 *offset, T *t, s64 expected_indentation,
                                  bool skip_property_name = false, bool force_csv = false);
// The items of one value from *position; tokens end at ':' or at the line's
// end, a string's bytes are taken by their count.
template <class T> bool read_csv(std::string_view view, s64 *position, T *t);

// ---- Sizes and names ------------------------------------------------------------

namespace dv {

// A record with members of its own lines (not one of the one-line records).
template <class T> consteval bool is_text_record() { return kind_v<T> == Type_Kind::STRUCT && !is_one_line_value<T>(); }
// Values whose name stands alone on its line.
template <class T> consteval bool needs_own_line() {
    if constexpr (kind_v<T> == Type_Kind::ARRAY)
        return array_kind<T> == Array_Kind::FIXED;
    else
        return is_text_record<T>();
}

// The fewest bytes one value takes in csv: a count for the elements of an
// array inside an item, checked against the bytes left before anything grows.
template <class T> consteval s64 min_csv_size();
template <class T, size_t I> consteval s64 member_min_csv_size() {
    if constexpr (!note_v<T, I>.serialize || is_union_record<member_type<T, I>>())
        return 0;
    else
        return min_csv_size<member_type<T, I>>();
}
template <class T> consteval s64 min_csv_size() {
    if constexpr (is_one_line_value<T>())
        return 1;
    else if constexpr (kind_v<T> == Type_Kind::ARRAY) {
        if constexpr (array_kind<T> == Array_Kind::FIXED)
            return (s64)Array_Traits<T>::count * min_csv_size<array_elem<T>>();
        else
            return 1;
    } else if constexpr (kind_v<T> == Type_Kind::STRUCT)
        return []<size_t... I>(std::index_sequence<I...>) { return (member_min_csv_size<T, I>() + ... + 0); }
    (std::make_index_sequence<member_count<T>>{});
    else return 0;
}

template <class T> inline std::string_view text_type_name() {
    static constexpr auto name = type_name<T>();
    return name.view();
}

// Room for count elements, but never more memory than the text left could
// describe: the count is only a hint and may lie.
template <class A> inline void reserve_for_text(A *array, s64 count, s64 bytes_left) {
    if (count <= 0) return;
    s64 n = std::min(count, bytes_left / (s64)sizeof(array_elem<A>));
    if (n > 0) array->reserve((size_t)n);
}

// ---- Records --------------------------------------------------------------------

template <class T>
bool read_text_body(std::string_view buffer, s64 *offset, T *t, s64 expected, bool skip, bool force_csv);

// One member's value by the kind of its type. A record's lines lie one level
// deeper than its name, an array's elements are placed by the array itself.
template <class M> inline bool read_text_value(std::string_view buffer, s64 *offset, M *m, s64 member_level,
                                               bool value_on_line, bool csv) {
    if constexpr (needs_own_line<M>()) {
        if (value_on_line) {
            log_error("Failed to deserialize %, mismatch indentation", text_type_name<M>());
            return false;
        }
    }
    if constexpr (is_text_record<M>())
        return read_text(buffer, offset, m, member_level + 1, true, false);
    else
        return read_text(buffer, offset, m, member_level, true, csv);
}

template <class T, size_t I>
inline bool read_text_member(std::string_view buffer, s64 *offset, T *t, s64 member_level, bool value_on_line) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (note.union_selector_index >= 0) {
        bool selected = false;
        bool ok = visit_union<T, I>(*t, [&](auto &alt) {
            selected = true;
            return read_text_value(buffer, offset, &alt, member_level, value_on_line, false);
        });
        // A selector without an alternative reads nothing: its text is passed over.
        if (!selected) dv_skip_property_value(buffer, offset, value_on_line, member_level);
        return ok;
    } else {
        return read_text_value(buffer, offset, &(t->*(member_v<T, I>.ptr)), member_level, value_on_line, note.csv);
    }
}

template <class T> bool read_record_text(std::string_view buffer, s64 *offset, T *t, s64 member_level) {
    const s64 size = (s64)buffer.size();
    bool success = true;
    for (;;) {
        const s64 line_start = *offset;
        Dv_Property_Name p = consume_property_name(buffer, offset);
        const bool at_end = line_start + p.indentation >= size;
        const bool blank = p.name.empty() && p.indentation == 0 && !p.value_on_line;
        if (at_end || blank || p.indentation < member_level) {
            *offset = line_start;
            break;
        }
        if (p.name.empty() || p.indentation > member_level) {
            log_error("Failed to deserialize %, mismatch indentation", message_name<T>());
            *offset = line_start;
            success = false;
            break;
        }
        bool matched = false;
        for_each_member<T>([&](auto ic) {
            constexpr size_t I = decltype(ic)::value;
            if constexpr (note_v<T, I>.serialize) {
                if (!matched && p.name == member_v<T, I>.name) {
                    matched = true;
                    success = read_text_member<T, I>(buffer, offset, t, member_level, p.value_on_line);
                }
            }
        });
        if (!matched) {
            log_error("Couldn't find property '%' in '%'", p.name, message_name<T>());
            dv_skip_property_value(buffer, offset, p.value_on_line, member_level);
        }
        if (!success) break;
    }
    if (!success) log_error("Failed to deserialize %", message_name<T>());
    return success;
}

// ---- Element lines --------------------------------------------------------------

// The element lines of an array in the indented form. add() gives the next
// element to fill, or null when a fixed array is full.
template <class E, class Add>
bool read_element_lines(std::string_view buffer, s64 *offset, s64 array_level, Add &&add) {
    const s64 element_level = array_level + 1;
    for (;;) {
        const s64 old = *offset;
        if (old >= (s64)buffer.size()) return true;
        std::string_view line = consume_line(buffer, offset);
        if (line.empty()) return true;
        s64 indentation = get_line_indentation(line);
        if constexpr (!is_text_leaf<E>()) {
            if (indentation == array_level && indentation < (s64)line.size() && line[(size_t)indentation] == '-')
                continue;
        }
        if (indentation != element_level) {
            *offset = old;
            return true;
        }
        if constexpr (is_text_leaf<E>()) {
            *offset = old + indentation;
        } else {
            *offset = old;
            // A line of spaces would read as an element of nothing, again and again.
            if (indentation == (s64)line.size()) return false;
        }
        E *e = add();
        if (!e) return false;
        if (!read_text(buffer, offset, e, element_level, true, false)) return false;
        if (*offset <= old) return false;
    }
}

// The indentation of the line at offset (within the buffer) and whether the
// line holds anything after it, found without scanning to its end: what
// consume_line and get_line_indentation would give for it.
struct Dv_Line_Start {
    s64 indentation = 0;
    bool empty = false;  // a blank line: nothing before its line end
    char first = 0;      // the byte after the indentation, 0 when there is none on the line
};
inline Dv_Line_Start dv_line_start(std::string_view buffer, s64 offset) {
    const s64 size = (s64)buffer.size();
    const char *p = buffer.data();
    s64 i = offset;
    while (i < size && p[i] == ' ') i++;
    Dv_Line_Start r;
    r.indentation = i - offset;
    // The line's end: LF, a CR right before an LF, or the end of the buffer.
    bool at_line_end = i >= size || p[i] == '\n' || (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n');
    r.empty = at_line_end && i == offset;
    if (!at_line_end) r.first = p[i];
    return r;
}

// Csv, one element per line; the lines that start before end.
template <class E, class Add>
bool read_csv_element_lines(std::string_view buffer, s64 *offset, s64 array_level, Add &&add, s64 end) {
    const s64 element_level = array_level + 1;
    for (;;) {
        const s64 old = *offset;
        if (old >= end) return true;
        const Dv_Line_Start line = dv_line_start(buffer, old);
        if (line.empty) {
            consume_line(buffer, offset);
            return true;
        }
        const s64 indentation = line.indentation;
        if (indentation == array_level && line.first == '-') {
            consume_line(buffer, offset);
            continue;
        }
        if (indentation != element_level) return true;
        E *e = add();
        if (!e) {
            consume_line(buffer, offset);
            return false;
        }
        s64 position = old + indentation;
        bool ok = read_csv(buffer, &position, e);
        // Whatever follows the element's items on its line is ignored.
        *offset = position;
        skip_rest_of_line(buffer, offset);
        if (!ok) return false;
    }
}
template <class E, class Add>
bool read_csv_element_lines(std::string_view buffer, s64 *offset, s64 array_level, Add &&add) {
    return read_csv_element_lines<E>(buffer, offset, array_level, add, (s64)buffer.size());
}

enum class Csv_Line : u8 { ABSENT, READ, FAILED };

// Csv, every item on one line. A missing or misplaced line reads nothing.
template <class E, class Add>
Csv_Line read_csv_value_line(std::string_view buffer, s64 *offset, s64 array_level, Add &&add) {
    const s64 old = *offset;
    if (old >= (s64)buffer.size()) return Csv_Line::ABSENT;
    std::string_view line = consume_line(buffer, offset);
    if (line.empty()) return Csv_Line::ABSENT;
    s64 indentation = get_line_indentation(line);
    if (indentation != array_level + 1) {
        *offset = old;
        return Csv_Line::ABSENT;
    }
    s64 position = old + indentation;
    bool ok = true;
    while (!csv_at_line_end(buffer, position)) {
        E *e = add();
        if (!e || !read_csv(buffer, &position, e)) {
            ok = false;
            break;
        }
    }
    *offset = position;
    skip_rest_of_line(buffer, offset);
    return ok ? Csv_Line::READ : Csv_Line::FAILED;
}

// The elements of an array, in whichever of the three forms it is written;
// ABSENT where a csv line of leaf values is not there at all.
template <class E, class Add>
Csv_Line read_array_elements(std::string_view buffer, s64 *offset, s64 expected, bool force_csv, Add &&add) {
    bool ok;
    if (force_csv) {
        if constexpr (is_text_leaf<E>())
            return read_csv_value_line<E>(buffer, offset, expected, add);
        else
            ok = read_csv_element_lines<E>(buffer, offset, expected, add);
    } else {
        ok = read_element_lines<E>(buffer, offset, expected, add);
    }
    return ok ? Csv_Line::READ : Csv_Line::FAILED;
}

// ---- Csv lines in pieces --------------------------------------------------------

// The csv record lines of an array from *offset (after its count line), split
// in up to `parts` pieces read at once: read_piece(k, n, &stop, end) reads the
// lines of piece k of n from stop until end, each piece but the first on a
// thread of its own, and says whether they read. The pieces are taken only
// when each stopped exactly where the next one starts.
template <class Read_Piece>
bool read_csv_lines_split(std::string_view buffer, s64 *offset, s64 parts, Read_Piece &&read_piece) {
    const s64 size = (s64)buffer.size();
    const s64 at = *offset;
    if (parts < 2 || at < 0 || at > size) return false;
    Array<s64> starts{at};
    for (s64 k = 1; k < parts; k++) {
        size_t line_feed = buffer.find('\n', (size_t)(at + (size - at) / parts * k));
        if (line_feed == std::string_view::npos || (s64)line_feed + 1 >= size) break;
        if ((s64)line_feed + 1 > starts.back()) starts.push_back((s64)line_feed + 1);
    }
    const size_t n = starts.size();
    if (n < 2) return false;
    Array<s64> stops(n);
    std::unique_ptr<bool[]> read(new bool[n]());
    // Each piece's position is its thread's own until the end: side by side
    // in one array, every line's step would take the others' cache line.
    auto run = [&](size_t k) {
        s64 end = k + 1 < n ? starts[k + 1] : size;
        s64 stop = starts[k];
        read[k] = read_piece(k, n, &stop, end);
        stops[k] = stop;
    };
    Array<std::thread> threads;
    threads.reserve(n - 1);
    for (size_t k = 1; k < n; k++) threads.emplace_back(run, k);
    run(0);
    for (std::thread &thread : threads) thread.join();
    for (size_t k = 0; k < n; k++)
        if (!read[k] || (k + 1 < n && stops[k] != starts[k + 1])) return false;
    *offset = stops[n - 1];
    return true;
}

// The pieces' elements into arrays of their own, in order.
template <class E> bool read_csv_lines_in_pieces(std::string_view buffer, s64 *offset, s64 count, Array<Array<E>> *t,
                                                 s64 array_level, s64 parts) {
    if (parts < 2) return false;
    Array<Array<E>> pieces((size_t)parts);
    size_t used = 0;
    auto read_piece = [&](size_t k, size_t n, s64 *stop, s64 end) {
        if (k == 0) used = n;
        // Filled apart from the others, as the positions are.
        Array<E> piece;
        reserve_for_text(&piece, count / (s64)n + 1, end - *stop);
        bool ok = read_csv_element_lines<E>(
            buffer, stop, array_level, [&]() { return &piece.emplace_back(); }, end);
        pieces[k] = std::move(piece);
        return ok;
    };
    s64 at = *offset;
    if (!read_csv_lines_split(buffer, &at, parts, read_piece)) return false;
    pieces.resize(used);
    *t = std::move(pieces);
    *offset = at;
    return true;
}

// The pieces at most that this thread's csv arrays of records are read in
// (Dv_Csv_Parts_Scope); 0 or 1: one pass.
inline thread_local s64 csv_parts = 0;

template <class E> Array<E> join_pieces(Array<Array<E>> *pieces) {
    size_t total = 0;
    for (const Array<E> &piece : *pieces) total += piece.size();
    Array<E> array = std::move((*pieces)[0]);
    array.reserve(total);
    for (size_t k = 1; k < pieces->size(); k++) {
        std::move((*pieces)[k].begin(), (*pieces)[k].end(), std::back_inserter(array));
        Array<E>().swap((*pieces)[k]);
    }
    return array;
}

// ---- Arrays, bodies and csv items -----------------------------------------------

template <class T> bool read_array_text(std::string_view buffer, s64 *offset, T *t, s64 expected, bool force_csv) {
    using E = array_elem<T>;
    if constexpr (array_kind<T> == Array_Kind::RESIZABLE) {
        s64 count;
        if (!get_property_int(buffer, offset, &count)) return false;
        // Another array type (one that keeps an element inline) holds few.
        if constexpr (kind_v<E> == Type_Kind::STRUCT && !is_text_leaf<E>() && std::is_same_v<T, Array<E>>) {
            // A piece of about 512 KiB per thread pays for the thread.
            s64 parts = std::min(csv_parts, ((s64)buffer.size() - *offset) >> 19);
            Array<Array<E>> pieces;
            if (force_csv && parts > 1 && read_csv_lines_in_pieces(buffer, offset, count, &pieces, expected, parts)) {
                *t = join_pieces(&pieces);
                return true;
            }
        }
        T array;
        reserve_for_text(&array, count, (s64)buffer.size() - *offset);
        auto add = [&]() -> E * { return &array.emplace_back(); };
        Csv_Line r = read_array_elements<E>(buffer, offset, expected, force_csv, add);
        if (r == Csv_Line::ABSENT) return true;
        *t = std::move(array);
        return r == Csv_Line::READ;
    } else {
        // A fixed array holds exactly its count of elements.
        constexpr s64 N = (s64)Array_Traits<T>::count;
        s64 n = 0;
        auto add = [&]() -> E * { return n < N ? &(*t)[(size_t)n++] : nullptr; };
        Csv_Line r = read_array_elements<E>(buffer, offset, expected, force_csv, add);
        if (r == Csv_Line::ABSENT) return true;
        return r == Csv_Line::READ && n == N;
    }
}

template <class T> bool read_text_body(std::string_view buffer, s64 *offset, T *t, [[maybe_unused]] s64 expected,
                                       [[maybe_unused]] bool skip, [[maybe_unused]] bool force_csv) {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::STRING)
        return get_property_string(buffer, offset, t);
    else if constexpr (k == Type_Kind::BOOL) {
        bool b;
        if (!get_property_bool(buffer, offset, &b)) return false;
        *t = b;
        return true;
    } else if constexpr (k == Type_Kind::INTEGER)
        return get_property_int(buffer, offset, t);
    else if constexpr (k == Type_Kind::FLOAT)
        return get_property_float(buffer, offset, t);
    else if constexpr (k == Type_Kind::ENUM)
        return get_property_enum(buffer, offset, t);
    else if constexpr (k == Type_Kind::VARIANT) {
        using B = typename Variant_Of<T>::type;
        B aux{};
        if (!read_text_body(buffer, offset, &aux, expected, skip, false)) return false;
        memcpy((void *)t, (const void *)&aux, sizeof aux);
        return true;
    } else if constexpr (std::is_same_v<T, App_Version>)
        return get_property_int(buffer, offset, &t->full);
    else if constexpr (std::is_same_v<T, S128> || std::is_same_v<T, U128>)
        return get_property_int128(buffer, offset, t);
    else if constexpr (k == Type_Kind::ARRAY)
        return read_array_text(buffer, offset, t, expected, force_csv);
    else {
        static_assert(k == Type_Kind::STRUCT);
        return read_record_text(buffer, offset, t, skip ? expected : expected + 1);
    }
}

template <class T, size_t I> inline bool read_csv_member(std::string_view view, s64 *position, T *t) {
    constexpr Dv_Note note = note_v<T, I>;
    if constexpr (!note.serialize)
        return true;
    else if constexpr (note.union_selector_index >= 0)
        return visit_union<T, I>(*t, [&](auto &alt) { return read_csv(view, position, &alt); });
    else
        return read_csv(view, position, &(t->*(member_v<T, I>.ptr)));
}

}  // namespace dv

template <class T> bool read_text(std::string_view buffer, s64 *offset, T *t, s64 expected_indentation,
                                  bool skip_property_name, bool force_csv) {
    using namespace dv;
    static_assert(text_form_ok<T>(), "Fixed arrays inside arrays have no text form");
    if constexpr (!codec_ok<T, Form::READ>)
        return false;
    else {
        if (*offset < 0 || *offset > (s64)buffer.size()) return false;
        if (!skip_property_name) {
            Dv_Property_Name p = consume_property_name(buffer, offset);
            if (p.indentation != expected_indentation) {
                log_error("Failed to deserialize %, mismatch indentation", text_type_name<T>());
                return false;
            }
            if constexpr (needs_own_line<T>()) {
                if (p.value_on_line) {
                    log_error("Failed to deserialize %, mismatch indentation", text_type_name<T>());
                    return false;
                }
            }
        }
        return read_text_body(buffer, offset, t, expected_indentation, skip_property_name, force_csv);
    }
}

template <class T> bool read_csv(std::string_view view, s64 *position, T *t) {
    using namespace dv;
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (!codec_ok<T, Form::READ>)
        return false;
    else if constexpr (k == Type_Kind::STRING) {
        s64 count;
        if (!csv_parse_next_integer(view, position, &count) || count < 0) return false;
        std::string_view bytes;
        if (!csv_consume_bytes(view, position, count, &bytes)) return false;
        t->assign(bytes);
        return true;
    } else if constexpr (k == Type_Kind::BOOL) {
        std::string_view token = csv_consume_next(view, position);
        if (token == "1")
            *t = true;
        else if (token == "0")
            *t = false;
        else
            return false;
        return true;
    } else if constexpr (k == Type_Kind::INTEGER) {
        return csv_parse_next_integer(view, position, t);
    } else if constexpr (k == Type_Kind::FLOAT) {
        return parse_float(csv_consume_next(view, position), t);
    } else if constexpr (k == Type_Kind::ENUM) {
        using B = std::underlying_type_t<T>;
        std::conditional_t<std::is_signed_v<B>, s64, u64> v;
        if (!csv_parse_next_integer(view, position, &v)) return false;
        *t = (T)(B)v;
        return true;
    } else if constexpr (k == Type_Kind::VARIANT) {
        using B = typename Variant_Of<T>::type;
        B aux{};
        if (!read_csv(view, position, &aux)) return false;
        memcpy((void *)t, (const void *)&aux, sizeof aux);
        return true;
    } else if constexpr (std::is_same_v<T, App_Version>) {
        return csv_parse_next_integer(view, position, &t->full);
    } else if constexpr (std::is_same_v<T, S128> || std::is_same_v<T, U128>) {
        return parse_int128(csv_consume_next(view, position), t);
    } else if constexpr (k == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        if constexpr (array_kind<T> == Array_Kind::RESIZABLE) {
            s64 count;
            if (!csv_parse_next_integer(view, position, &count) || count < 0) return false;
            s64 left = (s64)view.size() - *position;
            if (count > left / std::max<s64>(1, min_csv_size<E>())) return false;
            t->clear();
            reserve_for_text(t, count, left);
            for (s64 i = 0; i < count; i++)
                if (!read_csv(view, position, &t->emplace_back())) return false;
            return true;
        } else {
            for (auto &e : *t)
                if (!read_csv(view, position, &e)) return false;
            return true;
        }
    } else {
        static_assert(k == Type_Kind::STRUCT);
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return (read_csv_member<T, I>(view, position, t) && ... && true);
        }
        (std::make_index_sequence<member_count<T>>{});
    }
}

// ---- Compiling once -------------------------------------------------------------

// Big records compile their text codecs once: DV_EXTERN_TEXT(T) in the header
// that declares T, DV_INSTANTIATE_TEXT(T) in one .cpp of its area.
#define DV_EXTERN_TEXT(T)                                                                      \
    extern template void write_text<T>(std::string &, const T &, std::string_view, s64, bool); \
    extern template bool read_text<T>(std::string_view, s64 *, T *, s64, bool, bool);          \
    extern template void write_csv<T>(std::string &, const T &);                               \
    extern template bool read_csv<T>(std::string_view, s64 *, T *);
#define DV_INSTANTIATE_TEXT(T)                                                          \
    template void write_text<T>(std::string &, const T &, std::string_view, s64, bool); \
    template bool read_text<T>(std::string_view, s64 *, T *, s64, bool, bool);          \
    template void write_csv<T>(std::string &, const T &);                               \
    template bool read_csv<T>(std::string_view, s64 *, T *);

// ---- Reading in parts -----------------------------------------------------------

// What read_text(buffer, offset, t, expected_indentation, false, true) reads
// for an array of records in csv lines, its lines read in up to `parts` pieces
// at once, each on a thread of its own. A piece starts after a line feed and
// reads lines until one starts where the next piece starts; a line feed
// inside a string, a blank line or a line of another level makes a piece stop
// elsewhere, and then the pieces are not taken. False, changing and logging
// nothing, when the pieces do not read exactly what one pass would read: the
// caller then reads it in one pass. The _in_pieces form leaves the pieces'
// arrays apart, in order, for a caller that only walks them once.
namespace dv {
// The count line of an array to be read in parts, at *at: false when there
// is none at that level, or when parts or *at cannot be.
inline bool read_count_line_for_parts(std::string_view buffer, s64 *at, s64 expected_indentation, s64 parts,
                                      s64 *count) {
    if (parts < 2 || *at < 0 || *at > (s64)buffer.size()) return false;
    if (consume_property_name(buffer, at).indentation != expected_indentation) return false;
    return get_property_int(buffer, at, count);
}
}  // namespace dv

template <class E> bool read_csv_record_lines_in_pieces(std::string_view buffer, s64 *offset, Array<Array<E>> *t,
                                                        s64 expected_indentation, s64 parts) {
    using namespace dv;
    static_assert(kind_v<E> == Type_Kind::STRUCT);
    s64 at = *offset, count;
    if (!read_count_line_for_parts(buffer, &at, expected_indentation, parts, &count)) return false;
    if (!read_csv_lines_in_pieces(buffer, &at, count, t, expected_indentation, parts)) return false;
    *offset = at;
    return true;
}

// As read_csv_record_lines_in_pieces, each piece read by
// read_piece(k, n, count, &stop, end) (count: the array's count line, a hint
// that may lie) into whatever the caller keeps its elements in; with
// dv::read_csv_element_lines, the lines of an element level below the array.
template <class Read_Piece> bool read_csv_record_lines_split(std::string_view buffer, s64 *offset,
                                                             s64 expected_indentation, s64 parts,
                                                             Read_Piece &&read_piece) {
    using namespace dv;
    s64 at = *offset, count;
    if (!read_count_line_for_parts(buffer, &at, expected_indentation, parts, &count)) return false;
    auto read_counted = [&](size_t k, size_t n, s64 *stop, s64 end) { return read_piece(k, n, count, stop, end); };
    if (!read_csv_lines_split(buffer, &at, parts, read_counted)) return false;
    *offset = at;
    return true;
}

template <class E> bool read_csv_record_lines_in_parts(std::string_view buffer, s64 *offset, Array<E> *t,
                                                       s64 expected_indentation, s64 parts) {
    Array<Array<E>> pieces;
    if (!read_csv_record_lines_in_pieces(buffer, offset, &pieces, expected_indentation, parts)) return false;
    *t = dv::join_pieces(&pieces);
    return true;
}

// While one stands, the csv arrays of records that this thread reads are read
// in pieces at once, up to `parts` of them, of about 512 KiB each (as
// read_csv_record_lines_in_pieces reads them); where the pieces cannot be
// trusted, one pass reads the array as it would without the scope.
struct Dv_Csv_Parts_Scope {
    s64 previous;
    explicit Dv_Csv_Parts_Scope(s64 parts) : previous(std::exchange(dv::csv_parts, parts)) {}
    ~Dv_Csv_Parts_Scope() { dv::csv_parts = previous; }
    Dv_Csv_Parts_Scope(const Dv_Csv_Parts_Scope &) = delete;
    Dv_Csv_Parts_Scope &operator=(const Dv_Csv_Parts_Scope &) = delete;
};
