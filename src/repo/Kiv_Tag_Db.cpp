/*
 * Keeps a project's tags in memory as one ordered list with a per-changelist index derived from
 * it, and writes and reads that list as the project's tag file. Lookups by name compare
 * lower-cased text, while lookups by changelist go through the index. Adding, removing and loading
 * tags each end by rebuilding the index, so the list is the one source of truth.
 */
#include "repo/Kiv_Tag_Db.h"

#include "Utf8/Unicode_Case_Unique.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Files.h"
#include "repo/Kiv_Repo_Paths.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Log.h"

bool kiv_tag_name_is_valid(std::string_view name) {
    if (name.empty() || name[0] == '*' || kiv_has_control_characters(name)) return false;
    // A keyword in the changelist part resolves before any tag lookup, with
    // or without a revision after it, so such a tag could never be reached.
    std::string_view cl_part = kiv_ascii_lower_talloc(name.substr(0, name.find(':')));
    // Only the text before the first ":" counts and case is ignored: "Head:3" gives "head" and is
    // refused, while "header" gets past this test.
    if (cl_part == "0" || cl_part == "head" || cl_part == "latest" || cl_part == "stable" || cl_part == "current")
        return false;
    // The name is parsed with a default scope, and a result of 0 means that it did not read as a
    // changelist id.
    Kiv_Cl_Expression_Scope nothing;
    return kiv_string_to_shelf_id(nothing, name, false) == 0;
}

// The per-changelist lists are views of the tags' names, made again after
// every change so that none can outlive the text it shows.
static void rebuild_cl_tags(Kiv_Tag_Db *db) {
    db->cl_tags.clear();
    for (const Kiv_Tag &t : db->tags) db->cl_tags[t.cl_id].push_back(t.name);
}

// Checks neither validity nor uniqueness, so callers do that first: find_tag stops at the first
// match, and a second tag of the same name would not be found by name.
void kiv_project_add_tag(Kiv_Project *project, u32 cl_id, std::string_view name) {
    Kiv_Tag tag{};
    tag.name = std::string(name);
    tag.name_norm = std::string(utf8_to_lower_unique(name));
    tag.cl_id = cl_id;
    project->tag_db.tags.push_back(std::move(tag));
    rebuild_cl_tags(&project->tag_db);
}

// Index of the first tag whose lower-cased name matches, so "release" finds "Release"; -1 when
// there is none.
static s64 find_tag(const Kiv_Tag_Db &db, std::string_view name) {
    std::string_view norm = utf8_to_lower_unique(name);
    for (size_t i = 0; i < db.tags.size(); ++i)
        if (db.tags[i].name_norm == norm) return (s64)i;
    return -1;
}

u32 kiv_project_remove_tag(Kiv_Project *project, std::string_view name) {
    Kiv_Tag_Db *db = &project->tag_db;
    s64 at = find_tag(*db, name);
    if (at < 0) return 0;
    // Read before the erase, which moves the following tags down into this slot.
    u32 cl_id = db->tags[(size_t)at].cl_id;
    db->tags.erase(db->tags.begin() + at);
    rebuild_cl_tags(db);
    return cl_id;
}

// The array is temporary memory and its views point into the strings of cl_tags, so the result
// must not be kept across an add, remove or load.
std::span<const std::string_view> kiv_project_get_cl_tags(const Kiv_Project *project, u32 cl_id) {
    auto it = project->tag_db.cl_tags.find(cl_id);
    if (it == project->tag_db.cl_tags.end()) return {};
    s64 n = (s64)it->second.size();
    std::string_view *views = talloc_array<std::string_view>(n);
    for (s64 i = 0; i < n; ++i) new (&views[i]) std::string_view(it->second[(size_t)i]);
    return {views, (size_t)n};
}

u32 kiv_project_get_cl_with_tag(const Kiv_Project *project, std::string_view name) {
    s64 at = find_tag(project->tag_db, name);
    return at < 0 ? 0 : project->tag_db.tags[(size_t)at].cl_id;
}

bool kiv_project_save_tag_db(const Kiv_Project *project) {
    std::string path = kiv_tag_db_path(project->path);
    // The "tag_db" label is also what kiv_project_load_tag_db passes to its wholeness check, so
    // the two change together.
    if (!kiv_repo_save_text(path, project->tag_db, "tag_db")) return false;
    return true;
}

bool kiv_project_load_tag_db(Kiv_Project *project) {
    std::string path = kiv_tag_db_path(project->path);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read) {
        if (file.missing) return true;
        log_error("Failed to load %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    // Decoded into a local first, so that a file that fails leaves the project's present tags
    // untouched.
    Kiv_Tag_Db loaded;
    if (!kiv_repo_read_text(file, &loaded) || !kiv_repo_text_is_whole(file, loaded, "tag_db")) {
        log_error("Failed to load %", path);
        kiv_project_note_unreadable(project, path);
        return false;
    }
    Kiv_Tag_Db *db = &project->tag_db;
    db->tags = std::move(loaded.tags);
    // find_tag compares name_norm only, so it has to be filled before any lookup by name can
    // match.
    for (Kiv_Tag &t : db->tags) t.name_norm = std::string(utf8_to_lower_unique(t.name));
    db->cl_tags.reserve(db->tags.size() + 32);
    rebuild_cl_tags(db);
    return true;
}
