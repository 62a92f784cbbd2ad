#pragma once
// The Tags panel's menu of one tag ("##tag-context-menu"): its changelist in
// a new window.
#include "client/Kiv_Client.h"

void kiv_gui_tag_context_menu_render(Kiv_Client *client, Kiv_Project *project, s64 tag_index);
