// "Go To...": what a typed reference or tag name opens, and the modal driven
// by keys: Ctrl+G opens it, Enter opens the changelist and clears the text,
// a reference to nothing keeps it open.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Go_To_Popup.h"
#include "gui/Kiv_Gui_Hooks.h"

#include "Kiv_Gui_Harness.h"
#include "gui_client_fixture.h"

namespace {

struct Go_To : Gui_Client_Fixture {
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        committed_cls(1500, 1200);
        c->workspace->current_cl_id = 1394;
        kiv_project_add_tag(project(), 12, "v0.3");
        kiv_project_add_tag(project(), 20, "Release");
    }
};

TEST_F(Go_To, ReferencesAndTagNamesResolve) {
    struct Case {
        const char *text;
        u32 cl_id, revision;
    };
    const Case cases[] = {
        {"1.394", 1394, 0},  {"13_9.4", 1394, 0},   {"head", 1500, 0},    {"latest", 1500, 0},
        {"0", 1500, 0},      {"stable", 1200, 0},   {"current", 1394, 0}, {"*203", 1203, 0},
        {"1394:2", 1394, 2}, {"1501", 0, 0},  // above the head
        {"V0.3", 12, 0},                      // tags, case aside
        {"release", 20, 0},  {"no-such-tag", 0, 0}, {"", 0, 0},
    };
    for (const Case &k : cases) {
        Kiv_Gui_Go_To_Target t = kiv_gui_go_to_resolve(c, k.text);
        EXPECT_EQ(t.cl_id, k.cl_id) << k.text;
        EXPECT_EQ(t.revision, k.revision) << k.text;
    }
}

TEST_F(Go_To, AWorkspaceWithoutAProjectResolvesNothing) {
    kiv_workspace_set_place(c->workspace, 0, 0);
    EXPECT_EQ(kiv_gui_go_to_resolve(c, "head").cl_id, 0u);
    EXPECT_EQ(kiv_gui_go_to_resolve(c, "v0.3").cl_id, 0u);
}

Array<Kiv_Gui_Go_To_Target> opened;

// G goes up while Ctrl is still held, as fingers do.
void ctrl_g(Kiv_Gui_Harness &h, const std::function<void()> &draw) {
    h.key_down(GLFW_KEY_LEFT_CONTROL);
    h.key_tap(GLFW_KEY_G);
    h.frames(3, draw);
    h.key_up(GLFW_KEY_LEFT_CONTROL);
    h.frames(3, draw);
}

TEST_F(Go_To, CtrlGTypeEnterOpensTheChangelistAndClearsTheText) {
    opened.clear();
    Kiv_Gui_View_Hooks saved = gui_view_hooks;
    gui_view_hooks.changelist_window_open = [](Kiv_Client *, u32 cl_id, u32 revision) {
        opened.push_back({cl_id, revision});
    };
    Kiv_Gui_Harness h;
    auto draw = [&] { kiv_gui_go_to_changelist_popup(c); };
    auto open_popup = [&]() -> bool { return popup_open("Go To..."); };
    h.frames(2, draw);
    ctrl_g(h, draw);
    ASSERT_TRUE(open_popup());
    EXPECT_TRUE(h.shows("Changelist Id"));

    // A number above the head: Enter does nothing.
    h.type("1600");
    h.frames(3, draw);
    h.key_tap(GLFW_KEY_ENTER);
    h.frames(4, draw);
    EXPECT_TRUE(open_popup());
    EXPECT_TRUE(opened.empty());

    for (int i = 0; i < 4; i++) h.key_tap(GLFW_KEY_BACKSPACE);
    h.frames(8, draw);
    h.type("RELEASE");
    h.frames(3, draw);
    h.key_tap(GLFW_KEY_KP_ENTER);
    h.frames(4, draw);
    EXPECT_FALSE(open_popup());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].cl_id, 20u);

    // The next opening starts empty; Escape closes it.
    ctrl_g(h, draw);
    ASSERT_TRUE(open_popup());
    h.key_tap(GLFW_KEY_ENTER);
    h.frames(4, draw);
    EXPECT_EQ(opened.size(), 1u) << "an empty text opens nothing";
    h.key_tap(GLFW_KEY_ESCAPE);
    h.frames(4, draw);
    EXPECT_FALSE(open_popup());
    gui_view_hooks = saved;
}

}  // namespace
