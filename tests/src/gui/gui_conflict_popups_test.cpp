// The questions of a running conflict resolution: their texts, and that the
// answers reach the client's records, a running merge tool can be ended, and
// a merged file that went away can still be discarded.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Conflict_Popups.h"

#include "Kiv_Gui_Harness.h"
#include "gui_client_fixture.h"
#include "ws_fixture.h"

namespace {

// The three values of a Process_Result are its type, an exit code and a signal. The code decides
// the text only for EXITED: 0 gives the bare question, 2 adds the second line. For SIGNALED the
// third value is the one shown, so {0, 11} reads as 11. UNSTARTED gives an empty text.
TEST(Gui_Conflict_Popups, TheMergeToolsResultIsTold) {
    struct Case {
        Process_Result result;
        const char *text;
    };
    const std::string plain = "Do you wish to accept the merged file and mark the file as resolved?";
    const Case cases[] = {
        {{Process_Result_Type::STILL_RUNNING, 0, 0}, "Waiting for merge app..."},
        {{Process_Result_Type::FAILED_TO_LAUNCH, 0, 0},
         "Error: merge app failed to launch, please check logs for more information."},
        {{Process_Result_Type::EXITED, 0, 0}, "Do you wish to accept the merged file and mark the file as resolved?"},
        {{Process_Result_Type::EXITED, 2, 0},
         "Do you wish to accept the merged file and mark the file as resolved?\nPlease note that the merge app didn't "
         "exit cleanly (exit code: 2)"},
        {{Process_Result_Type::SIGNALED, 0, 11}, "Error: Merge App seems to have crashed (exit code 11)."},
        {{Process_Result_Type::UNSTARTED, 0, 0}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_merge_result_text(c.result), c.text) << (int)c.result.type;
}

struct Conflict_Popups : Gui_Client_Fixture {
    u32 level_asset = 0;
    File_Watcher no_watcher;
    void SetUp() override {
        Gui_Client_Fixture::SetUp();
        // The base SetUp has to run first, since project(), branch(), folder and the client come
        // from it. The id returned here is what the tests put into the conflict records, and the
        // questions turn it back into "level.bin".
        level_asset = track_path(project(), branch(), c->workspace, "art/level.bin");
        ASSERT_TRUE(make_directory_recursive(folder + "ws/art/"));
        // The file has to be on disk before the full reconcile below, which is how the workspace
        // comes to know it.
        write_file(folder + "ws/art/level.bin", "level");
        // The client now holds the address of a member of this fixture, so TearDown has to take it
        // back.
        c->ws.root_file_watcher = &no_watcher;
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        ASSERT_TRUE(finish_reconcile(&c->ws));
    }
    void TearDown() override {
        // The pointer is cleared while no_watcher still exists and before the base fixture takes
        // the client down.
        c->ws.root_file_watcher = nullptr;
        // gtest also runs TearDown after a failed ASSERT, so a tool still running is ended here.
        // The kill comes before the wait; otherwise the wait could last as long as the tool, up to
        // 30 seconds for the sleep below.
        if (c->merge_in_progress.process.pid > 0) {
            process_kill(&c->merge_in_progress.process, true);
            process_wait(&c->merge_in_progress.process);
        }
        Gui_Client_Fixture::TearDown();
    }
    void frames(Kiv_Gui_Harness &h, int n) {
        h.frames(n, [&] {
            // A popup is asked for by name and opened inside a frame, at the same ID level as the
            // popup function below, because ImGui derives the popup's id from there. Clearing the
            // name keeps later frames from opening a modal again that has just closed.
            if (!main.request_open_popup.empty()) {
                ImGui::OpenPopup(main.request_open_popup.c_str());
                main.request_open_popup.clear();
            }
            kiv_gui_resolve_manual_conflict_popup(c);
        });
    }
    // The button of the open modal, n-th of its last row.
    ImVec2 button(Kiv_Gui_Harness &h, int n, const char *first) {
        ImGui::SetCurrentContext(h.context);
        ImGuiContext &g = *ImGui::GetCurrentContext();
        // This needs an open popup that has already been drawn, so call frames() first: on an
        // empty stack back() is undefined, and Window is set only once the popup has begun.
        ImGuiWindow *popup = g.OpenPopupStack.back().Window;
        const ImGuiStyle &s = ImGui::GetStyle();
        f32 x = popup->ContentRegionRect.Min.x + 5;
        // A button is as wide as its text plus the frame padding on both sides, and the spacing
        // follows it. Only n == 1 skips the first button; any other n gives the first one.
        if (n == 1) x += ImGui::CalcTextSize(first).x + 2 * s.FramePadding.x + s.ItemSpacing.x;
        return ImVec2(x, popup->ContentRegionRect.Max.y - ImGui::GetFrameHeight() / 2);
    }
};

TEST_F(Conflict_Popups, TheOverrideQuestionNamesOneFileOrCounts) {
    c->resolve_permission = {Kiv_Resolve_Permission_State::ASKED, level_asset, Kiv_Conflict_State::RESOLVED_THEIRS, 1};
    EXPECT_EQ(kiv_gui_override_question(c),
              "level.bin has already been resolved to 'Theirs'.\nAre you sure you continue?");
    c->resolve_permission.asset_state = Kiv_Conflict_State::RESOLVED_MANUAL;
    EXPECT_EQ(kiv_gui_override_question(c),
              "level.bin has already been resolved manually.\nAre you sure you continue?");
    // From the count on, the question no longer names a file, although the asset id is still set.
    c->resolve_permission.num_need_permission = 3;
    EXPECT_EQ(kiv_gui_override_question(c),
              "You have 3 conflicts that have already been resolved.\nAre you sure you continue?");
}

TEST_F(Conflict_Popups, CancelRefusesAndTheModalCloses) {
    c->resolve_permission = {Kiv_Resolve_Permission_State::ASKED, level_asset, Kiv_Conflict_State::RESOLVED_OURS, 1};
    kiv_gui_client_open_popup(c, KIV_POPUP_OVERRIDE_RESOLVED);
    Kiv_Gui_Harness h;
    frames(h, 3);
    ASSERT_TRUE(h.shows("level.bin has already been resolved to 'Ours'."));
    h.click(button(h, 0, "Cancel"));
    frames(h, 3);
    EXPECT_EQ(c->resolve_permission.state, Kiv_Resolve_Permission_State::REFUSED);
    EXPECT_FALSE(popup_open(KIV_POPUP_OVERRIDE_RESOLVED));
}

TEST_F(Conflict_Popups, ARunningToolCanOnlyBeCancelledWhichEndsIt) {
    c->merge_in_progress.state = Kiv_Merge_State::RUNNING;
    c->merge_in_progress.conflict.asset_id = level_asset;
    // A real child process that outlives the few frames drawn here, so the modal finds it running
    // each time and the kill can be observed.
    ASSERT_TRUE(process_start(&c->merge_in_progress.process, {"sleep", "30"}));
    kiv_gui_client_open_popup(c, KIV_POPUP_ACCEPT_MERGE);
    Kiv_Gui_Harness h;
    frames(h, 3);
    EXPECT_TRUE(h.shows("Waiting for merge app..."));
    EXPECT_FALSE(h.shows("Accept Merge\n"));
    h.click(button(h, 0, "Cancel"));
    frames(h, 3);
    EXPECT_EQ(c->merge_in_progress.state, Kiv_Merge_State::REJECTED);
    // SIGNALED shows that Cancel ended the tool; a sleep that had run to its end would give
    // EXITED.
    EXPECT_EQ(process_wait(&c->merge_in_progress.process).type, Process_Result_Type::SIGNALED);
}

TEST_F(Conflict_Popups, AToolThatExitedBadlyCanStillBeAccepted) {
    c->merge_in_progress.state = Kiv_Merge_State::RUNNING;
    c->merge_in_progress.conflict.asset_id = level_asset;
    ASSERT_TRUE(process_start(&c->merge_in_progress.process, {"ls", "/no/such/folder"}));
    // Waiting first makes sure the modal never sees a running tool. The exit code must remain
    // readable from the process record afterwards, as the popup shows it only later.
    process_wait(&c->merge_in_progress.process);
    kiv_gui_client_open_popup(c, KIV_POPUP_ACCEPT_MERGE);
    Kiv_Gui_Harness h;
    frames(h, 3);
    EXPECT_TRUE(h.shows("(exit code: 2)"));
    // Index 1 is the accept button. The text passed is that of the button to its left, whose width
    // has to be skipped.
    h.click(button(h, 1, "Discard Merge"));
    frames(h, 3);
    EXPECT_EQ(c->merge_in_progress.state, Kiv_Merge_State::ACCEPTED);
}

TEST_F(Conflict_Popups, AMergedFileThatWentAwayCanStillBeDiscarded) {
    c->merge_in_progress.state = Kiv_Merge_State::RUNNING;
    c->merge_in_progress.conflict.asset_id = level_asset + 100;  // no file of the workspace
    kiv_gui_client_open_popup(c, KIV_POPUP_ACCEPT_MERGE);
    Kiv_Gui_Harness h;
    frames(h, 3);
    EXPECT_TRUE(h.shows("Discard Merge"));
    EXPECT_FALSE(h.shows("Accept Merge\n"));
    // With nothing to accept, discarding moves to the first place in the row, hence index 0 here
    // and 1 for accepting above.
    h.click(button(h, 0, "Discard Merge"));
    frames(h, 3);
    EXPECT_EQ(c->merge_in_progress.state, Kiv_Merge_State::REJECTED);
}

TEST_F(Conflict_Popups, AModalWhoseStateMovedOnClosesItself) {
    c->merge_in_progress.state = Kiv_Merge_State::RUNNING;
    c->merge_in_progress.conflict.asset_id = level_asset;
    kiv_gui_client_open_popup(c, KIV_POPUP_ACCEPT_MERGE);
    Kiv_Gui_Harness h;
    frames(h, 3);
    ASSERT_TRUE(popup_open(KIV_POPUP_ACCEPT_MERGE));
    // No button is pressed: the record changes underneath the open modal, which has to notice that
    // by itself when it is next drawn.
    c->merge_in_progress.state = Kiv_Merge_State::NONE;
    frames(h, 2);
    EXPECT_FALSE(popup_open(KIV_POPUP_ACCEPT_MERGE));
}

}  // namespace
