#pragma once
// Test builds only (KIV_TEST_COMMANDS): the last call of the frame, which
// opens what the test switches name and draws the views the frame left out.
#include "client/Kiv_Client.h"

#ifdef KIV_TEST_COMMANDS
void kiv_gui_views_test_frame(Kiv_Client *client);
// The frame each was last drawn in.
extern s64 gui_views_frame_menus, gui_views_frame_diff, gui_views_frame_ignore;
#endif
