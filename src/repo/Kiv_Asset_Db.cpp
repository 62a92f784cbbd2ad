// Sections: the table - changes from changelists - the file's text - loading - revisions in the workspace.
#include "repo/Kiv_Asset_Db.h"

#include <algorithm>
#include <memory>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Read_Ahead.h"
#include "util/Kiv_Utils.h"

// ---- The table ------------------------------------------------------------------

Kiv_Asset *kiv_asset_db_add(Kiv_Asset_Db *db, Kiv_Asset &&asset) {
    assert_and_break(asset.id != 0);
    u32 id = asset.id;
    auto [it, added] = db->assets.try_emplace(id, std::move(asset));
    assert_and_break(added);
    return &it->second;
}

Kiv_Asset *kiv_asset_db_get(Kiv_Asset_Db *db, u32 asset_id) {
    auto it = db->assets.find(asset_id);
    return it == db->assets.end() ? nullptr : &it->second;
}

void kiv_branch_deinit_asset_db(Kiv_Branch *branch) {
    decltype(branch->asset_db.assets)().swap(branch->asset_db.assets);
}

// ---- Changes from changelists ---------------------------------------------------

bool kiv_asset_db_update_from_cl(Kiv_Asset_Db *db, const Kiv_Changelist &cl) {
    if (cl.state != Kiv_Changelist_State::COMMITTED || cl.id < db->built_from_head_cl_id) {
        log_error("Refusing to apply % to an asset database built up to %", kiv_shelf_id_tprint(cl.id, 0),
                  kiv_cl_id_tprint(db->built_from_head_cl_id));
        return false;
    }
    // Its names and revisions are in already; twice would give every asset
    // it touched a second copy of the same revision.
    if (cl.id == db->built_from_head_cl_id) return true;
    const Kiv_Changelist_Revision &r = cl.committed_revision;
    for (const Kiv_Asset_Rename &rename : r.renames) {
        if (rename.asset_id == 0) continue;
        Kiv_Asset *a = kiv_asset_db_get(db, rename.asset_id);
        if (!a) {
            Kiv_Asset fresh{};
            fresh.id = rename.asset_id;
            a = kiv_asset_db_add(db, std::move(fresh));
        }
        Kiv_Asset_Name name{};
        name.cl_id = cl.id;
        name.true_name = rename.true_name;
        a->names.push_back(std::move(name));
    }
    for (const Kiv_Asset_Change &change : r.changes) {
        Kiv_Asset *a = kiv_asset_db_get(db, change.asset_id);
        if (!a) continue;
        Kiv_Asset_Revision rev{};
        rev.cl_id = cl.id;
        rev.cl_revision = r.revision;
        rev.size = change.size;
        rev.checksum = change.checksum;
        rev.change_type = change.type;
        rev.content = change.content;
        a->revisions.push_back(rev);
    }
    db->built_from_head_cl_id = cl.id;
    return true;
}

bool kiv_asset_db_catch_up(Kiv_Branch *branch, Kiv_Project *project) {
    Kiv_Asset_Db *db = &branch->asset_db;
    u32 head = branch->info.head_cl_id;
    if (db->built_from_head_cl_id >= head) return true;
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    // An index that does not reach the head cannot say what is missing; the
    // branch is left to a later try rather than marked current.
    if (entries.size() < head) {
        log_error(
            "Can't catch up the asset database of branch % of project %: the changelist index ends before its head %",
            branch->data.name, project->data.name, kiv_cl_id_tprint(head));
        return false;
    }
    Array<u32> chain;
    for (u32 id = head; id != 0 && id <= entries.size();) {
        const Kiv_Changelist_Entry &e = entries[id - 1];
        if (e.cl_id <= db->built_from_head_cl_id) break;
        chain.push_back(e.cl_id);
        if (e.prev_committed_cl_id >= id) break;  // the chain only runs backwards
        id = e.prev_committed_cl_id;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        Kiv_Changelist *cl = kiv_project_get_cl(project, chain[i]);
        if (!cl || cl->state != Kiv_Changelist_State::COMMITTED) {
            log_error(
                "Can't catch up the asset database of branch % of project %: couldn't load committed changelist %",
                branch->data.name, project->data.name, kiv_cl_id_tprint(chain[i]));
            return false;
        }
        if (!kiv_asset_db_update_from_cl(db, *cl)) return false;
    }
    return true;
}

// ---- The file's text ------------------------------------------------------------

// The text after the header: the record "asset_db", then the array "assets"
// in csv form, one line per asset in ascending id.
static std::string asset_db_text(const Kiv_Asset_Db *db) {
    Array<Kiv_Asset> sorted;
    sorted.reserve(db->assets.size());
    for (const auto &[id, asset] : db->assets) sorted.push_back(asset);
    std::sort(sorted.begin(), sorted.end(), [](const Kiv_Asset &a, const Kiv_Asset &b) { return a.id < b.id; });
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    write_text(text, *db, "asset_db", 0);
    write_text(text, sorted, "assets", 0, true);
    return text;
}

// What reading asset.db gives, before it becomes a branch's database.
struct Asset_Db_Text {
    Kiv_Dv_File file;
    Kiv_Asset_Db record{};
    // Read in one pass or in pieces, in file order; or, from a large file
    // that needs no mending, in pieces straight into tables of their own.
    Array<Array<Kiv_Asset>> assets;
    Array<Kiv_Asset_Table> tables;
    s64 assets_offset = 0;   // where the array's property starts
    s64 written_count = -1;  // the count its line gives
    bool decoded = false;
    // The assets moved into a table by id; bad_id is the first id 0 or id
    // given twice, when there is one.
    bool in_table = false;
    bool table_ok = false;
    u32 bad_id = 0;
    Kiv_Asset_Table table;
};

// Reads a piece's lines into its own table, so that its records are made on
// the piece's thread. An id 0 or one given twice fails the piece (one pass
// then finds which came first).
static bool read_assets_into_table(std::string_view buffer, Kiv_Asset_Table *table, s64 count_hint, s64 *stop,
                                   s64 end) {
    // A line holds at least an id, two counts and their colons.
    table->reserve((size_t)std::clamp<s64>(count_hint, 0, (end - *stop) / 6));
    Kiv_Asset asset;
    bool pending = false;
    auto keep = [&]() {
        if (!pending) return true;
        pending = false;
        u32 id = asset.id;
        return id != 0 && table->try_emplace(id, std::move(asset)).second;
    };
    auto add = [&]() -> Kiv_Asset * {
        if (!keep()) return nullptr;
        asset = Kiv_Asset{};
        pending = true;
        return &asset;
    };
    return dv::read_csv_element_lines<Kiv_Asset>(buffer, stop, 0, add, end) && keep();
}

static bool read_asset_db_text(const Kiv_Dv_File &file, Asset_Db_Text *text) {
    s64 offset = file.offset;
    // Every line the saver writes ends (and any saver wrote one): one that
    // does not was cut, maybe in a number that still reads.
    if (file.bytes.empty() || (file.data_version == CURRENT_DATA_VERSION && !file.bytes.ends_with('\n'))) return false;
    if (!read_text(std::string_view(file.bytes), &offset, &text->record, 0)) return false;
    // A database saved before its first asset may end after the record.
    if (dv_text_rest_is_blank(file.bytes, offset)) return file.data_version != CURRENT_DATA_VERSION;
    text->assets_offset = offset;
    s64 count_at = offset;
    if (consume_property_name(file.bytes, &count_at).value_on_line)
        (void)get_property_int(file.bytes, &count_at, &text->written_count);  // a bad count fails the array below
    // A large one's lines are read in pieces at once, about 512 KiB each.
    s64 parts = std::clamp<s64>(((s64)file.bytes.size() - offset) >> 19, 1, std::min<s64>(8, get_processor_count()));
    std::string_view bytes(file.bytes);
    if (file.data_version > 8) {
        Array<Kiv_Asset_Table> tables((size_t)parts);
        size_t used = 0;
        auto read_piece = [&](size_t k, size_t n, s64 count, s64 *stop, s64 end) {
            if (k == 0) used = n;
            // Filled apart: the tables side by side would share cache lines.
            Kiv_Asset_Table table;
            bool ok = read_assets_into_table(bytes, &table, count / (s64)n + 1, stop, end);
            tables[k] = std::move(table);
            return ok;
        };
        if (read_csv_record_lines_split(bytes, &offset, 0, parts, read_piece)) {
            tables.resize(used);
            text->tables = std::move(tables);
            return dv_text_rest_is_blank(file.bytes, offset);
        }
    } else if (read_csv_record_lines_in_pieces(bytes, &offset, &text->assets, 0, parts)) {
        return dv_text_rest_is_blank(file.bytes, offset);
    }
    text->assets.resize(1);
    return read_text(bytes, &offset, &text->assets[0], 0, false, true) && dv_text_rest_is_blank(file.bytes, offset);
}

bool kiv_asset_db_save(const Kiv_Asset_Db *db, std::string_view branch_folder) {
    std::string path = kiv_asset_db_path(branch_folder);
    if (!save_file_atomic(path, asset_db_text(db))) {
        log_error("Failed to save %", path);
        return false;
    }
    return true;
}

// ---- Loading --------------------------------------------------------------------

static void read_asset_db_file(const std::string &path, Asset_Db_Text *text) {
    text->file = kiv_read_dv(path);
    if (text->file.read) text->decoded = read_asset_db_text(text->file, text);
}

// The pieces' tables joined into the first, each piece's blocks freed as
// they empty. An id in two of them leaves the assets to one pass (false
// when even that fails), whose array names the first one.
static bool join_asset_tables(Asset_Db_Text *text, bool *joined) {
    size_t total = 0;
    for (const Kiv_Asset_Table &piece : text->tables) total += piece.size();
    text->table = std::move(text->tables[0]);
    text->table.reserve(total / 128 * 128 + 128);
    *joined = true;
    for (size_t k = 1; k < text->tables.size() && *joined; k++) {
        text->table.merge(text->tables[k]);
        *joined = text->tables[k].empty();
    }
    Array<Kiv_Asset_Table>().swap(text->tables);
    if (*joined) return true;
    Kiv_Asset_Table().swap(text->table);
    s64 offset = text->assets_offset;
    text->assets.resize(1);
    return read_text(std::string_view(text->file.bytes), &offset, &text->assets[0], 0, false, true);
}

static void fill_asset_table(Asset_Db_Text *text) {
    text->table_ok = false;
    if (!text->tables.empty()) {
        bool joined = false;
        if (!join_asset_tables(text, &joined)) return;
        if (joined) {
            text->table_ok = true;
            return;
        }
    }
    size_t total = 0;
    for (const Array<Kiv_Asset> &piece : text->assets) total += piece.size();
    text->table.reserve(total / 128 * 128 + 128);
    for (Array<Kiv_Asset> &piece : text->assets) {
        for (Kiv_Asset &a : piece) {
            u32 id = a.id;
            // try_emplace leaves the asset alone when its id is taken.
            if (id == 0 || !text->table.try_emplace(id, std::move(a)).second) {
                text->bad_id = id;
                return;
            }
        }
        Array<Kiv_Asset>().swap(piece);
    }
    text->table_ok = true;
    Array<Array<Kiv_Asset>>().swap(text->assets);
}

// The file's bytes go once the table is made: a large file's would
// otherwise stay beside its table until the branch has taken it.
static void put_assets_in_table(Asset_Db_Text *text) {
    text->in_table = true;
    fill_asset_table(text);
    std::string().swap(text->file.bytes);
}

static std::unique_ptr<Kiv_Read_Ahead<Asset_Db_Text>> read_ahead;

void kiv_asset_db_read_ahead(std::string_view branch_folder) {
    kiv_read_ahead_start(&read_ahead, {kiv_asset_db_path(branch_folder)},
                         [](const Array<std::string> &paths, Asset_Db_Text *text) {
                             read_asset_db_file(paths[0], text);
                             // Older files may have names to mend from the changelists first.
                             if (text->decoded && text->file.data_version > 8) put_assets_in_table(text);
                         });
}

void kiv_asset_db_drop_read_ahead() { kiv_read_ahead_drop(&read_ahead); }

bool kiv_branch_init_asset_db(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder,
                              bool *needs_catch_up) {
    if (needs_catch_up) *needs_catch_up = false;
    Kiv_Asset_Db *db = &branch->asset_db;
    std::string path = kiv_asset_db_path(branch_folder);
    Asset_Db_Text text;
    if (!kiv_read_ahead_take(&read_ahead, {path}, &text)) read_asset_db_file(path, &text);
    const Kiv_Dv_File &file = text.file;
    if (!file.read) {
        if (!file.missing) {
            log_error("Failed to load %", path);
            return false;
        }
        // A new database: the branch initialisation builds it or catches it
        // up from the start. What an earlier, failed catch-up applied was
        // freed with the assets, so its mark must not survive either.
        db->assets.clear();
        db->built_from_head_cl_id = 0;
        db->assets.reserve(4096);
        return true;
    } else {
        const Kiv_Asset_Db &record = text.record;
        Array<Array<Kiv_Asset>> &assets = text.assets;
        if (!text.decoded) {
            // Catching up from a half-read database and saving it would
            // replace the file with less than it held.
            log_error("Failed to load %", path);
            return false;
        }
        if (file.data_version <= 8 && kiv_repo_is_server()) {
            // Names once recorded under a shelf that was committed under a new id.
            for (Array<Kiv_Asset> &piece : assets) {
                for (Kiv_Asset &a : piece) {
                    for (Kiv_Asset_Name &n : a.names) {
                        Kiv_Changelist *cl = kiv_project_get_cl(project, n.cl_id);
                        if (cl && cl->state == Kiv_Changelist_State::COMMITTED_LATER && cl->linked_id != 0)
                            n.cl_id = cl->linked_id;
                    }
                }
            }
        }
        db->built_from_head_cl_id = record.built_from_head_cl_id;
        if (!text.in_table) put_assets_in_table(&text);
        bool ok = text.table_ok;
        const s64 read_count = (s64)text.table.size();
        if (ok && db->assets.empty()) {
            db->assets.swap(text.table);
        } else if (ok) {
            for (auto &[id, a] : text.table) {
                if (db->assets.count(id)) {
                    text.bad_id = id;
                    ok = false;
                    break;
                }
                kiv_asset_db_add(db, std::move(a));
            }
        }
        if (!ok) {
            log_error("Failed to load %: asset % stands twice", path, kiv_asset_id_tprint(text.bad_id));
            kiv_branch_deinit_asset_db(branch);
            return false;
        }
        // A file cut at a line's end reads as fewer assets than its count.
        if (file.data_version == CURRENT_DATA_VERSION && read_count != text.written_count) {
            log_error("Failed to load %: it holds % assets where its count says %", path, read_count,
                      text.written_count);
            kiv_branch_deinit_asset_db(branch);
            return false;
        }
    }
    bool upgraded = file.read && file.data_version < CURRENT_DATA_VERSION;
    if (upgraded) kiv_log_file_upgrade(path, file.data_version);
    if (needs_catch_up) *needs_catch_up = upgraded || db->built_from_head_cl_id < branch->info.head_cl_id;
    return true;
}

// ---- Revisions in the workspace -------------------------------------------------

std::string_view kiv_asset_get_true_name_no_alloc(const Kiv_Asset &asset, u32 cl_id) {
    if (asset.names.empty()) return {};
    if (cl_id == 0) return asset.names.back().true_name;
    for (size_t i = asset.names.size(); i-- > 0;)
        if (asset.names[i].cl_id <= cl_id) return asset.names[i].true_name;
    return {};
}

Kiv_Asset_Revision_Found kiv_asset_get_revision_for_workspace(const Kiv_Asset &asset,
                                                              std::span<const u32> committed_cl_ids,
                                                              u32 current_cl_id) {
    const auto &revs = asset.revisions;
    for (size_t k = committed_cl_ids.size(); k-- > 0;)
        for (size_t i = revs.size(); i-- > 0;)
            if (revs[i].cl_id == committed_cl_ids[k]) return {&revs[i], (s64)i + 1};
    if (current_cl_id != 0)
        for (size_t i = revs.size(); i-- > 0;)
            if (revs[i].cl_id <= current_cl_id) return {&revs[i], (s64)i + 1};
    return {};
}

bool kiv_asset_has_latest_revision_in_workspace(const Kiv_Asset &asset, std::span<const u32> committed_cl_ids,
                                                u32 current_cl_id) {
    Kiv_Asset_Revision_Found f = kiv_asset_get_revision_for_workspace(asset, committed_cl_ids, current_cl_id);
    return f.revision && f.index == (s64)asset.revisions.size();
}
