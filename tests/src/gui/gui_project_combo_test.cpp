// The shared project chooser's label of a project and the action it reports.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Project_Combo.h"

namespace {

TEST(Project_Combo, LabelAndAction) {
    Kiv_Project_Data d;
    d.name = "Tools";
    EXPECT_EQ(kiv_gui_project_label(d), "Tools");
    d.state = Kiv_Project_State::INACTIVE;
    EXPECT_EQ(kiv_gui_project_label(d), "Tools [Inactive]");
    d.state = Kiv_Project_State::DELETED;
    d.name = "50%";
    EXPECT_EQ(kiv_gui_project_label(d), "50% [Deleted]");
    EXPECT_EQ(kiv_gui_project_combo_action(0, false, false), 1);
    EXPECT_EQ(kiv_gui_project_combo_action(3, false, false), 0);
    EXPECT_EQ(kiv_gui_project_combo_action(3, true, false), 1);
    EXPECT_EQ(kiv_gui_project_combo_action(3, true, true), 2);
}

}  // namespace
