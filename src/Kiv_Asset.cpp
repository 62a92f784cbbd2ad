#include "Kiv_Asset.h"

#include <algorithm>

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
