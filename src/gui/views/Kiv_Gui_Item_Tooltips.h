#pragma once
// The tooltips that describe one workspace file or one asset in plain lines,
// and the row that stands for an asset the workspace holds no file of. The
// texts are built by the *_text procedures, which draw nothing.
#include <span>

#include "repo/Kiv_Project.h"
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Client;
struct Kiv_User_Db;

std::string_view kiv_content_type_text(Kiv_Content_Type content);

// The file as the view shows it: cl_id is the changelist the view lists it
// under (0 the workspace), revision and latest_revision the shelf revision
// compared with the local file and the newest one of that changelist.
std::string kiv_gui_ws_file_tooltip_text(Kiv_Ws_Client *ws, Kiv_User_Db *users, const Kiv_Workspace_File &file,
                                         u32 cl_id, const Kiv_Changelist_Revision *revision,
                                         const Kiv_Changelist_Revision *latest_revision);
std::string kiv_gui_asset_tooltip_text(const Kiv_Asset &asset, u32 cl_id);
// An asset known only by its id; an id outside the project's paths has no name.
std::string kiv_gui_asset_id_tooltip_text(u32 asset_id, const Kiv_Project *project);

// heading: lines shown above the file's (the row's whole path, when it
// shows only its end); empty for none.
void kiv_gui_ws_file_tooltip(const Kiv_Workspace_File *file, Kiv_Client *client, u32 cl_id,
                             const Kiv_Changelist_Revision *revision, const Kiv_Changelist_Revision *latest_revision,
                             std::string_view heading = {});
void kiv_gui_asset_tooltip(const Kiv_Asset *asset, u32 cl_id);
void kiv_gui_asset_id_tooltip(u32 asset_id, const Kiv_Project *project);

// The change of the asset in the revision, or null.
const Kiv_Asset_Change *kiv_revision_find_change(const Kiv_Changelist_Revision *revision, u32 asset_id);
// The project's normalised path of the asset; empty for 0 or an id it does not hold.
std::string_view kiv_gui_asset_cached_path(const Kiv_Project *project, u32 asset_id);

// The asset row's label: its path (true names when the branch holds the
// asset, else the project's path) and its lock and shelf marks.
struct Kiv_Gui_Asset_Label {
    std::string_view text;  // temporary storage
    bool missing = false;   // the branch does not hold the asset
    bool is_folder = false;
};
Kiv_Gui_Asset_Label kiv_gui_asset_label_talloc(u32 asset_id, u32 cl_id, Kiv_Branch *branch, Kiv_Project *project,
                                               u32 user_id, bool show_shelf_download_mark);
// One asset row in its change colour (grey for NONE) with its tooltip;
// answers whether it is hovered long enough for the tooltip.
bool kiv_gui_asset(u32 asset_id, Kiv_Asset_Change_Type change_type, u32 cl_id, Kiv_Branch *branch, Kiv_Project *project,
                   Kiv_Client *client, bool show_shelf_download_mark);
