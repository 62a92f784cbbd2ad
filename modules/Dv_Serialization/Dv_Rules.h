/*
 * Sorts types into kinds, parses the notes on record members, and derives from both what may be
 * copied raw, what has to be freed, where padding and Bool8 bytes sit, and how few bytes a value
 * can take. The checks collect their findings as text in a Msg_List; a list that isn't empty
 * travels as a template argument into Dv_Build_Error, whose static_assert ends the build.
 * Intermediate results live in inline constexpr variables, so the fact structs can hold plain
 * pointers and views into them. The descriptions at the end put a few platform types under the
 * same rules.
 */
#pragma once
// The rules every Dv form rests on, evaluated by the compiler: which members
// are serialized (get_dv_note), which types may travel as one raw copy
// (can_bulk_copy, is_struct_self_contained), what freeing descends into
// (should_call_dv_free). A description that breaks a rule stops the build with
// the rule's message inside the diagnostic:
//   In instantiation of 'struct dv::Dv_Build_Error<dv::Msg{"Error processing dv note, ..."}>'
//
// Sections: kinds - messages - names - get_dv_note - type classes - memory images - checks where a record is
// declared - checks where a codec is asked for - types the rules name.
#include <bit>

#include "App_Version/App_Version.h"
#include "Dv_Serialization/Dv_Describe.h"
#include "Platform/Platform_Time.h"

static_assert(std::endian::native == std::endian::little, "Dv images are little-endian memory");

namespace dv {

// ---- Kinds -----------------------------------------------------------------
enum class Type_Kind : u8 { INTEGER, FLOAT, BOOL, STRING, STRUCT, ARRAY, ENUM, VARIANT, POINTER, OTHER };
enum class Array_Kind : u8 { NONE, FIXED, RESIZABLE };

// Indexes by the enumerator's value, so the table has to keep the exact order and length of
// Type_Kind. Inserting a kind in the middle of the enum without doing the same here shifts the
// names in error texts.
constexpr std::string_view kind_name(Type_Kind k) {
    constexpr std::string_view names[] = {"INTEGER", "FLOAT", "BOOL",    "STRING",  "STRUCT",
                                          "ARRAY",   "ENUM",  "VARIANT", "POINTER", "OTHER"};
    return names[(int)k];
}

// The primary template has no `elem`, so array_elem<T> is ill-formed for a type that isn't an
// array. Callers name it only inside an `if constexpr` branch that has already tested the kind.
template <class T> struct Array_Traits { static constexpr Array_Kind kind = Array_Kind::NONE; };
// There is no `count` here, because the length is known only at run time. Code that reads
// Array_Traits<T>::count must first know that the kind is FIXED.
template <class E, class A> struct Array_Traits<std::vector<E, A>> {
    static constexpr Array_Kind kind = Array_Kind::RESIZABLE;
    using elem = E;
};
template <class E, size_t N> struct Array_Traits<E[N]> {
    static constexpr Array_Kind kind = Array_Kind::FIXED;
    static constexpr size_t count = N;
    using elem = E;
};
template <class E, size_t N> struct Array_Traits<std::array<E, N>> {
    static constexpr Array_Kind kind = Array_Kind::FIXED;
    static constexpr size_t count = N;
    using elem = E;
};
template <class T> inline constexpr Array_Kind array_kind = Array_Traits<T>::kind;
template <class T> using array_elem = typename Array_Traits<T>::elem;

// The order of the tests decides the result where a type meets several. bool is also an integral
// type, so it has to be caught before INTEGER, and a type that is both Is_Variant and Described
// counts as VARIANT. Pointers come last, and whatever matches nothing ends up as OTHER, which
// can_serialize_type refuses.
template <class T> consteval Type_Kind kind_of() {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Bool8>)
        return Type_Kind::BOOL;
    else if constexpr (std::is_integral_v<T>)
        return Type_Kind::INTEGER;
    else if constexpr (std::is_floating_point_v<T>)
        return Type_Kind::FLOAT;
    else if constexpr (std::is_enum_v<T>)
        return Type_Kind::ENUM;
    else if constexpr (std::is_same_v<T, std::string>)
        return Type_Kind::STRING;
    else if constexpr (Is_Variant<T>)
        return Type_Kind::VARIANT;
    else if constexpr (array_kind<T> != Array_Kind::NONE)
        return Type_Kind::ARRAY;
    else if constexpr (Described<T>)
        return Type_Kind::STRUCT;
    else if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>)
        return Type_Kind::POINTER;
    else
        return Type_Kind::OTHER;
}
template <class T> inline constexpr Type_Kind kind_v = kind_of<T>();

// record_flags is read only for STRUCT kinds; for an int or a vector the branch is discarded and
// the answer is false, so callers can ask about a member of whatever type.
template <class T> consteval bool is_union_record() {
    if constexpr (kind_v<T> == Type_Kind::STRUCT)
        return record_flags<T>.is_union;
    else
        return false;
}

// ---- Messages --------------------------------------------------------------
// Structural, so it can be a template argument and the compiler prints it.
struct Msg {
    // Unused characters stay zero, so two messages with the same text are equal values and name
    // the same Dv_Build_Error specialization.
    char s[160] = {};
    constexpr bool empty() const { return s[0] == 0; }
    constexpr std::string_view view() const {
        // Stops at the first zero or at the end of the buffer, whichever comes first.
        size_t n = 0;
        while (n < sizeof s && s[n]) ++n;
        return std::string_view(s, n);
    }
};

// "%" takes the next argument.
constexpr Msg format_msg(std::string_view format, std::string_view a = {}, std::string_view b = {},
                         std::string_view c = {}, std::string_view d = {}) {
    Msg m;
    size_t n = 0;
    // Counts the placeholders met so far. "Member % of %" with "id" and "Msg" gives "Member id of
    // Msg". From the fourth placeholder on, `d` is used, and a missing argument inserts nothing.
    int arg = 0;
    auto put = [&](char ch) {
        // Keeps the last byte zero: at most 159 characters are stored and the rest of a long
        // message is dropped silently.
        if (n + 1 < sizeof m.s) m.s[n++] = ch;
    };
    for (char ch : format) {
        if (ch != '%') {
            put(ch);
            continue;
        }
        std::string_view v = arg == 0 ? a : arg == 1 ? b : arg == 2 ? c : d;
        ++arg;
        // Argument text goes straight to `put`, so a '%' inside a name is copied as it is and
        // doesn't take another argument.
        for (char x : v) put(x);
    }
    return m;
}

// Fixed storage with public members keeps the list structural, which lets report() take it as a
// template argument. Messages after the eighth are dropped, so a badly broken record may show more
// errors once the first ones are solved.
struct Msg_List {
    static constexpr int MAX = 8;
    Msg items[MAX] = {};
    int count = 0;
    constexpr void add(const Msg &m) {
        if (count < MAX) items[count++] = m;
    }
    constexpr void add_all(const Msg_List &other) {
        for (int i = 0; i < other.count; ++i) add(other.items[i]);
    }
};

// The static_assert fires when the template is instantiated with text in M. The text itself
// reaches the reader because the compiler prints the template arguments of the failing
// instantiation.
template <Msg M> struct Dv_Build_Error {
    static_assert(M.empty(), "the Dv description named in this instantiation is rejected");
    static constexpr bool ok = M.empty();
};
// Instantiates one Dv_Build_Error per message, so a build shows all of them.
template <Msg_List L> consteval bool report_all() {
    // Reading `ok` forces each Dv_Build_Error to be instantiated. The trailing `&& true` gives the
    // fold a value when the list is empty.
    return []<size_t... I>(std::index_sequence<I...>) { return (Dv_Build_Error<L.items[I]>::ok && ... && true); }
    (std::make_index_sequence<(size_t)L.count>{});
}

// ---- Names -----------------------------------------------------------------
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
// Folds only A-Z; other bytes have to match exactly.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
constexpr bool starts_ignoring_case(std::string_view a, std::string_view prefix) {
    return a.size() >= prefix.size() && equals_ignoring_case(a.substr(0, prefix.size()), prefix);
}
// The alternative a selector value picks: the value's name with A-Z lowered.
constexpr bool is_lowered_name(std::string_view value_name, std::string_view alternative) {
    // Only the value name is lowered. TEXT picks an alternative named `text`, but an alternative
    // spelled `Text` can't be matched by any value, because its 'T' is compared with a 't'.
    if (value_name.size() != alternative.size()) return false;
    for (size_t i = 0; i < value_name.size(); ++i)
        if (ascii_lower(value_name[i]) != alternative[i]) return false;
    return true;
}

template <class T> consteval std::string_view message_name() {
    if constexpr (kind_v<T> == Type_Kind::STRUCT) {
        if (record_name<T>.empty()) return "(anonymous struct)";
        return record_name<T>;
    } else
        return "?";
}

// A short spelling of a type for messages.
template <size_t N> struct Type_Name {
    // Not terminated by a zero: `n` holds the length, so the text has to be read through view().
    char s[N] = {};
    size_t n = 0;
    constexpr std::string_view view() const { return std::string_view(s, n); }
};
// Declared ahead because the name of an array contains the name of its element, and the definition
// calls itself for that type.
template <class T> consteval auto type_name();
template <class T> consteval std::string_view type_name_base() {
    if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, Bool8>)
        return "Bool8";
    else if constexpr (std::is_same_v<T, u8>)
        return "u8";
    else if constexpr (std::is_same_v<T, u16>)
        return "u16";
    else if constexpr (std::is_same_v<T, u32>)
        return "u32";
    else if constexpr (std::is_same_v<T, u64>)
        return "u64";
    else if constexpr (std::is_same_v<T, s8>)
        return "s8";
    else if constexpr (std::is_same_v<T, s16>)
        return "s16";
    else if constexpr (std::is_same_v<T, s32>)
        return "s32";
    else if constexpr (std::is_same_v<T, s64>)
        return "s64";
    else if constexpr (std::is_same_v<T, f32>)
        return "f32";
    else if constexpr (std::is_same_v<T, f64>)
        return "f64";
    else if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (Has_Enum_Info<T>)
        return enum_info_v<T>.name;
    else if constexpr (std::is_same_v<T, Dideri_Time>)
        return "Dideri_Time";
    else if constexpr (kind_v<T> == Type_Kind::STRUCT)
        return message_name<T>();
    else if constexpr (kind_v<T> == Type_Kind::ENUM)
        return "enum";
    else if constexpr (kind_v<T> == Type_Kind::POINTER)
        return "pointer";
    else
        return "type";
}
// Builds the name from the outside in: std::vector<u32> becomes "[..]u32" and u32[4] becomes
// "[4]u32". Text beyond 96 characters is cut off. The temporary returned by the inner call lives
// until the end of the statement, and `put` has copied its characters by then.
template <class T> consteval auto type_name() {
    Type_Name<96> r;
    auto put = [&](std::string_view v) {
        for (char c : v)
            if (r.n < sizeof r.s) r.s[r.n++] = c;
    };
    auto put_number = [&](size_t v) {
        char d[24];
        int k = 0;
        // Collects the digits lowest first and then writes them backwards: 128 is stored as '8',
        // '2', '1'. The do-while makes 0 come out as "0" rather than as nothing.
        do {
            d[k++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (k) put(std::string_view(&d[--k], 1));
    };
    if constexpr (array_kind<T> == Array_Kind::RESIZABLE) {
        put("[..]");
        put(type_name<array_elem<T>>().view());
    } else if constexpr (array_kind<T> == Array_Kind::FIXED) {
        put("[");
        put_number(Array_Traits<T>::count);
        put("]");
        put(type_name<array_elem<T>>().view());
    } else
        put(type_name_base<T>());
    return r;
}

// ---- get_dv_note -----------------------------------------------------------
struct Dv_Note {
    bool serialize = false;
    bool csv = false;
    std::string_view union_selector;
    int union_selector_index = -1;  // the selector member; its type is union_selector_type
};

template <class T> consteval auto member_names() {
    return []<size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{member_v<T, I>.name...};
    }
    (std::make_index_sequence<member_count<T>>{});
}
template <class T> consteval auto member_kinds() {
    return []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Type_Kind, sizeof...(I)>{kind_v<member_type<T, I>>...};
    }
    (std::make_index_sequence<member_count<T>>{});
}
// Named variables rather than function results, because parse_dv_note and member_facts hand out
// pointers to their elements, and those need static storage.
template <class T> inline constexpr auto member_names_v = member_names<T>();
template <class T> inline constexpr auto member_kinds_v = member_kinds<T>();

struct Note_Result {
    Dv_Note note;
    Msg_List errors;
};

// The notes of one member, read as the rules say: only notes that begin with
// "dv" count; their parts after "dv" are csv, union:<selector> or exclude; an
// anonymous record serializes members without notes. One plain function for
// every member, so a record costs evaluation, not instantiation.
struct Note_Input {
    const Notes *notes;
    bool is_array;
    bool anonymous;
    const std::string_view *names;  // of every member of the record
    const Type_Kind *kinds;
    size_t count;
};
// Merges the notes of one member into a single result. A note such as "dv,union:kind" is cut after
// "dv" to ",union:kind"; the first part is empty and skipped, the second yields the selector
// "kind". Errors are collected instead of ending the parse, so one build can show several. An
// unsupported part is still an error on a member that ends up excluded.
consteval Note_Result parse_notes(Note_Input in) {
    Note_Result r;
    bool exclude = false;
    bool selector_found = false;
    for (int k = 0; k < in.notes->count; ++k) {
        std::string_view note = in.notes->items[k];
        if (!starts_ignoring_case(note, "dv")) continue;
        r.note.serialize = true;
        // A bare "dv" only switches serialization on and has no parts to read.
        if (note.size() == 2) continue;
        std::string_view rest = note.substr(2);
        for (;;) {
            size_t comma = rest.find(',');
            std::string_view part = rest.substr(0, comma);
            // The text after "dv" normally starts with a comma, which gives an empty first part.
            // Doubled and trailing commas pass the same way.
            if (part.empty()) {
            } else if (part.size() == 3 && equals_ignoring_case(part, "csv")) {
                // On a member that isn't an array, csv is accepted without a message and has no
                // effect.
                if (in.is_array) r.note.csv = true;
            } else if (starts_ignoring_case(part, "union")) {
                // Index 5 is the character after "union", and 7 is the shortest length with a
                // selector of one letter. Both "union" and "union:" are reported here; the length
                // test comes first, so part[5] is read only when it exists.
                if (part.size() < 7 || part[5] != ':') {
                    r.errors.add(format_msg("Error processing dv note, % didn't have the variable name, found '%'",
                                            "union", part));
                } else {
                    std::string_view selector = part.substr(6);
                    r.note.union_selector = selector;
                    bool found = false;
                    for (size_t m = 0; m < in.count; ++m) {
                        // Member names are compared exactly, unlike the keywords, which ignore
                        // case.
                        if (in.names[m] != selector) continue;
                        found = true;
                        if (in.kinds[m] != Type_Kind::ENUM)
                            r.errors.add(
                                format_msg("Error processing dv note for union, found enum variable % but it is %",
                                           selector, kind_name(in.kinds[m])));
                        // The index is recorded even if the member isn't an enum. That does no
                        // harm to the later checks, because check_member returns early once
                        // parsing has produced an error.
                        r.note.union_selector_index = (int)m;
                        selector_found = true;
                        break;
                    }
                    if (!found && !selector_found)
                        r.errors.add(format_msg("Error processing dv note, couldn't find enum variable %", selector));
                }
            } else if (part.size() == 7 && equals_ignoring_case(part, "exclude")) {
                exclude = true;
            } else {
                r.errors.add(format_msg("Error processing dv note, found '%' which isn't supported", part));
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    // Decided after the last note, so "exclude" wins wherever it stands, also over the default of
    // an anonymous record, which serializes members that carry no dv note.
    if (exclude)
        r.note.serialize = false;
    else if (!r.note.serialize && in.anonymous)
        r.note.serialize = true;
    return r;
}

template <class T, size_t I> consteval Note_Result parse_dv_note() {
    return parse_notes(Note_Input{&member_v<T, I>.notes, kind_v<member_type<T, I>> == Type_Kind::ARRAY,
                                  record_flags<T>.anonymous, member_names_v<T>.data(), member_kinds_v<T>.data(),
                                  member_count<T>});
}

// Parsed once per member and kept with static storage; Member_Facts points at this object, and
// note_v copies the note out of it.
template <class T, size_t I> inline constexpr Note_Result parsed_note_v = parse_dv_note<T, I>();
template <class T, size_t I> inline constexpr Dv_Note note_v = parsed_note_v<T, I>.note;
template <class T, size_t I> consteval Dv_Note get_dv_note() { return note_v<T, I>; }

// ---- Type classes ------------------------------------------------------------
template <class T> consteval bool is_struct_self_contained();

// Goes by the described name, not by the type. App_Version needs this: only `full` carries a note,
// so the member rule in is_struct_self_contained would say no, although the eight bytes can be
// copied as they are.
template <class T> consteval bool is_bulk_by_name() {
    constexpr std::string_view n = record_name<T>;
    return n == "S128" || n == "U128" || n == "App_Version";
}

// Answers for T as an array element or a root value. A fixed array follows its element, so u32[4]
// qualifies and std::string[4] doesn't. A resizable array is refused without looking at its
// element, which also ends the recursion for a record that holds a vector of itself.
template <class T> consteval bool can_bulk_copy() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::INTEGER || k == Type_Kind::FLOAT || k == Type_Kind::BOOL || k == Type_Kind::ENUM ||
                  k == Type_Kind::VARIANT)
        return true;
    else if constexpr (k == Type_Kind::STRUCT) {
        if constexpr (is_bulk_by_name<T>())
            return true;
        else
            return is_struct_self_contained<T>();
    } else if constexpr (k == Type_Kind::ARRAY && array_kind<T> == Array_Kind::FIXED)
        return can_bulk_copy<array_elem<T>>();
    else
        return false;
}

// One member answering false makes the whole record go member by member. An unserialized member
// does so because a raw copy of the record would carry its bytes along. Pointers and unknown kinds
// fall through to true here; check_member rejects them with a message.
template <class T, size_t I> consteval bool member_keeps_self_contained() {
    using M = member_type<T, I>;
    constexpr Type_Kind k = kind_v<M>;
    if constexpr (!note_v<T, I>.serialize)
        return false;
    else if constexpr (k == Type_Kind::STRING)
        return false;
    else if constexpr (k == Type_Kind::STRUCT) {
        if constexpr (record_flags<M>.is_union)
            return false;
        else
            return is_struct_self_contained<M>();
    } else if constexpr (k == Type_Kind::ARRAY)
        return can_bulk_copy<M>();
    else
        return true;
}

// True for a record without members, since the fold over nothing gives true. Such a record has an
// image size of 0, and code that builds byte maps tests for that first.
template <class T> consteval bool is_struct_self_contained() {
    if constexpr (kind_v<T> != Type_Kind::STRUCT)
        return false;
    else
        return []<size_t... I>(std::index_sequence<I...>) {
            return (member_keeps_self_contained<T, I>() && ... && true);
        }
    (std::make_index_sequence<member_count<T>>{});
}

// Strings and arrays answer true whatever they contain, fixed arrays of numbers included. A struct
// answers true as soon as it isn't self-contained, even if the reason is an unserialized number
// and not owned memory.
template <class T> consteval bool should_call_dv_free() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::STRING || k == Type_Kind::ARRAY)
        return true;
    else if constexpr (k == Type_Kind::STRUCT)
        return !is_struct_self_contained<T>();
    else
        return false;
}

// Says whether T's own shape is supported. For a resizable array the element isn't examined here:
// an element kind without a codec has a min_wire_size of 0, and the checks on element counts turn
// it down.
template <class T> consteval bool can_serialize_type() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::INTEGER)
        return sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8;
    else if constexpr (k == Type_Kind::FLOAT)
        return sizeof(T) == 4 || sizeof(T) == 8;
    else if constexpr (k == Type_Kind::BOOL || k == Type_Kind::STRING || k == Type_Kind::STRUCT)
        return true;
    else if constexpr (k == Type_Kind::ENUM) {
        constexpr size_t s = sizeof(T);
        return s == 1 || s == 2 || s == 4 || s == 8;
    } else if constexpr (k == Type_Kind::ARRAY) {
        if constexpr (array_kind<T> == Array_Kind::FIXED)
            return can_bulk_copy<array_elem<T>>();
        else
            return true;
    } else if constexpr (k == Type_Kind::VARIANT) {
        using B = typename Variant_Of<T>::type;
        if constexpr (kind_v<B> == Type_Kind::INTEGER)
            return true;
        else if constexpr (kind_v<B> == Type_Kind::STRUCT)
            return record_name<B> == "S128" || record_name<B> == "U128";
        else
            return false;
    } else
        return false;
}

// ---- Memory images -------------------------------------------------------------
// The bytes one raw copy of T moves: its size, except a record without members,
// whose image is empty.
template <class T> consteval s64 compute_image_size() {
    // An empty C++ class still has a sizeof of 1, so that case is set to 0 by hand.
    if constexpr (kind_v<T> == Type_Kind::STRUCT) {
        if constexpr (member_count<T> == 0)
            return 0;
        else
            return (s64)sizeof(T);
    } else
        return (s64)sizeof(T);
}
template <class T> inline constexpr s64 image_size = compute_image_size<T>();

// BYTE_PAD has to stay 0: image_map starts out zeroed, and whatever mark_image doesn't touch
// counts as padding.
enum : u8 { BYTE_PAD = 0, BYTE_DATA = 1, BYTE_BOOL = 2, BYTE_PLAIN_BOOL = 3 };

// Marks what each byte of a bulk-copyable T holds.
template <class T, size_t N> constexpr void mark_image(std::array<u8, N> &map, s64 base) {
    // `base` is the offset of T inside the outermost type, so nested records and array elements
    // add up to absolute positions. For a record with a u8 at 0 and a u32 at 4, the map becomes
    // 1,0,0,0,1,1,1,1. T has to be bulk-copyable: the array branch needs a compile-time count,
    // which a vector doesn't have.
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (std::is_same_v<T, Bool8>)
        map[base] = BYTE_BOOL;
    else if constexpr (std::is_same_v<T, bool>)
        map[base] = BYTE_PLAIN_BOOL;
    else if constexpr (k == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        for (size_t i = 0; i < Array_Traits<T>::count; ++i) mark_image<E>(map, base + (s64)(i * sizeof(E)));
    } else if constexpr (k == Type_Kind::STRUCT) {
        if constexpr (is_bulk_by_name<T>()) {
            // A type that is bulk by name is marked whole instead of through its members, so none
            // of its bytes is taken for padding.
            for (size_t i = 0; i < sizeof(T); ++i) map[base + i] = BYTE_DATA;
        } else {
            for_each_member<T>([&](auto ic) {
                constexpr size_t I = decltype(ic)::value;
                mark_image<member_type<T, I>>(map, base + member_v<T, I>.offset);
            });
        }
    } else {
        for (size_t i = 0; i < sizeof(T); ++i) map[base + i] = BYTE_DATA;
    }
}
template <class T> consteval auto image_map() {
    std::array<u8, sizeof(T)> map{};
    mark_image<T>(map, 0);
    return map;
}

struct Byte_Range {
    s64 offset = 0;
    s64 size = 0;
};
// Counts first because the result of compute_padding_ranges is a std::array whose length must be a
// constant. The test for the start of a range has to be the same in both functions, or the array
// and its contents disagree.
template <class T> consteval size_t count_padding_ranges() {
    if constexpr (image_size<T> == 0)
        return 0;
    else {
        auto map = image_map<T>();
        size_t n = 0;
        for (size_t i = 0; i < map.size(); ++i)
            if (map[i] == BYTE_PAD && (i == 0 || map[i - 1] != BYTE_PAD)) ++n;
        return n;
    }
}
template <class T> consteval auto compute_padding_ranges() {
    std::array<Byte_Range, count_padding_ranges<T>()> r{};
    if constexpr (r.size() > 0) {
        auto map = image_map<T>();
        size_t n = 0;
        for (size_t i = 0; i < map.size(); ++i) {
            if (map[i] != BYTE_PAD) continue;
            // A padding byte after a non-padding byte opens a range of size 0, and the next line
            // then counts this byte and those that follow. With the map 1,0,0,0,1,1,1,1 the result
            // is one range with offset 1 and size 3. `n` is at least 1 by the time r[n - 1] is
            // used, since the first padding byte opens a range.
            if (i == 0 || map[i - 1] != BYTE_PAD) r[n++] = Byte_Range{(s64)i, 0};
            r[n - 1].size++;
        }
    }
    return r;
}
template <class T> consteval size_t count_bool_bytes() {
    if constexpr (image_size<T> == 0)
        return 0;
    else {
        auto map = image_map<T>();
        size_t n = 0;
        for (u8 b : map) n += b == BYTE_BOOL;
        return n;
    }
}
// Offsets are counted from the start of T. A Bool8[2] at offset 4 of a record gives 4 and 5.
template <class T> consteval auto compute_bool_bytes() {
    std::array<s64, count_bool_bytes<T>()> r{};
    if constexpr (r.size() > 0) {
        auto map = image_map<T>();
        size_t n = 0;
        for (size_t i = 0; i < map.size(); ++i)
            if (map[i] == BYTE_BOOL) r[n++] = (s64)i;
    }
    return r;
}
// A plain bool may hold only 0 or 1, and a raw copy from input could put another value in it,
// after which using it is undefined. Bool8 bytes can be corrected after the copy, so the checks
// demand Bool8 wherever memory is copied whole.
template <class T> consteval bool image_has_plain_bool() {
    if constexpr (image_size<T> == 0)
        return false;
    else {
        auto map = image_map<T>();
        for (u8 b : map)
            if (b == BYTE_PLAIN_BOOL) return true;
        return false;
    }
}
// Padding the writers zero, and Bool8 bytes the readers turn into 0 or 1.
template <class T> inline constexpr auto padding_ranges = compute_padding_ranges<T>();
template <class T> inline constexpr auto bool_bytes = compute_bool_bytes<T>();

// The fewest bytes a value of T takes in the binary form: bounds element
// counts before anything is allocated.
template <class T> consteval s64 min_wire_size();
// A union counts as 0 because its size depends on the alternative that the selector picks at run
// time. An unserialized member contributes nothing either.
template <class T, size_t I> consteval s64 member_min_wire_size() {
    using M = member_type<T, I>;
    if constexpr (!note_v<T, I>.serialize || is_union_record<M>())
        return 0;
    else
        return min_wire_size<M>();
}
// Adds up the members of a record that isn't copied whole: a noted string, a noted s32 and an
// unnoted u16 give 8 + 4 + 0 = 12, so 120 remaining bytes can't hold more than 10 such elements.
// Strings and arrays that aren't bulk count as 8 even when empty. The result must never exceed
// what a real value takes, or valid input would be turned away.
template <class T> consteval s64 min_wire_size() {
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (k == Type_Kind::BOOL)
        return 1;
    else if constexpr (can_bulk_copy<T>())
        return image_size<T>;
    else if constexpr (k == Type_Kind::STRING || k == Type_Kind::ARRAY)
        return 8;
    else if constexpr (k == Type_Kind::STRUCT)
        return []<size_t... I>(std::index_sequence<I...>) { return (member_min_wire_size<T, I>() + ... + 0); }
    (std::make_index_sequence<member_count<T>>{});
    else return 0;
}

// ---- Checks where a record is declared -----------------------------------------
template <class U> consteval int alternative_index(std::string_view value_name) {
    const auto &names = member_names_v<U>;
    for (size_t i = 0; i < names.size(); ++i)
        if (is_lowered_name(value_name, names[i])) return (int)i;
    return -1;
}

// Copies the names out of the enum information into one contiguous array, so Member_Facts can
// carry them as a pointer and a count without knowing the enum type.
template <class E> consteval auto enum_value_names() {
    std::array<std::string_view, enum_info_v<E>.values.size()> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = enum_info_v<E>.values[i].name;
    return names;
}
template <class E> inline constexpr auto enum_value_names_v = enum_value_names<E>();
template <class T> inline constexpr auto type_name_v = type_name<T>();

// What the checks of one member need to know of its type, gathered by a small
// template so the checks themselves are one plain function.
struct Member_Facts {
    std::string_view member, record;
    const Note_Result *parsed;
    size_t index;
    bool hidden;  // exists only in the description
    bool can_serialize;
    Type_Kind kind;
    Array_Kind array_kind;
    std::string_view type_name, elem_type_name;
    bool elem_is_bool, elem_bulk, elem_has_plain_bool;
    // Filled only for resizable arrays whose elements aren't bulk-copyable; otherwise it stays 0,
    // so it means nothing without elem_bulk and array_kind.
    s64 elem_min_wire;
    bool is_union;
    std::string_view union_name;
    const std::string_view *alternatives;
    size_t alternative_count;
    Type_Kind selector_kind;
    bool selector_described;
    const std::string_view *selector_values;
    size_t selector_value_count;
};

// Runs in two independent steps: first whether the type can be serialized, then whether union and
// selector fit together, so a member can raise a message from both. Parse errors end the check
// early, since facts derived from a broken note would only add misleading messages.
consteval Msg_List check_member(const Member_Facts &f) {
    const Dv_Note &note = f.parsed->note;
    Msg_List errors = f.parsed->errors;
    if (!note.serialize || f.parsed->errors.count > 0) return errors;
    if (f.hidden) {
        errors.add(
            format_msg("Member % of % exists only in the description and can't be serialized", f.member, f.record));
    } else if (!f.can_serialize) {
        if (f.kind == Type_Kind::ARRAY && f.array_kind == Array_Kind::FIXED)
            errors.add(format_msg("Fixed arrays can only be used with bulk copying (element: %)", f.elem_type_name));
        else if (f.kind == Type_Kind::VARIANT)
            errors.add(format_msg("Only struct variants supported are S128 and U128"));
        else
            errors.add(format_msg("Member % of % has type % (%), which Dv can't serialize", f.member, f.record,
                                  f.type_name, kind_name(f.kind)));
    } else if (f.kind == Type_Kind::ARRAY) {
        if (f.elem_is_bool)
            errors.add(
                format_msg("Member % of %: an array of bool is copied raw; use Bool8 elements", f.member, f.record));
        else if (f.elem_bulk && f.elem_has_plain_bool)
            errors.add(format_msg("Member % of %: its elements are copied raw and hold a bool; use Bool8", f.member,
                                  f.record));
        else if (!f.elem_bulk && f.array_kind == Array_Kind::RESIZABLE && f.elem_min_wire <= 0)
            errors.add(format_msg("Member % of %: its elements take no bytes, so their count can't be bounded",
                                  f.member, f.record));
    }
    if (note.union_selector_index >= 0) {
        if (!f.is_union) {
            errors.add(format_msg("Member % of % has a union note but is not a union", f.member, f.record));
        } else if (note.union_selector_index > (int)f.index) {
            // Compares positions in the description: a union at index 1 with its selector at index
            // 2 is refused.
            errors.add(format_msg("The selector % of union member % in % must be declared before it",
                                  note.union_selector, f.member, f.record));
        } else if (f.selector_kind == Type_Kind::ENUM) {
            if (!f.selector_described) {
                errors.add(format_msg("The selector % of % needs an enumeration declared with DV_ENUM or DV_ENUM_INFO",
                                      note.union_selector, f.record));
            } else {
                // Each value of the enum needs an alternative. With the values TEXT and IMAGE and
                // a union that has only `text`, the message names IMAGE. Extra alternatives that
                // no value picks aren't reported.
                for (size_t v = 0; v < f.selector_value_count; ++v) {
                    bool found = false;
                    for (size_t a = 0; a < f.alternative_count; ++a)
                        found = found || is_lowered_name(f.selector_values[v], f.alternatives[a]);
                    if (!found)
                        errors.add(
                            format_msg("Union % has no alternative for selector value % (its name in lower case)",
                                       f.union_name, f.selector_values[v]));
                }
            }
        }
    } else if (f.is_union && note.union_selector.empty()) {
        errors.add(
            format_msg("Union member % of % needs a selector: note it \"dv,union:<member>\"", f.member, f.record));
    }
    return errors;
}

template <class T, size_t I> consteval Member_Facts member_facts() {
    using M = member_type<T, I>;
    constexpr Type_Kind k = kind_v<M>;
    Member_Facts f{};
    f.member = member_v<T, I>.name;
    f.record = message_name<T>();
    f.parsed = &parsed_note_v<T, I>;
    f.index = I;
    // Leaves before anything is asked about the type. An unserialized member can therefore be of a
    // kind Dv has no answer for, without instantiating the templates below.
    if constexpr (!parsed_note_v<T, I>.note.serialize)
        return f;
    else {
        f.hidden = member_v<T, I>.ptr == nullptr;
        f.can_serialize = can_serialize_type<M>();
        f.kind = k;
        f.type_name = type_name_v<M>.view();
        if constexpr (k == Type_Kind::ARRAY) {
            using E = array_elem<M>;
            f.array_kind = array_kind<M>;
            f.elem_type_name = type_name_v<E>.view();
            f.elem_is_bool = std::is_same_v<E, bool>;
            f.elem_bulk = can_bulk_copy<E>();
            // The two measurements exclude each other: the byte map exists only for bulk elements,
            // and the minimum size matters only for those coded one by one.
            if constexpr (can_bulk_copy<E>())
                f.elem_has_plain_bool = image_has_plain_bool<E>();
            else if constexpr (array_kind<M> == Array_Kind::RESIZABLE)
                f.elem_min_wire = min_wire_size<E>();
        }
        if constexpr (is_union_record<M>()) {
            f.is_union = true;
            f.union_name = message_name<M>();
            f.alternatives = member_names_v<M>.data();
            f.alternative_count = member_count<M>;
        }
        constexpr int sel = parsed_note_v<T, I>.note.union_selector_index;
        if constexpr (sel >= 0) {
            using S = member_type<T, (size_t)sel>;
            f.selector_kind = kind_v<S>;
            if constexpr (Has_Enum_Info<S>) {
                f.selector_described = true;
                f.selector_values = enum_value_names_v<S>.data();
                f.selector_value_count = enum_value_names_v<S>.size();
            }
        }
        return f;
    }
}

template <class T, size_t I> consteval Msg_List member_errors() { return check_member(member_facts<T, I>()); }

// Every message a record's description raises, in member order. Empty for a
// sound description.
template <class T> consteval Msg_List description_errors() {
    Msg_List all;
    for_each_member<T>([&](auto ic) { all.add_all(member_errors<T, decltype(ic)::value>()); });
    // The `>>` closes the template argument list and then compares, so this reads as the image
    // size of T being greater than 0. The rules inside concern records copied whole; a record with
    // a noted string is coded by members and may hold a plain bool.
    if constexpr (is_struct_self_contained<T>() && image_size < T >> 0) {
        // A raw copy is defined only for trivially copyable types, and standard layout is required
        // for member offsets to be dependable. The bool test comes second, so a record reports at
        // most one of these two.
        if constexpr (!std::is_trivially_copyable_v<T> || !std::is_standard_layout_v<T>)
            all.add(format_msg("% is copied whole, so it must be a plain standard-layout record", message_name<T>()));
        else if constexpr (image_has_plain_bool<T>())
            all.add(format_msg("% is copied whole and holds a bool; use Bool8 for it", message_name<T>()));
    }
    if constexpr (record_flags<T>.read_only) {
        // Accepts versions 1 to 8. The bound is tied to the current data version, so it has to
        // move when that does; 0 stands for a record that names no version.
        if (record_flags<T>.data_version == 0 || record_flags<T>.data_version >= 9)
            all.add(format_msg("Old layout % must name a data version below the current one", message_name<T>()));
    }
    return all;
}

template <class T> inline constexpr Msg_List description_errors_v = description_errors<T>();
// An empty list returns at once, which spares the instantiation of report_all for sound
// descriptions.
template <Msg_List L> consteval bool report() {
    if constexpr (L.count == 0)
        return true;
    else
        return report_all<L>();
}
template <class T> consteval bool check_record() { return report<description_errors_v<T>>(); }

// The branches go from the most specific message to the most general, and only one is reported.
// Size, alignment and trivial copying matter because can_bulk_copy accepts a variant without
// looking further, so its bytes have to be laid out like those of its base.
template <class T> consteval Msg_List variant_errors() {
    using B = typename Variant_Of<T>::type;
    Msg_List errors;
    if constexpr (kind_v<B> == Type_Kind::STRUCT && !(record_name<B> == "S128" || record_name<B> == "U128"))
        errors.add(format_msg("Only struct variants supported are S128 and U128"));
    else if constexpr (!can_serialize_type<T>())
        errors.add(format_msg("A variant must be of an integer, S128 or U128"));
    else if constexpr (sizeof(T) != sizeof(B) || alignof(T) != alignof(B) || !std::is_trivially_copyable_v<T>)
        errors.add(format_msg("A variant must have the size and alignment of its base"));
    return errors;
}
template <class T> consteval bool check_variant() { return report<variant_errors<T>()>(); }

// ---- Checks where a codec is asked for ---------------------------------------------
enum class Form : u8 { WRITE, READ, FREE, SIZE };

template <class T> consteval bool has_serialized_member() {
    return []<size_t... I>(std::index_sequence<I...>) { return (note_v<T, I>.serialize || ... || false); }
    (std::make_index_sequence<member_count<T>>{});
}

// Checks the root type of a requested codec. A type with an unsupported shape gets one message and
// nothing else. For a struct, the errors of its description come first, followed by those that
// depend on its use: a union can't stand alone, and an old layout can be read and freed but not
// written or measured.
template <class T, Form F> consteval Msg_List codec_errors() {
    Msg_List errors;
    constexpr Type_Kind k = kind_v<T>;
    if constexpr (!can_serialize_type<T>()) {
        if constexpr (k == Type_Kind::ARRAY && array_kind<T> == Array_Kind::FIXED)
            errors.add(format_msg("Fixed arrays can only be used with bulk copying (element: %)",
                                  type_name<array_elem<T>>().view()));
        else if constexpr (k == Type_Kind::VARIANT)
            errors.add(format_msg("Only struct variants supported are S128 and U128"));
        else
            errors.add(format_msg("can_serialize_type is false for % (%)", type_name<T>().view(), kind_name(k)));
    } else if constexpr (k == Type_Kind::STRUCT) {
        errors.add_all(description_errors_v<T>);
        if constexpr (record_flags<T>.is_union)
            errors.add(format_msg("Union % is serialized only through a member noted \"dv,union:<selector>\"",
                                  message_name<T>()));
        else if constexpr (!is_struct_self_contained<T>() && !is_bulk_by_name<T>() && !has_serialized_member<T>())
            errors.add(format_msg("Struct % doesn't have any dv members!", record_name<T>));
        if constexpr ((F == Form::WRITE || F == Form::SIZE) && record_flags<T>.read_only)
            errors.add(format_msg("% is an old layout: it is only read, to be upgraded", message_name<T>()));
    } else if constexpr (k == Type_Kind::ARRAY) {
        using E = array_elem<T>;
        if constexpr (std::is_same_v<E, bool>)
            errors.add(format_msg("An array of bool is copied raw; use Bool8 elements"));
        else if constexpr (array_kind<T> == Array_Kind::RESIZABLE && min_wire_size<E>() <= 0)
            errors.add(
                format_msg("Elements of % take no bytes, so their count can't be bounded", type_name<T>().view()));
    }
    return errors;
}
// Using this variable evaluates the report, so a type that fails the checks stops the build at
// that point instead of yielding false.
template <class T, Form F> inline constexpr bool codec_ok = report<codec_errors<T, F>()>();

}  // namespace dv

// ---- Types the rules name ------------------------------------------------------------
template <> struct dv::External_Desc<S128> {
    static constexpr std::string_view dv_name = "S128";
    // The members carry no notes; what makes S128 travel as raw bytes is its name in
    // is_bulk_by_name. Changing `dv_name` would also stop variants based on it from being
    // accepted.
    static constexpr Record_Flags dv_record = {};
    static constexpr size_t dv_member_count = 2;
    static constexpr auto dv_members() {
        return make_member_list(List_Start{}, Member<S128, u64>{"low", &S128::low, Notes{}, 0},
                                Member<S128, s64>{"high", &S128::high, Notes{}, 8});
    }
};
template <> struct dv::External_Desc<U128> {
    static constexpr std::string_view dv_name = "U128";
    static constexpr Record_Flags dv_record = {};
    static constexpr size_t dv_member_count = 2;
    // The offsets are written by hand and have to agree with the real layout of the type, as does
    // dv_member_count with the length of the list.
    static constexpr auto dv_members() {
        return make_member_list(List_Start{}, Member<U128, u64>{"low", &U128::low, Notes{}, 0},
                                Member<U128, u64>{"high", &U128::high, Notes{}, 8});
    }
};
// Four u16 fields overlaid by `full`; only `full` is serialized.
template <> struct dv::External_Desc<App_Version> {
    static constexpr std::string_view dv_name = "App_Version";
    static constexpr Record_Flags dv_record = {};
    static constexpr size_t dv_member_count = 5;
    // The first four members have no member pointer, which member_facts reads as `hidden`; putting
    // a dv note on one of them would raise an error. Their offsets 0, 2, 4 and 6 cover the same
    // eight bytes as `full` at 0.
    static constexpr auto dv_members() {
        return make_member_list(List_Start{}, Member<App_Version, u16>{"major", nullptr, Notes{}, 0},
                                Member<App_Version, u16>{"minor", nullptr, Notes{}, 2},
                                Member<App_Version, u16>{"patch", nullptr, Notes{}, 4},
                                Member<App_Version, u16>{"rc", nullptr, Notes{}, 6},
                                Member<App_Version, u64>{"full", &App_Version::full, Notes{"dv"}, 0});
    }
};
// As a variant, Dideri_Time gets a kind of its own and passes can_serialize_type through the
// record name of its base. Unlike a direct S128 member, it doesn't keep the surrounding record
// from being copied whole.
DV_VARIANT(Dideri_Time, S128)
