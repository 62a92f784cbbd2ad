#include "gui/views/Kiv_Gui_Views.h"

#include "gui/Kiv_Gui_Hooks.h"
#include "gui/views/Kiv_Gui_Changelist_View.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_Files_Panel.h"
#include "gui/views/Kiv_Gui_History_Panel.h"
#include "gui/views/Kiv_Gui_Locks_Panel.h"
#include "gui/views/Kiv_Gui_Tags_Panel.h"

void kiv_gui_views_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    h.files_panel = kiv_gui_files_panel;
    h.changes_panel = kiv_gui_changes_panel;
    h.history_panel = kiv_gui_history_panel;
    h.changelist_details_panel = kiv_gui_changelist_panel;
    h.locks_panel = kiv_gui_locks_panel;
    h.tags_panel = kiv_gui_tags_panel;
}
