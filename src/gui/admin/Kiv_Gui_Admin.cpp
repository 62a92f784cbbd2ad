#include "gui/admin/Kiv_Gui_Admin.h"

#include "gui/Kiv_Gui_Hooks.h"

void kiv_gui_admin_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    (void)h;
}
