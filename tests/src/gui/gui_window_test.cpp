// Floating windows: made once when unique, bound to their client, drawn
// newest first, and the OK/Cancel dialog's decisions.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui_Window.h"

#include "Kiv_Gui_Harness.h"

namespace {

// Checks how windows are made, found again, destroyed and drawn, and what a dialog reports when it
// is answered or closed. The fixture points the global app at its own Kiv_App, whose entity
// manager holds the windows, while main.window_ids keeps their locators in an order the tests
// compare. A locator is therefore resolved through the entity manager before a title is read.
// Windows are cast between Kiv_Window and their own struct, so each struct here begins with its
// window part. The dialog tests create a listener entity and read the decision its on_close
// callback stored.
struct Tool_Window {
    Kiv_Client_Window client_window;
    // Written only by the test, so a 5 found here later proves the same object came back and was
    // not built anew.
    int uses = 0;
};

// Has no client part, so it is created without a session id and serves as the second type in the
// uniqueness test.
struct Other_Window {
    Kiv_Window window;
};

struct Gui_Windows : ::testing::Test {
    Kiv_App a;
    // The app pointer from before the test, put back at the end so that it never points at the
    // destroyed member a.
    Kiv_App *saved = nullptr;
    Kiv_Gui_Main_Window main;
    void SetUp() override {
        saved = app;
        app = &a;
    }
    void TearDown() override {
        // Must run while app still points at a, as the lookup goes through its entity manager. The
        // loop ends because each destroy takes the id out of window_ids.
        while (!main.window_ids.empty()) {
            Kiv_Entity *e = kiv_entity_manager_get(&app->entity_manager, main.window_ids.back());
            kiv_window_destroy(&main, reinterpret_cast<Kiv_Window *>(e));
        }
        app = saved;
    }
    // Titles in window_ids order, which is creation order only until a window is destroyed.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (Bucket_Locator id : main.window_ids) {
            out.push_back(reinterpret_cast<Kiv_Window *>(kiv_entity_manager_get(&app->entity_manager, id))->title);
        }
        return out;
    }
};

TEST_F(Gui_Windows, UniqueByTypeTitleAndClient) {
    Tool_Window *a = kiv_window_create<Tool_Window>(&main, "Revert Files", true, 7);
    a->uses = 5;
    struct Case {
        const char *name;
        bool same;
        Kiv_Window *got;
    } cases[] = {
        {"the same title and client", true,
         kiv_window_of(kiv_window_create<Tool_Window>(&main, "Revert Files", true, 7))},
        {"another letter case", false, kiv_window_of(kiv_window_create<Tool_Window>(&main, "revert files", true, 7))},
        {"another client's window of the same title", false,
         kiv_window_of(kiv_window_create<Tool_Window>(&main, "Revert Files", true, 8))},
        {"another type with the same title", false,
         kiv_window_of(kiv_window_create<Other_Window>(&main, "Revert Files", true))},
        {"not unique", false, kiv_window_of(kiv_window_create<Tool_Window>(&main, "Revert Files", false, 7))},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got == kiv_window_of(a), c.same) << c.name;
    EXPECT_EQ(a->uses, 5);  // given back as it was
    // One for a and one for each of the four rows that differ; the first row added none.
    EXPECT_EQ(main.window_ids.size(), 5u);

    // Row 2 is the one made for client 8. The cast holds only while that row creates a
    // Tool_Window.
    Tool_Window *b = reinterpret_cast<Tool_Window *>(cases[2].got);
    EXPECT_EQ(b->client_window.client_session_id, 8);
    EXPECT_EQ(a->client_window.client_session_id, 7);
}

TEST_F(Gui_Windows, DestroyingMovesTheLastIntoItsPlace) {
    Other_Window *a = kiv_window_create<Other_Window>(&main, "A", false);
    kiv_window_create<Other_Window>(&main, "B", false);
    kiv_window_create<Other_Window>(&main, "C", false);
    // From A, B, C the last id, C, fills slot 0 and the list shrinks to C, B.
    kiv_window_destroy(&main, &a->window);
    EXPECT_EQ(titles(), (std::vector<std::string>{"C", "B"}));

    Other_Window *empty = kiv_window_create<Other_Window>(&main, "", false);
    EXPECT_TRUE(empty->window.title.empty());
}

TEST_F(Gui_Windows, DrawnNewestFirstAndMayCloseWhileDrawn) {
    // Static because the render callback captures nothing and can reach only statics; cleared
    // below since they outlive one run of the test.
    static std::vector<std::string> drawn;
    static Kiv_Gui_Main_Window *owner;
    drawn.clear();
    owner = &main;
    for (const char *t : {"A", "B", "C"}) {
        Other_Window *w = kiv_window_create<Other_Window>(&main, t, false);
        w->window.render = [](Kiv_Window *self) {
            drawn.push_back(self->title);
            // B sits at index 1 when it closes itself, so C, already drawn, moves from 2 to 1.
            // Going down to index 0 next neither skips A nor draws C again.
            if (self->title == "B") kiv_window_destroy(owner, self);
        };
    }
    kiv_gui_render_windows(&main);
    EXPECT_EQ(drawn, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "C"}));
}

// The entity comes first because the callback gets a Kiv_Entity pointer and casts it back to this
// struct. NONE means no answer has arrived.
struct Dialog_Listener {
    Kiv_Entity entity;
    Kiv_Gui_Dialog_Decision got = Kiv_Gui_Dialog_Decision::NONE;
};

TEST_F(Gui_Windows, ADialogClosedUnansweredCancelsOrOks) {
    struct Case {
        const char *cancel;
        Kiv_Gui_Dialog_Decision decision;
    } cases[] = {{"Cancel", Kiv_Gui_Dialog_Decision::CANCEL}, {"", Kiv_Gui_Dialog_Decision::OK}};
    // Without a cancel text there is nothing to cancel with, so closing the dialog counts as OK.
    for (const Case &c : cases) {
        Dialog_Listener *l = kiv_entity_manager_create<Dialog_Listener>(&app->entity_manager);
        Kiv_Gui_Dialog *d = kiv_gui_dialog_create("Sure?", "Really?", "OK", c.cancel);
        kiv_event_add(
            &d->on_close, &l->entity,
            [](Kiv_Entity *e, Kiv_Gui_Dialog_Decision decision) {
                reinterpret_cast<Dialog_Listener *>(e)->got = decision;
            },
            0);
        d->view.close(&d->view);
        EXPECT_EQ(l->got, c.decision) << c.cancel;
        kiv_entity_manager_destroy(&app->entity_manager, l);
    }
}

TEST_F(Gui_Windows, ADialogAnswersTheButtonPressed) {
    Kiv_Gui_Harness h;
    Dialog_Listener *l = kiv_entity_manager_create<Dialog_Listener>(&app->entity_manager);
    Kiv_Gui_Dialog *d = kiv_gui_dialog_create("Delete?", "Delete 3 files?", "Delete", "Keep");
    kiv_event_add(
        &d->on_close, &l->entity,
        [](Kiv_Entity *e, Kiv_Gui_Dialog_Decision decision) { reinterpret_cast<Dialog_Listener *>(e)->got = decision; },
        0);
    // Copied now because the dialog is destroyed once answered. The draw below looks the id up
    // before it touches d, which would dangle by then.
    Bucket_Locator id = d->view.entity.id;
    auto draw = [&] {
        if (kiv_entity_manager_find(&app->entity_manager, id)) d->view.render(&d->view);
    };
    h.frames(3, draw);
    ImGuiContext &g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow *w = g.OpenPopupStack[0].Window;
    ASSERT_NE(w, nullptr);
    // Buttons on the last row: "Keep" first, then "Delete".
    ImVec2 keep(w->ContentRegionRect.Min.x + 10, w->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2);
    h.click(keep);
    h.frames(3, draw);
    EXPECT_EQ(l->got, Kiv_Gui_Dialog_Decision::CANCEL);
    EXPECT_EQ(kiv_entity_manager_find(&app->entity_manager, id), nullptr);
    kiv_entity_manager_destroy(&app->entity_manager, l);
}

}  // namespace
