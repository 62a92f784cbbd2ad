// "Add Tag": what the typed name allows, and a move queued by Enter as the
// command line's tag-add queues it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Add_Tag_Popup.h"

#include "Kiv_Gui_Harness.h"
#include "gui_client_fixture.h"

namespace {

// Checks the decision about a typed name by itself, then the popup built on it. The fixture's
// frames() plays the main window's part: it opens the popup asked for in main.request_open_popup
// and draws it, while the typed name and the target changelist live in the global
// gui_add_tag_popup. What the popup does is read from the client's request queue, as no server
// takes the requests away.
TEST(Gui_Add_Tag, TheTypedNameDecidesMessageAndButton) {
    const std::string invalid =
        "Invalid tag. Tags cannot be valid changelist ids (i.e. cannot be head, latest, current, a number nor start "
        "with *).";
    struct Case {
        const char *text;
        // The changelist to be tagged; existing is the one that holds the tag now, 0 for none.
        // With 5 and 7 the move is offered. With both at 1234567 it still counts as a move but is
        // not allowed, as there is nothing to change, and that is no error.
        u32 cl_id;
        s32 existing;
        std::string message;
        bool error, allowed, move;
    };
    const Case cases[] = {
        {"", 5, 0, "", false, false, false},
        {"latest", 5, 0, invalid, true, false, false},
        {"HEAD", 5, 0, invalid, true, false, false},
        {"*x", 5, 0, invalid, true, false, false},
        {"1234", 5, 0, invalid, true, false, false},
        {"v1", 1234567, 1234567, "Changelist 1.234.567 already has this tag.", false, false, true},
        {"v1", 5, 7, "Tag already exists on changelist 7. Want to move it?", false, true, true},
        {"v1", 5, 0, "", false, true, false},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Add_Tag_Decision d = kiv_gui_add_tag_decide(c.text, c.cl_id, c.existing);
        EXPECT_EQ(d.message, c.message) << c.text;
        EXPECT_EQ(d.is_error, c.error) << c.text;
        EXPECT_EQ(d.allowed, c.allowed) << c.text;
        EXPECT_EQ(d.is_move, c.move) << c.text;
    }
}

struct Add_Tag : Gui_Client_Fixture {
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        // Ten changelists, so 3 and 7 exist for the tests below and 11 does not.
        committed_cls(10);
        kiv_project_add_tag(project(), 7, "Release");
    }
    void TearDown() override {
        // The popup state is global and would otherwise reach the next test with its changelist
        // and name.
        gui_add_tag_popup = Kiv_Gui_Add_Tag_Popup{};
        Gui_Client_Fixture::TearDown();
    }
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            // ImGui opens a popup by an id that depends on where it is called, so this has to run
            // inside the frame and beside the popup's own code. Clearing the name keeps it from
            // being opened again in each frame.
            if (!main.request_open_popup.empty()) {
                ImGui::OpenPopup(main.request_open_popup.c_str());
                main.request_open_popup.clear();
            }
            kiv_gui_add_tag_popup();
        });
    }
};

TEST_F(Add_Tag, ExistingTagsAreFoundCaseAside) {
    EXPECT_EQ(kiv_gui_add_tag_existing_cl(*project(), "RELEASE"), 7);
    // The whole name has to match: "Release" is no hit for a longer name, and 0 means that no
    // changelist has the tag.
    EXPECT_EQ(kiv_gui_add_tag_existing_cl(*project(), "release-2"), 0);
}

TEST_F(Add_Tag, ANameOnAnotherChangelistMovesItWithEnter) {
    Kiv_Gui_Harness h;
    kiv_gui_add_tag_popup_open(1, 3);
    // A few frames for the popup to open and its text field to take the keyboard before anything
    // is typed.
    frames(h, 4);
    ASSERT_TRUE(popup_open("Add Tag"));
    h.type("release");
    frames(h, 3);
    EXPECT_TRUE(h.shows("Tag already exists on changelist 7. Want to move it?"));
    EXPECT_TRUE(h.shows("Move"));
    h.key_tap(GLFW_KEY_ENTER);
    frames(h, 4);
    EXPECT_FALSE(popup_open("Add Tag"));
    const Kiv_Queued_Request *tag_add = nullptr;
    for (const Kiv_Queued_Request &q : c->request_queue.requests) {
        // The queue may hold requests of other kinds, so they are passed over.
        if (q.type != Kiv_Queued_Request_Type::TAG_ADD) continue;
        EXPECT_EQ(tag_add, nullptr) << "one request only";
        tag_add = &q;
    }
    ASSERT_NE(tag_add, nullptr);
    const Kiv_Queued_Request &q = *tag_add;
    EXPECT_EQ(q.data.tag_add.project_id_or_name, "game");
    EXPECT_EQ(q.data.tag_add.cl_id, 3u);
    // The name goes out as typed, not in the spelling of the tag that exists.
    EXPECT_EQ(q.data.tag_add.tag_name, "release");
    EXPECT_TRUE(q.data.tag_add.allow_move);
    EXPECT_EQ(gui_add_tag_popup.cl_id, 0u) << "the state is reset";
    EXPECT_TRUE(gui_add_tag_popup.tag_name.empty());
}

TEST_F(Add_Tag, EnterDoesNothingWhileRefusedAndEscapeCancels) {
    Kiv_Gui_Harness h;
    kiv_gui_add_tag_popup_open(1, 3);
    frames(h, 4);
    h.type("head");
    frames(h, 3);
    EXPECT_TRUE(h.shows("Invalid tag."));
    h.key_tap(GLFW_KEY_ENTER);
    frames(h, 4);
    EXPECT_TRUE(popup_open("Add Tag"));
    h.key_tap(GLFW_KEY_ESCAPE);
    frames(h, 4);
    EXPECT_FALSE(popup_open("Add Tag"));
    // Neither Enter on a refused name nor the cancel may leave a request behind.
    for (const Kiv_Queued_Request &q : c->request_queue.requests) EXPECT_NE(q.type, Kiv_Queued_Request_Type::TAG_ADD);
}

TEST_F(Add_Tag, AChangelistThatIsGoneClosesTheModal) {
    Kiv_Gui_Harness h;
    // One past the ten committed changelists.
    kiv_gui_add_tag_popup_open(1, 11);
    frames(h, 4);
    EXPECT_FALSE(popup_open("Add Tag"));
    EXPECT_EQ(gui_add_tag_popup.cl_id, 0u);
}

}  // namespace
