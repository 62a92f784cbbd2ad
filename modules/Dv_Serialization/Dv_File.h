#pragma once
// Whole Dv files: reading with the header, atomic saving, the upgrade of older
// data versions through registered converters, and the version tables.
#include <tuple>

#include "App_Version/App_Version.h"
#include "Base/Context.h"
#include "Dv_Serialization/Dv_Header.h"
#include "Dv_Serialization/Dv_Text_Reader.h"
#include "Platform/Platform_File.h"

struct Kiv_Dv_File {
    bool read = false;     // false exactly when the file could not be opened or read
    bool missing = false;  // ... because it does not exist (a new database)
    u32 data_version = 0;  // 0 when there is no header
    Dv_Format format = Dv_Format::TEXT;
    std::string bytes;
    s64 offset = 0;  // first byte of the payload
};
// No stored Dv file comes near this size; a larger one is refused unread,
// as is anything that is not a regular file.
constexpr s64 KIV_DV_FILE_MAX_BYTES = (s64)1 << 30;
Kiv_Dv_File kiv_read_dv(std::string_view path, s64 max_bytes = KIV_DV_FILE_MAX_BYTES);

// A text file of one top-level property: the header line, then the value's
// text form at level 0 (write_text of the text forms, found where T is
// declared).
template <class T> std::string kiv_dv_text_bytes(const T &value, std::string_view property_name) {
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, value, property_name, 0);
    return text;
}

// A binary file: the 7-byte header, then the value.
template <class T> std::string kiv_dv_binary_bytes(const T &value) {
    std::string bytes((size_t)(DV_BINARY_HEADER_SIZE + binary_size(value)), '\0');
    s64 offset = 0;
    bool ok = write_dv(Dv_Out(bytes), &offset, CURRENT_DATA_VERSION, Dv_Format::BINARY) &&
              write_binary(Dv_Out(bytes), &offset, value);
    assert_and_break(ok && offset == (s64)bytes.size());
    return bytes;
}

// Saves the text file. The save is atomic: the old file stays whole if
// anything fails.
template <class T> [[nodiscard]] bool kiv_write_dv(std::string_view path, const T &value,
                                                   std::string_view property_name, u32 permissions = 0666) {
    return save_file_atomic(path, kiv_dv_text_bytes(value, property_name), permissions);
}

// Saves the binary file, atomically.
template <class T>
[[nodiscard]] bool kiv_write_dv_binary(std::string_view path, const T &value, u32 permissions = 0666) {
    return save_file_atomic_taking(path, kiv_dv_binary_bytes(value), permissions);
}

// The bytes of kiv_dv_binary_bytes of an array, made from its elements one
// by one into a string the caller keeps, without the array itself.
template <class E> struct Kiv_Dv_Binary_Array_Writer {
    std::string *bytes = nullptr;  // may hold room beyond made
    s64 made = 0;
    s64 count = 0;
};
// The header and the count come first, the count filled in by the end.
constexpr s64 KIV_DV_BINARY_ARRAY_PREFIX = DV_BINARY_HEADER_SIZE + 8;

template <class E>
void kiv_dv_binary_array_begin(Kiv_Dv_Binary_Array_Writer<E> *w, std::string *bytes, s64 expected_count) {
    w->bytes = bytes;
    w->count = 0;
    w->made = 0;
    bytes->clear();
    bytes->reserve((size_t)(KIV_DV_BINARY_ARRAY_PREFIX + std::max<s64>(0, expected_count) * binary_size(E{})));
    bytes->resize((size_t)KIV_DV_BINARY_ARRAY_PREFIX);
    bool ok = write_dv(Dv_Out(*bytes), &w->made, CURRENT_DATA_VERSION, Dv_Format::BINARY);
    assert_and_break(ok && w->made == DV_BINARY_HEADER_SIZE);
    w->made = KIV_DV_BINARY_ARRAY_PREFIX;
}

template <class E> void kiv_dv_binary_array_add(Kiv_Dv_Binary_Array_Writer<E> *w, const E &e) {
    const s64 n = binary_size(e);
    std::string &bytes = *w->bytes;
    // Room in steps: the pages are touched as they fill, not all at once. A
    // step stops at the room reserved, as going past it moves every byte.
    if (w->made + n > (s64)bytes.size()) {
        s64 room = std::max<s64>(w->made + n, (s64)bytes.size() + (64 << 10));
        if (w->made + n <= (s64)bytes.capacity()) room = std::min<s64>(room, (s64)bytes.capacity());
        bytes.resize((size_t)room);
    }
    bool ok = write_binary(Dv_Out(bytes), &w->made, e);
    assert_and_break(ok);
    w->count += 1;
}

template <class E> void kiv_dv_binary_array_end(Kiv_Dv_Binary_Array_Writer<E> *w) {
    std::string &bytes = *w->bytes;
    bytes.resize((size_t)w->made);
    memcpy(bytes.data() + DV_BINARY_HEADER_SIZE, &w->count, 8);
}

// The place of element k in such bytes, of elements of one size each.
template <class E> s64 kiv_dv_binary_array_place(s64 k) { return KIV_DV_BINARY_ARRAY_PREFIX + k * binary_size(E{}); }

// The count of elements in bytes that are exactly a file of such an array,
// of elements of one size each, in this version's header; false for any other.
template <class E> bool kiv_dv_binary_array_count(std::string_view bytes, s64 *count) {
    std::string header((size_t)DV_BINARY_HEADER_SIZE, '\0');
    s64 at = 0;
    if (!write_dv(Dv_Out(header), &at, CURRENT_DATA_VERSION, Dv_Format::BINARY)) return false;
    if (bytes.size() < (size_t)KIV_DV_BINARY_ARRAY_PREFIX || bytes.substr(0, header.size()) != header) return false;
    memcpy(count, bytes.data() + DV_BINARY_HEADER_SIZE, 8);
    const s64 image = binary_size(E{});
    const s64 room = (s64)bytes.size() - KIV_DV_BINARY_ARRAY_PREFIX;
    return image > 0 && *count >= 0 && *count <= room / image && *count * image == room;
}

// The same saves, leaving a file that already holds these bytes untouched.
template <class T> [[nodiscard]] bool kiv_write_dv_unless_same(std::string_view path, const T &value,
                                                               std::string_view property_name, u32 permissions = 0666) {
    return save_file_atomic_unless_same(path, kiv_dv_text_bytes(value, property_name), permissions);
}
template <class T>
[[nodiscard]] bool kiv_write_dv_binary_unless_same(std::string_view path, const T &value, u32 permissions = 0666) {
    return save_file_atomic_unless_same(path, kiv_dv_binary_bytes(value), permissions);
}

// "Loaded file % and automatically upgraded it from data version % to data version %"
void kiv_log_file_upgrade(std::string_view path, u32 old_data_version);
// The release that upgrades files of data versions 1 to 8.
App_Version kiv_get_app_version_can_upgrade_from_dv(u32 data_version);
// The network protocol number of a program version.
u32 kiv_get_net_version(App_Version version);
// The rows "  data version %: %" for data versions 2 to 8, logged after a
// loader's refusal of a file too old to upgrade.
void kiv_log_upgrade_releases(Kiv_Log_Level level);

// ---- Upgrades ------------------------------------------------------------------
// The old layouts (DV_OLD_RECORD, each with its data version) a loader of T
// upgrades from. Register them beside T with DV_UPGRADES(T, Old...) and give each
// a converter found beside it:
//     bool dv_upgrade(Kiv_Changelist_Db__dv8 &old, Kiv_Changelist_Db *out);
// A converter may move strings and arrays out of old.
template <class T> struct Dv_Upgrades { using list = std::tuple<>; };
#define DV_UPGRADES(T, ...)                                                      \
    template <> struct Dv_Upgrades<T> { using list = std::tuple<__VA_ARGS__>; }; \
    static_assert(::dv::check_upgrades<T>());

namespace dv {
template <class T> consteval bool check_upgrades() {
    return []<class... Old>(std::tuple<Old...> *) {
        static_assert(
            ((record_flags<Old>.read_only && record_flags<Old>.data_version < CURRENT_DATA_VERSION) && ... && true),
            "DV_UPGRADES lists only old layouts (DV_OLD_RECORD)");
        constexpr u32 versions[] = {record_flags<Old>.data_version..., 0};
        for (size_t i = 0; i < sizeof...(Old); ++i)
            for (size_t j = i + 1; j < sizeof...(Old); ++j)
                if (versions[i] == versions[j]) return false;
        return true;
    }((typename Dv_Upgrades<T>::list *)nullptr);
}
}  // namespace dv

enum class Dv_Load_Result : u8 {
    LOADED,          // current data version
    UPGRADED,        // an old layout, read and converted
    MISSING,         // no file: a new database
    UNREADABLE,      // the file exists but could not be read
    NO_HEADER,       // no data-version header
    WRONG_FORMAT,    // text where binary was expected, or the reverse
    TOO_NEW,         // written by a newer build
    TOO_OLD,         // older than any registered layout
    DECODE_FAILED,   // the payload does not decode
    UPGRADE_FAILED,  // the converter refused it
};

// Reads a payload of the given data version into *out: the current layout
// directly, a registered old layout through its converter, anything else
// refused. read(auto *value) reads one value of the layout it is given.
template <class T, class Read> Dv_Load_Result dv_read_any_version(u32 data_version, T *out, Read &&read) {
    if (data_version == 0) return Dv_Load_Result::NO_HEADER;
    if (data_version > CURRENT_DATA_VERSION) return Dv_Load_Result::TOO_NEW;
    if (data_version == CURRENT_DATA_VERSION) return read(out) ? Dv_Load_Result::LOADED : Dv_Load_Result::DECODE_FAILED;
    Dv_Load_Result result = Dv_Load_Result::TOO_OLD;
    [&]<class... Old>(std::tuple<Old...> *) {
        (void)((data_version == dv::record_flags<Old>.data_version
                    ? (
                          result =
                              [&] {
                                  Old old{};
                                  if (!read(&old)) return Dv_Load_Result::DECODE_FAILED;
                                  return dv_upgrade(old, out) ? Dv_Load_Result::UPGRADED
                                                              : Dv_Load_Result::UPGRADE_FAILED;
                              }(),
                          true)
                    : false) ||
               ...);
    }((typename Dv_Upgrades<T>::list *)nullptr);
    return result;
}

// Loads a binary Dv file into *out (a fresh value), upgrading older layouts and
// logging the upgrade. The caller logs refusals in its own words.
// With file_bytes, the bytes of a file that was decoded (header included)
// are given too.
template <class T> Dv_Load_Result kiv_load_dv_binary(std::string_view path, T *out, u32 *file_data_version = nullptr,
                                                     std::string *file_bytes = nullptr) {
    Kiv_Dv_File file = kiv_read_dv(path);
    if (file_data_version) *file_data_version = file.data_version;
    if (!file.read) return file.missing ? Dv_Load_Result::MISSING : Dv_Load_Result::UNREADABLE;
    if (file.data_version == 0) return Dv_Load_Result::NO_HEADER;
    if (file.format != Dv_Format::BINARY) return Dv_Load_Result::WRONG_FORMAT;
    s64 offset = file.offset;
    Dv_Load_Result result = dv_read_any_version(
        file.data_version, out, [&](auto *value) { return read_binary(Dv_In(file.bytes), &offset, value); });
    if (result == Dv_Load_Result::UPGRADED) kiv_log_file_upgrade(path, file.data_version);
    if (file_bytes) *file_bytes = std::move(file.bytes);
    return result;
}

// Loads a text Dv file of one top-level property into *out (a fresh value),
// upgrading older layouts and logging the upgrade. Text after the property
// fails the load, so nothing the file holds is silently dropped.
template <class T> Dv_Load_Result kiv_load_dv_text(std::string_view path, T *out, bool force_csv = false,
                                                   u32 *file_data_version = nullptr) {
    Kiv_Dv_File file = kiv_read_dv(path);
    if (file_data_version) *file_data_version = file.data_version;
    if (!file.read) return file.missing ? Dv_Load_Result::MISSING : Dv_Load_Result::UNREADABLE;
    if (file.data_version == 0) return Dv_Load_Result::NO_HEADER;
    if (file.format != Dv_Format::TEXT) return Dv_Load_Result::WRONG_FORMAT;
    s64 offset = file.offset;
    Dv_Load_Result result = dv_read_any_version(file.data_version, out, [&](auto *value) {
        return read_text(file.bytes, &offset, value, 0, false, force_csv) && dv_text_rest_is_blank(file.bytes, offset);
    });
    if (result == Dv_Load_Result::UPGRADED) kiv_log_file_upgrade(path, file.data_version);
    return result;
}
