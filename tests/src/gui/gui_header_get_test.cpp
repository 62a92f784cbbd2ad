// The header's get button against a running server: the get is queued as
// every get is, so a file saved just before the click is local work the get
// keeps, whether the workspace was ever scanned or not.
#include <gtest/gtest.h>

#include "client/Kiv_Client_Get.h"
#include "gui/Kiv_Gui_Header_Bar.h"
#include "repo/Kiv_Asset_Path.h"
#include "src/client/two_workspaces.h"
#include "workspace/Kiv_Conflict_Db.h"

namespace {

struct Gui_Header_Get : Two_Workspaces {
    // The header's button for ben, and ben's client run until it is done.
    bool click_get(Kiv_Get_Type type = Kiv_Get_Type::GET_LATEST) {
        kiv_client_queue_project_sync(b.c, 0);
        if (!b.step_until([&] { return b.settled(); })) return false;
        kiv_gui_header_start_get(b.c, type, kiv_client_get_branch(b.c));
        return b.step_until([&] { return b.settled(); });
    }
    bool has_conflict(std::string_view path) {
        u32 asset_id = kiv_project_get_asset_id(kiv_client_get_project(b.c), path, false);
        return asset_id != 0 && kiv_client_get_conflict(&b.c->ws, asset_id) != nullptr;
    }
};

TEST_F(Gui_Header_Get, AFileSavedJustBeforeTheClickIsKeptAsLocalWork) {
    a.put("art/tex.bin", bytes_of(30000, 1));
    a.put("art/other.bin", bytes_of(3000, 2));
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("first"));

    // Never scanned: ben's own tex.bin is in place before his first get.
    b.put("art/tex.bin", "ben's first texture");
    ASSERT_TRUE(click_get()) << b.why_not_settled() << log.all();
    EXPECT_EQ(file_text(b.path("art/tex.bin")), "ben's first texture");
    EXPECT_EQ(file_text(b.path("art/other.bin")), bytes_of(3000, 2));
    EXPECT_TRUE(has_conflict("art/tex.bin")) << log.all();
    EXPECT_EQ(b.c->request_queue.num_failed, 0) << log.all();

    // Scanned before, edited since, with no scan between the save and the click.
    a.put("art/other.bin", bytes_of(3100, 3));
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("second"));
    b.put("art/other.bin", "ben's edit");
    ASSERT_TRUE(click_get()) << b.why_not_settled() << log.all();
    EXPECT_EQ(file_text(b.path("art/other.bin")), "ben's edit") << log.all();
    EXPECT_TRUE(has_conflict("art/other.bin")) << log.all();
    EXPECT_EQ(b.c->workspace->current_cl_id, a.committed());
}

// Get Stable on a branch without a stable changelist queues nothing.
TEST_F(Gui_Header_Get, GetStableWithoutAStableChangelistStartsNothing) {
    a.put("one.txt", "one");
    ASSERT_TRUE(a.reconcile());
    ASSERT_TRUE(a.commit("first"));
    kiv_client_queue_project_sync(b.c, 0);
    ASSERT_TRUE(b.step_until([&] { return b.settled(); }));
    Log_Capture seen;
    kiv_gui_header_start_get(b.c, Kiv_Get_Type::GET_STABLE, kiv_client_get_branch(b.c));
    EXPECT_TRUE(seen.contains("does not have any stable changelist")) << seen.all();
    EXPECT_TRUE(b.c->request_queue.requests.empty());
    EXPECT_FALSE(file_exists(b.path("one.txt")));
}

}  // namespace
