#include "Kiv_Asset.h"

#include <algorithm>

#include "Kiv_Record_Forms.h"

void kiv_asset_db_write_text(std::string &text, const Kiv_Asset_Db &db) {
    write_text(text, db, "asset_db", 0);
    Array<Kiv_Asset> assets;
    assets.reserve(db.assets.size());
    for (const auto &[id, asset] : db.assets) assets.push_back(asset);
    std::sort(assets.begin(), assets.end(), [](const Kiv_Asset &a, const Kiv_Asset &b) { return a.id < b.id; });
    write_text(text, assets, "assets", 0, true);
}

bool kiv_asset_db_read_text(std::string_view text, s64 *offset, Kiv_Asset_Db *db) {
    if (!read_text(text, offset, db, 0)) return false;
    Array<Kiv_Asset> assets;
    if (!read_text(text, offset, &assets, 0, false, true)) return false;
    for (Kiv_Asset &asset : assets) db->assets[asset.id] = std::move(asset);
    return true;
}

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: inside revisions, shelve requests and project syncs
KIV_FORM_BINARY(Array<Kiv_Asset_Change>)
KIV_FORM_BINARY(Array<Kiv_Asset_Rename>)
KIV_FORM_BINARY(Array<Kiv_Asset_Path>)
KIV_FORM_BINARY(Array<Kiv_Merge>)
KIV_FORM_BINARY(Kiv_Asset_Change_Type)
KIV_FORM_BINARY(Kiv_Content_Type)
// text, both ways: asset_path.db, asset.db (the record, then the csv array)
KIV_FORM_TEXT(Kiv_Asset_Path_Db)
KIV_FORM_TEXT(Kiv_Asset_Db)
KIV_FORM_TEXT(Array<Kiv_Asset>)
// csv, both ways: the lines of those arrays and of a revision's lists
KIV_FORM_CSV(Kiv_Asset_Path)
KIV_FORM_CSV(Kiv_Asset)
KIV_FORM_CSV(Kiv_Asset_Rename)
KIV_FORM_CSV(Kiv_Asset_Change)
KIV_FORM_CSV(Kiv_Merge)
// csv, read only: the changes of revisions of data versions 7 and 8
KIV_FORM_CSV_READER(Kiv_Asset_Change__dv7)
KIV_FORM_CSV_READER(Kiv_Asset_Change__dv8)
