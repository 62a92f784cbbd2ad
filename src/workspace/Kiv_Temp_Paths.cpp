/*
 * Builds the paths of diff and merge copies, and creates one empty file. The public overloads turn
 * a workspace file or an asset into a name and an asset id, then hand both to remote_path or
 * local_path. Those reduce the name to one safe component, put the bracketed tags between base and
 * extension, and join the result with the folder. An empty view stands for failure at each step
 * and is passed on to the caller. Only kiv_workspace_create_temp_empty_file touches the disk.
 */
#include "workspace/Kiv_Temp_Paths.h"

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Path.h"
#include "util/Kiv_File_System.h"

namespace {

// Both parts are views into the name that was split, so they must not outlive it.
struct Name_Parts {
    std::string_view base;
    std::string_view extension;  // empty: none
};

// A dot that begins the name starts no extension (".kiv_ignore" has none).
Name_Parts split_name(std::string_view file_name) {
    // The last dot decides: "a.tar.gz" splits into "a.tar" and "gz".
    size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {file_name, {}};
    return {file_name.substr(0, dot), file_name.substr(dot + 1)};
}

// The result can still be empty when temp_path is empty too; inside() then refuses it.
std::string_view folder_or_temp(const Kiv_Workspace *ws, std::string_view folder) {
    return folder.empty() ? std::string_view(ws->temp_path) : folder;
}

// The file name of a name that may have come from a peer, or empty: one
// safe component, not a folder's.
std::string_view safe_file_name(std::string_view name) {
    // A trailing slash is tested on the whole name, before the last component is taken.
    if (name.empty() || name.ends_with('/') || name.ends_with('\\') || !kiv_is_safe_relative_path(name)) return {};
    std::string_view file_name = kiv_path_file_name_noalloc(name);
    return kiv_asset_path_name_is_valid(file_name) ? file_name : std::string_view{};
}

// The folder joined with the copy's file name, only when it stays inside it.
std::string_view inside(std::string_view folder, std::string_view file_name) {
    std::string_view out;
    // The join serves only as a check here and its output is dropped.
    if (folder.empty() || !kiv_path_join_inside_talloc(folder, file_name, &out)) return {};
    return kiv_path_join_talloc(folder, file_name);  // as built, in the caller's form
}

// The tags go before the extension so that the copy keeps its file type: "Rock.psd" gives
// "Rock_[base][987_2][1234].psd", and "Makefile" gives "Makefile_[base][987_2][1234]".
std::string_view remote_path(const Kiv_Workspace *ws, std::string_view name, Kiv_Shelf_Id shelf_id, u32 asset_id,
                             bool is_base, std::string_view folder) {
    std::string_view file_name = safe_file_name(name);
    if (file_name.empty()) return {};
    Name_Parts parts = split_name(file_name);
    std::string_view side = is_base ? "base" : "remote";
    std::string_view copy = parts.extension.empty() ? tprint("%_[%][%_%][%]", parts.base, side, shelf_id.cl_id,
                                                             shelf_id.cl_revision, asset_id)
                                                    : tprint("%_[%][%_%][%].%", parts.base, side, shelf_id.cl_id,
                                                             shelf_id.cl_revision, asset_id, parts.extension);
    return inside(folder_or_temp(ws, folder), copy);
}

// No changelist enters the name, so an asset keeps one path per side in a folder as long as its
// name stays the same, e.g. "Rock_[local_merge][1234].psd".
std::string_view local_path(const Kiv_Workspace *ws, std::string_view name, u32 asset_id, bool is_merge,
                            std::string_view folder) {
    std::string_view file_name = safe_file_name(name);
    if (file_name.empty()) return {};
    Name_Parts parts = split_name(file_name);
    std::string_view side = is_merge ? "local_merge" : "local";
    std::string_view copy = parts.extension.empty() ? tprint("%_[%][%]", parts.base, side, asset_id)
                                                    : tprint("%_[%][%].%", parts.base, side, asset_id, parts.extension);
    return inside(folder_or_temp(ws, folder), copy);
}

}  // namespace

std::string_view kiv_asset_name_at(const Kiv_Asset *asset, u32 cl_id) {
    if (!asset || asset->names.empty()) return {};
    if (cl_id == 0) return asset->names.back().true_name;
    // Walks from the newest name back, which relies on names being in ascending cl_id order. With
    // names from changelists 3 and 8, changelist 5 gives the name from 3, 8 gives the one from 8,
    // and 2 gives an empty view.
    for (size_t i = asset->names.size(); i-- > 0;)
        if (asset->names[i].cl_id <= cl_id) return asset->names[i].true_name;
    return {};
}

std::string_view kiv_workspace_get_temp_remote_path_talloc(const Kiv_Workspace *ws, const Kiv_Workspace_File *file,
                                                           Kiv_Shelf_Id shelf_id, bool is_base,
                                                           std::string_view folder) {
    // Without an asset id, files of the same name in different folders would share one copy.
    if (!file || file->asset_id == 0) return {};
    return remote_path(ws, kiv_ws_file_name(*file), shelf_id, file->asset_id, is_base, folder);
}

std::string_view kiv_workspace_get_temp_remote_path_talloc(const Kiv_Workspace *ws, const Kiv_Asset *asset,
                                                           Kiv_Shelf_Id shelf_id, bool is_base,
                                                           std::string_view folder) {
    if (!asset) return {};
    // An asset with no name yet at that changelist gives an empty name, and so an empty path.
    return remote_path(ws, kiv_asset_name_at(asset, shelf_id.cl_id), shelf_id, asset->id, is_base, folder);
}

std::string_view kiv_workspace_get_temp_local_path_talloc(const Kiv_Workspace *ws, const Kiv_Workspace_File *file,
                                                          bool is_merge, std::string_view folder) {
    if (!file || file->asset_id == 0) return {};
    return local_path(ws, kiv_ws_file_name(*file), file->asset_id, is_merge, folder);
}

std::string_view kiv_workspace_get_temp_local_path_talloc(const Kiv_Workspace *ws, const Kiv_Asset *asset,
                                                          bool is_merge, std::string_view folder) {
    if (!asset) return {};
    // A current_cl_id of 0 selects the asset's newest name.
    return local_path(ws, kiv_asset_name_at(asset, ws->current_cl_id), asset->id, is_merge, folder);
}

std::string_view kiv_workspace_create_temp_empty_file(const Kiv_Workspace *ws) {
    if (ws->temp_path.empty()) return {};
    std::string_view path = tprint("%0%", ws->temp_path, KIV_WORKSPACE_TEMP_EMPTY_FILE);
    File f;
    // Only the open uses the converted path; the caller gets the path as built, in temporary
    // storage.
    if (!file_open(&f, kiv_os_path_talloc(path), File_Mode::WRITE)) return {};
    file_close(&f);
    return path;
}
