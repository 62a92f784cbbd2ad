#include "gui/views/Kiv_Gui_Views.h"

#include "gui/Kiv_Gui_Hooks.h"

void kiv_gui_views_install() {
    Kiv_Gui_View_Hooks &h = gui_view_hooks;
    (void)h;
}
