/*
 * Turns a relative name into a full path only when the workspace has a path, the name lies outside
 * the metadata folders and the join stays inside.
 */
#include "workspace/Kiv_Peer_Paths.h"

#include "util/Kiv_File_System.h"

static bool is_metadata_path(std::string_view relative_path) {
    for (std::string_view folder : {KIV_WORKSPACE_FOLDER, std::string_view(".kiv_server/")}) {
        // Without its "/" the name also matches the folder itself; a longer name such as ".kivy"
        // passes, since its next character is no separator.
        std::string_view bare = folder.substr(0, folder.size() - 1);
        if (relative_path == bare) return true;
        // "\" separates components on the way to the system as "/" does.
        if (relative_path.size() > bare.size() && relative_path.starts_with(bare) &&
            (relative_path[bare.size()] == '/' || relative_path[bare.size()] == '\\'))
            return true;
    }
    return false;
}

bool kiv_workspace_get_checked_path_talloc(const Kiv_Workspace *ws, std::string_view relative_path,
                                           std::string_view *out) {
    if (ws->path.empty() || is_metadata_path(relative_path)) return false;
    return kiv_path_join_inside_talloc(ws->path, relative_path, out);
}
