#pragma once
// Record descriptions: one macro list declares a record's members and, in the
// same breath, the description every Dv form (binary, text, csv, freeing,
// printers) is derived from. Nothing is written twice, so the two cannot drift.
//
//   DV_ENUM(Kiv_Admin_Action_Type, u8, (USER_ADD, 0), (USER_EDIT, 1), (CL_EDITED, 9))
//   DV_FLAGS(Kiv_Client_Print_Mask, s64, (USERS, 1), (PROJECTS, 2))   // bits, combined
//
//   DV_UNION(Kiv_Admin_Action_Data,              // alternatives carry no notes
//       (Kiv_User_Data, user_add),               // named like the selector's values,
//       (Kiv_User_Data, user_edit),              // lower case
//       (Kiv_Project_Cl_Edited, cl_edited))
//   (A union's alternatives lie side by side rather than overlaid, so strings
//   and arrays in them are safe to hold; only the selected one travels, is
//   read or is freed.)
//
//   DV_RECORD(Kiv_Admin_Action,
//       (Dideri_Time, time, "dv"),
//       (u32, user_id, ("dv", "NoPrint")),       // several notes: a parenthesised list
//       (Kiv_Admin_Action_Type, type, "dv"),     // the selector comes before its union
//       (Kiv_Admin_Action_Data, data, "dv,union:type"),
//       (f64, last_shown, ()),                   // no note: kept in memory only
//       (s32, retries, (), = 3))                 // optional initialiser; default is {}
//
//   DV_ANON_RECORD(Kiv_Gui_Panels, (Bool8, log_open, ()))   // members serialized without notes
//   DV_OLD_RECORD(Kiv_Changelist_Db__dv8, 8, (u32, head_cl_id, "dv"), ...)  // read only
//   DV_UPGRADES(Kiv_Changelist_Db, Kiv_Changelist_Db__dv8)  // layouts a loader upgrades from
//   DV_LAYOUT(Kiv_Conflict, 24, (asset_id, 0), (state, 20)) // pins a stored image
//
// Member rules: one member is (type, name, notes[, initialiser]). A type with a
// comma needs an alias (`using Asset_Table = Table<u32, Kiv_Asset>;`), and so
// does a C array (`using Hash_Bytes = u8[32];`). Strings are std::string,
// resizable arrays Array<T>, fixed arrays T[N] or std::array. A bool inside a
// record copied whole (self-contained) must be Bool8. A broken rule fails the
// build where the record is declared, with the message in the diagnostic.
// Declare records at namespace scope (not inside a function); DV_VARIANT and
// DV_UPGRADES belong in the global namespace. Include
// "Dv_Serialization/Dv_Serialization.h", which brings the rules the macros use.
//
// Sections: the description's records - preprocessor plumbing - the declaration macros.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Base/Types.h"
#include "Dv_Serialization/Dv_Macros.h"

// ---- The description's records --------------------------------------------------

// One byte that reads as true when it is not zero: a bool that may lie inside a
// raw image, where a C++ bool must never meet a byte other than 0 or 1.
struct Bool8 {
    u8 value = 0;
    constexpr Bool8() = default;
    constexpr Bool8(bool b) : value(b ? 1 : 0) {}
    constexpr operator bool() const { return value != 0; }
};
static_assert(sizeof(Bool8) == 1 && alignof(Bool8) == 1);

namespace dv {

// The notes of one member: short strings ("dv", "dv,csv", "NoPrint" ...).
struct Notes {
    static constexpr int MAX = 4;
    std::string_view items[MAX] = {};
    int count = 0;
    constexpr Notes() = default;
    template <class... S>
    requires(sizeof...(S) > 0) constexpr Notes(const S &...s)
        : items{std::string_view(s)...}, count((int)sizeof...(S)) {
        static_assert(sizeof...(S) <= MAX, "a member takes at most four notes");
    }
    constexpr bool has(std::string_view note) const {
        for (int i = 0; i < count; ++i)
            if (items[i] == note) return true;
        return false;
    }
};

// One member of a record. `ptr` is null for members that exist only in the
// description (the overlaid fields of App_Version).
template <class C, class M> struct Member {
    using Record = C;
    using Type = M;
    std::string_view name;
    M C::*ptr;
    Notes notes;
    s64 offset;  // -1 when the record is not standard-layout
};

struct Record_Flags {
    bool anonymous = false;
    bool is_union = false;
    bool read_only = false;  // an old layout: readers only
    u32 data_version = 0;    // old layouts: the version they were stored at
};

template <class E> struct Enum_Value {
    std::string_view name;
    E value;
};
template <class E, size_t N> struct Enum_Info {
    std::string_view name;
    std::array<Enum_Value<E>, N> values;
    bool flags = false;  // the values are bits that one value may combine
};
template <class E, size_t N> constexpr Enum_Info<E, N> make_enum_info(std::string_view name,
                                                                      const std::array<Enum_Value<E>, N> &values,
                                                                      bool flags = false) {
    return {name, values, flags};
}

// Descriptions of types declared elsewhere (S128, U128, App_Version).
template <class T> struct External_Desc;

template <class T>
concept Has_Own_Desc = requires {
    T::dv_member_count;
    T::dv_name;
    T::dv_record;
};
template <class T>
concept Has_External_Desc = requires {
    External_Desc<T>::dv_members();
};
template <class T>
concept Described = Has_Own_Desc<T> || Has_External_Desc<T>;

template <class T> struct Desc_Of { using type = External_Desc<T>; };
template <Has_Own_Desc T> struct Desc_Of<T> { using type = T; };
template <class T> using desc_t = typename Desc_Of<T>::type;

// A record's members, each in a slot of its own index (cheap to build and to
// index, unlike a std::tuple of a few dozen types).
template <size_t I, class M> struct Slot { M value; };
template <class Seq, class... M> struct Member_List;
template <size_t... I, class... M> struct Member_List<std::index_sequence<I...>, M...> : Slot<I, M>... {};
struct List_Start {};
template <class... M> constexpr auto make_member_list(List_Start, M... m) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return Member_List<std::index_sequence<I...>, M...>{Slot<I, M>{m}...};
    }
    (std::index_sequence_for<M...>{});
}
template <size_t I, class M> constexpr const M &slot(const Slot<I, M> &s) { return s.value; }

template <class T> inline constexpr auto members_v = desc_t<T>::dv_members();
template <class T> inline constexpr size_t member_count = desc_t<T>::dv_member_count;
// Member I of T: its name, member pointer, notes and offset.
template <class T, size_t I> inline constexpr auto member_v = slot<I>(members_v<T>);
template <class T, size_t I> using member_type = typename std::remove_cv_t<decltype(member_v<T, I>)>::Type;
template <class T> inline constexpr Record_Flags record_flags = desc_t<T>::dv_record;
template <class T> inline constexpr std::string_view record_name = desc_t<T>::dv_name;

// Variants: a distinct type over another one's representation.
template <class T> struct Variant_Of;
template <class T>
concept Is_Variant = requires {
    typename Variant_Of<T>::type;
};

// Enumerations described with DV_ENUM or DV_ENUM_INFO.
template <class E>
concept Has_Enum_Info = std::is_enum_v<E> && requires(E e) {
    dv_enum_info(e);
};
template <Has_Enum_Info E> inline constexpr auto enum_info_v = dv_enum_info(E{});

template <class E> constexpr std::string_view enum_value_name(E v) {
    if constexpr (Has_Enum_Info<E>) {
        for (const auto &ev : enum_info_v<E>.values)
            if (ev.value == v) return ev.name;
    }
    return {};
}

// Calls f(std::integral_constant<size_t, I>{}) for every member of T in
// declaration order: the loop that each form's template is built on.
template <class T, class F> constexpr void for_each_member(F &&f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<size_t, I>{}), ...); }
    (std::make_index_sequence<member_count<T>>{});
}

}  // namespace dv

// ---- Preprocessor plumbing -------------------------------------------------
#define DV_APPLY_(f, args) f args
#define DV_SECOND_(a, b, ...) b
// Removes one pair of parentheses when present: ("dv", "csv") -> "dv", "csv"; "dv" -> "dv".
#define DV_UNPAREN_(x) DV_UNPAREN_ESC_(DV_UNPAREN_ISH_ x)
#define DV_UNPAREN_ISH_(...) DV_UNPAREN_ISH_ __VA_ARGS__
#define DV_UNPAREN_ESC_(...) DV_UNPAREN_ESC2_(__VA_ARGS__)
#define DV_UNPAREN_ESC2_(...) DV_UNPAREN_VAN_##__VA_ARGS__
#define DV_UNPAREN_VAN_DV_UNPAREN_ISH_

// A member item: (type, name, notes[, initialiser]).
#define DV_M_TYPE_(T, n, ...) T
#define DV_M_NAME_(T, n, ...) n
#define DV_M_NAME_STR_(T, n, ...) #n
#define DV_M_NOTES_(T, n, notes, ...) DV_UNPAREN_(notes)
#define DV_M_INIT_(T, n, notes, ...) __VA_OPT__(__VA_ARGS__) DV_SECOND_(__VA_OPT__(~, ), {}, ~)

#define DV_MEMBER_DECL_(Name, i, m) DV_APPLY_(DV_M_TYPE_, m) DV_APPLY_(DV_M_NAME_, m) DV_APPLY_(DV_M_INIT_, m);
#define DV_MEMBER_DESC_(Name, i, m)                                                                               \
    , ::dv::Member<Dv_Self, DV_APPLY_(DV_M_TYPE_, m)> {                                                           \
        DV_APPLY_(DV_M_NAME_STR_, m), &Dv_Self::DV_APPLY_(DV_M_NAME_, m), ::dv::Notes{DV_APPLY_(DV_M_NOTES_, m)}, \
            DV_OFFSET_(Dv_Self, DV_APPLY_(DV_M_NAME_, m))                                                         \
    }

// A union alternative: (type, name).
#define DV_U_TYPE_(T, n) T
#define DV_U_NAME_(T, n) n
#define DV_U_NAME_STR_(T, n) #n
#define DV_ALT_DECL_(Name, i, a) DV_APPLY_(DV_U_TYPE_, a) DV_APPLY_(DV_U_NAME_, a){};
#define DV_ALT_DESC_(Name, i, a)                                                         \
    , ::dv::Member<Dv_Self, DV_APPLY_(DV_U_TYPE_, a)> {                                  \
        DV_APPLY_(DV_U_NAME_STR_, a), &Dv_Self::DV_APPLY_(DV_U_NAME_, a), ::dv::Notes{}, \
            DV_OFFSET_(Dv_Self, DV_APPLY_(DV_U_NAME_, a))                                \
    }

#define DV_OFFSET_(Self, n)                            \
    []() constexpr->s64 {                              \
        if constexpr (std::is_standard_layout_v<Self>) \
            return (s64)offsetof(Self, n);             \
        else                                           \
            return -1;                                 \
    }                                                  \
    ()

#define DV_RECORD_BODY_(Name, dv_name_text, flags, decl, desc, ...)                                   \
    struct Name {                                                                                     \
        DV_FOR_EACH_(decl, Name, __VA_ARGS__)                                                         \
        static constexpr std::string_view dv_name = dv_name_text;                                     \
        static constexpr ::dv::Record_Flags dv_record = flags;                                        \
        static constexpr size_t dv_member_count = DV_NARGS_(__VA_ARGS__);                             \
        template <class Dv_Self = Name> static constexpr auto dv_members() {                          \
            return ::dv::make_member_list(::dv::List_Start {} DV_FOR_EACH_(desc, Name, __VA_ARGS__)); \
        }                                                                                             \
    };

// ---- The declaration macros ------------------------------------------------
#define DV_RECORD(Name, ...)                                                                            \
    DV_RECORD_BODY_(Name, #Name, (::dv::Record_Flags{}), DV_MEMBER_DECL_, DV_MEMBER_DESC_, __VA_ARGS__) \
    static_assert(::dv::check_record<Name>());
#define DV_ANON_RECORD(Name, ...)                                                                        \
    DV_RECORD_BODY_(Name, "", (::dv::Record_Flags{true}), DV_MEMBER_DECL_, DV_MEMBER_DESC_, __VA_ARGS__) \
    static_assert(::dv::check_record<Name>());
#define DV_OLD_RECORD(Name, version, ...)                                                                             \
    DV_RECORD_BODY_(Name, #Name, (::dv::Record_Flags{false, false, true, version}), DV_MEMBER_DECL_, DV_MEMBER_DESC_, \
                    __VA_ARGS__)                                                                                      \
    static_assert(::dv::check_record<Name>());
#define DV_UNION(Name, ...)                                                                                  \
    DV_RECORD_BODY_(Name, #Name, (::dv::Record_Flags{false, true}), DV_ALT_DECL_, DV_ALT_DESC_, __VA_ARGS__) \
    static_assert(::dv::check_record<Name>());
// Declares without the check, so tests can ask dv::description_errors for the
// messages of a deliberately broken description.
#define DV_RECORD_UNCHECKED(Name, ...) \
    DV_RECORD_BODY_(Name, #Name, (::dv::Record_Flags{}), DV_MEMBER_DECL_, DV_MEMBER_DESC_, __VA_ARGS__)

// Enumerations: (NAME, value) pairs, explicit values only.
#define DV_E_NAME_(n, v) n
#define DV_ENUM_DECL_(Name, i, e) DV_APPLY_(DV_ENUM_DECL2_, e)
#define DV_ENUM_DECL2_(n, v) n = v,
#define DV_ENUM_DESC_(Name, i, e) ::dv::Enum_Value<Name>{DV_APPLY_(DV_ENUM_STR_, e), Name::DV_APPLY_(DV_E_NAME_, e)},
#define DV_ENUM_STR_(n, v) #n
#define DV_ENUM_CHECK_(Name, i, e) DV_APPLY_(DV_ENUM_CHECK2_, (Name, DV_UNPAREN_(e)))
#define DV_ENUM_CHECK2_(Name, n, v) &&((std::underlying_type_t<Name>)Name::n == (std::underlying_type_t<Name>)(v))

#define DV_ENUM_INFO_BODY_(Name, flags, ...)                                                                         \
    [[maybe_unused]] constexpr auto dv_enum_info(Name) {                                                             \
        return ::dv::make_enum_info<Name>(#Name, std::array{DV_FOR_EACH_(DV_ENUM_DESC_, Name, __VA_ARGS__)}, flags); \
    }

#define DV_ENUM(Name, Base, ...)                                               \
    enum class Name : Base { DV_FOR_EACH_(DV_ENUM_DECL_, Name, __VA_ARGS__) }; \
    DV_ENUM_INFO_BODY_(Name, false, __VA_ARGS__)                               \
    inline std::string_view enum_name(Name v) { return ::dv::enum_value_name(v); }
// An enumeration of bits: DV_FLAGS(Kiv_Client_Print_Mask, s64, (USERS, 1), (PROJECTS, 2)).
// Stored like any enumeration; printers write a value as its names joined by " | ".
#define DV_FLAGS(Name, Base, ...)                                              \
    enum class Name : Base { DV_FOR_EACH_(DV_ENUM_DECL_, Name, __VA_ARGS__) }; \
    DV_ENUM_INFO_BODY_(Name, true, __VA_ARGS__)                                \
    inline std::string_view enum_name(Name v) { return ::dv::enum_value_name(v); }
// Describes an enumeration declared elsewhere; the values must match it.
#define DV_ENUM_INFO(Name, ...)                                         \
    DV_ENUM_INFO_BODY_(Name, false, __VA_ARGS__)                        \
    static_assert(true DV_FOR_EACH_(DV_ENUM_CHECK_, Name, __VA_ARGS__), \
                  "DV_ENUM_INFO values differ from the enumeration");

// A variant shares the representation of Base (an integer, S128 or U128).
#define DV_VARIANT(Type, Base)                                      \
    template <> struct dv::Variant_Of<Type> { using type = Base; }; \
    static_assert(::dv::check_variant<Type>());

// Pins the layout of a record whose memory image is stored or sent.
#define DV_LAYOUT_OFFSET_(Name, i, mo) DV_APPLY_(DV_LAYOUT_OFFSET2_, (Name, DV_UNPAREN_(mo)))
#define DV_LAYOUT_OFFSET2_(Name, m, o) \
    static_assert(offsetof(Name, m) == (o), "offset of " #m " in " #Name " differs from its stored image");
#define DV_LAYOUT(Name, size, ...)                                                            \
    static_assert(sizeof(Name) == (size), "size of " #Name " differs from its stored image"); \
    static_assert(::dv::is_struct_self_contained<Name>(), #Name " is not copied whole");      \
    DV_FOR_EACH_(DV_LAYOUT_OFFSET_, Name, __VA_ARGS__)
