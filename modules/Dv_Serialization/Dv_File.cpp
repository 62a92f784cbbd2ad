/*
 * Loads a whole stored file, splits its header from the payload, and holds the tables that tie
 * data and network versions to program releases. A caller of kiv_read_dv tests read first, then
 * data_version and format, and decodes bytes from offset.
 */
#include "Dv_Serialization/Dv_File.h"

#include "Base/Log.h"
#include "Dv_Serialization/Dv_Print.h"

Kiv_Dv_File kiv_read_dv(std::string_view path, s64 max_bytes) {
    Kiv_Dv_File file;
    Read_Result r = read_entire_file(path, &file.bytes, max_bytes);
    if (r != Read_Result::OK) {
        file.missing = r == Read_Result::MISSING;
        file.bytes.clear();
        return file;
    }
    file.read = true;
    // Without a usable header this leaves offset and data_version at 0 while read stays true,
    // which lets the loaders tell NO_HEADER from UNREADABLE.
    Dv_Header h = read_dv(file.bytes, &file.offset);
    file.data_version = h.data_version;
    file.format = h.format;
    return file;
}

void kiv_log_file_upgrade(std::string_view path, u32 old_data_version) {
    log_info("Loaded file % and automatically upgraded it from data version % to data version %", path,
             old_data_version, CURRENT_DATA_VERSION);
}

App_Version kiv_get_app_version_can_upgrade_from_dv(u32 data_version) {
    switch (data_version) {
        case 1:
        case 2: return make_app_version(0, 5, 1);
        case 3: return make_app_version(0, 6, 0);
        case 4: return make_app_version(0, 7, 0);
        case 5: return make_app_version(0, 9, 8);
        case 6: return make_app_version(0, 9, 9);
        case 7: return make_app_version(0, 10, 0, 1);
        case 8: return make_app_version(1, 0, 0, 1);
    }
    // Versions 1 to 8 have all returned above, so only 0 or a number from 9 up, the current
    // version included, gets here.
    assert_and_break(data_version >= 1 && data_version <= 8);
    return App_Version{};
}

u32 kiv_get_net_version(App_Version version) {
    struct Row {
        App_Version at_least;
        u32 net_version;
    };
    const Row ladder[] = {
        {make_app_version(1, 0, 0, 1), 5},  {make_app_version(0, 13, 2, 1), 4}, {make_app_version(0, 13, 0, 1), 3},
        {make_app_version(0, 12, 0, 1), 2}, {make_app_version(0, 11, 0, 1), 1},
    };
    // Rows must stay newest first, as the first match wins: 0.12.5 fails the 1.0.0 and both 0.13
    // rows and gets 2. Anything below the last row gets 0.
    for (const Row &row : ladder)
        if (app_version_greater_or_equal(version, row.at_least)) return row.net_version;
    return 0;
}

void kiv_log_upgrade_releases(Kiv_Log_Level level) {
    for (u32 v = 2; v <= 8; ++v) {
        // The release as a record value, its members, not as version text.
        std::string release;
        struct_tprint(kiv_get_app_version_can_upgrade_from_dv(v), release, "");
        kiv_log(level, "  data version %: %", v, release);
    }
}
