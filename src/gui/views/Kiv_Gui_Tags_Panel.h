#pragma once
// The "Tags" panel: the tags of one project of the client's server, each as
// "name [cl:id]", under a project chooser. The chosen project and tag are the
// panel's own, for the whole run and every client; they change nothing of
// the workspace.
#include "Base/Types.h"

struct Kiv_Client;
struct Kiv_Project_Db;

extern u32 tags_panel_project_id;      // 0: not chosen yet
extern s64 tags_panel_selected_index;  // -1: none

// The project the panel opens on: the workspace's, else the last one.
u32 kiv_tags_panel_default_project(u32 workspace_project_id, const Kiv_Project_Db &projects);
void kiv_gui_tags_panel(Kiv_Client *client);
