#include "gui/admin/Kiv_Gui_Admin.h"

#include "gui/Kiv_Gui_Hooks.h"
#include "gui/admin/Kiv_Git_Import_Panel.h"

void kiv_gui_admin_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    (void)h;
    h.git_importer = &kiv_gui_import_panel;
}
