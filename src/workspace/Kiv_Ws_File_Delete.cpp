/*
 * Removes a workspace file, or a folder's whole tree, from the disk and marks each node that is
 * gone. The overload without a path works out and checks the node's own path, then hands over to
 * the other, which sends its tracked children back through that same check.
 */
#include "workspace/Kiv_Ws_File_Delete.h"

#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Ws_File_Tree.h"

bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, std::string_view full_path, Kiv_Workspace *workspace,
                                  Array<Kiv_Reconcile_Path> *removed) {
    if (file->was_deleted) return true;
    std::string full(full_path);
    std::string_view os_path = kiv_os_path_talloc(full);
    if (file->is_directory) {
        Array<Flat_Array_Locator> children(file->children.begin(),
                                           file->children.end());  // deleting may touch the tree
        for (Flat_Array_Locator id : children)
            if (Kiv_Workspace_File *child = kiv_ws_file_get(workspace, id))
                (void)kiv_delete_ws_file_recursive(child, workspace, removed);  // the folder is tried anyway
        // An empty folder goes with the first call and one that still has untracked content with
        // the second; the last test accepts a folder that was gone before or went in spite of a
        // reported failure.
        file->was_deleted =
            delete_directory(os_path) || delete_directory_recursive(os_path) || !kiv_path_exists(os_path);
    } else {
        file->was_deleted = delete_file(os_path) || !kiv_path_exists(os_path);
    }
    if (removed) removed->push_back(Kiv_Reconcile_Path{std::move(full), File_Change_Events::REMOVED});
    return file->was_deleted;
}

bool kiv_delete_ws_file_recursive(Kiv_Workspace_File *file, Kiv_Workspace *workspace,
                                  Array<Kiv_Reconcile_Path> *removed) {
    if (file->was_deleted) return true;
    // Names of tracked files came from the server.
    std::string_view full_path;
    if (!kiv_workspace_get_checked_path_talloc(workspace, file->relative_path, &full_path)) return false;
    return kiv_delete_ws_file_recursive(file, full_path, workspace, removed);
}
