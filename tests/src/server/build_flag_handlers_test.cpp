/*
 * Calls the handlers for build flags and stable states directly on a project database and checks
 * every effect of a change. Each call gets callbacks that record the broadcast entries and the
 * triggered hooks, so a test can compare what changed in memory, what others were told and which
 * hooks would run. Flags can make a changelist stable, and the branch's stable head follows the
 * newest committed changelist that is stable. Some tests then load the data again to prove that it
 * reached the disk.
 */
#include <gtest/gtest.h>

#include "server/Kiv_Build_Flag_Handlers.h"

#include "flags_fixture.h"
#include "write_limit.h"

namespace {

using S = Kiv_Stable_State;
using F = Kiv_Build_Flag_State;
using E = Kiv_Command_Error;

// Collects what the handlers report. An entry and the user who caused it are pushed together, so
// the same index in changed and changed_by belongs to one event.
struct Recorder {
    Array<Kiv_Changelist_Entry> changed;
    Array<u32> changed_by;
    Array<Kiv_Hook_Trigger> hooks;
    static void on_changed(void *data, Kiv_Project *, const Kiv_Changelist_Entry &entry, const Kiv_Requester &by) {
        ((Recorder *)data)->changed.push_back(entry);
        ((Recorder *)data)->changed_by.push_back(by.user_id);
    }
    static void on_hook(void *data, const Kiv_Hook_Trigger &trigger) { ((Recorder *)data)->hooks.push_back(trigger); }
    // The callbacks are static and find their recorder through the data pointer, so the recorder
    // must stay at its address while a handler may use these events.
    Kiv_Repo_Events events() { return {this, &on_changed, &on_hook}; }
    // Tests call this between steps so that later counts and indexes cover only the next change.
    void clear() {
        changed.clear();
        changed_by.clear();
        hooks.clear();
    }
};

struct Flags_Fixture : Flags_Repo_Fixture {
    Recorder rec;
    // Connection 12 and user 2: the log lines show the first as [conn:12], and edit_user_id takes
    // the second.
    Kiv_Requester normal{12, 2, Kiv_User_Role::NORMAL};

    using Flags_Repo_Fixture::Flags_Repo_Fixture;
    E set_flag(const Kiv_Requester &who, u32 project_id, Kiv_Shelf_Id shelf, u8 id, F state, const char *data = "",
               bool ignore_data = false) {
        Kiv_Build_Flag_Change_Request request{project_id, shelf, {data, id, state}, ignore_data};
        return kiv_project_db_set_build_flag(&db, who, &request, rec.events());
    }
    // Works on project 1 only. A caller that doesn't need the response gets a local one, so the
    // handler is handed a valid pointer either way.
    E set_stable(const Kiv_Requester &who, u32 cl_id, S state, Kiv_Stable_State_Change_Response *result = nullptr) {
        Kiv_Stable_State_Change_Response r;
        return kiv_project_db_set_cl_stable_state(&db, who, {1, cl_id, state}, rec.events(), result ? result : &r);
    }
};

// Ids 0 and 17 are out of range, while 4 is in range but not defined by the project, hence two
// different errors. The messages name more as more is resolved: first a project id, then Game,
// then the flag's own name.
TEST(Build_Flag_Handler, RefusalsChangeNothing) {
    Flags_Fixture f;
    struct Case {
        const char *what;
        Kiv_Requester who;
        u32 project_id;
        Kiv_Shelf_Id shelf;
        u8 flag;
        E error;
        const char *line;
    } cases[] = {
        {"guest",
         {12, 3, Kiv_User_Role::GUEST},
         1,
         {2, 0},
         1,
         E::NO_PERMISSION,
         "[conn:12] Refused to change build flag 1 for [cl:2] of project id 1: role GUEST cannot change build flags"},
        {"inactive", {0, 3, Kiv_User_Role::INACTIVE}, 1, {2, 0}, 1, E::NO_PERMISSION, "role INACTIVE"},
        {"no project",
         f.normal,
         5,
         {2, 0},
         1,
         E::PROJECT_UNKNOWN_ID,
         "[conn:12] Failed to change build flag for [cl:2], project id 5 does not exist"},
        {"project 0", f.normal, 0, {2, 0}, 1, E::PROJECT_UNKNOWN_ID, "project id 0 does not exist"},
        {"flag 0",
         f.normal,
         1,
         {2, 0},
         0,
         E::BUILD_FLAG_INVALID_ID,
         "Failed to change build flag for Game:[cl:2], 0 is an invalid id"},
        {"flag 17", f.normal, 1, {2, 0}, 17, E::BUILD_FLAG_INVALID_ID, "17 is an invalid id"},
        {"flag undefined",
         f.normal,
         1,
         {2, 0},
         4,
         E::BUILD_FLAG_UNKNOWN_ID,
         "Failed to change build flag for Game:[cl:2], project Game does not have a build flag with id 4"},
        {"no changelist",
         f.normal,
         1,
         {9, 0},
         1,
         E::CHANGELIST_UNKNOWN_ID,
         "Failed to change build flag build for Game:[cl:9], project Game does not have a changelist with that id"},
        {"no revision",
         f.normal,
         1,
         {3, 5},
         1,
         E::CHANGELIST_UNKNOWN_REVISION,
         "Failed to change build flag build for Game:[cl:3#5], unknown changelist revision"},
        {"shelf without revision",
         f.normal,
         1,
         {3, 0},
         2,
         E::CHANGELIST_NOT_COMMITTED,
         "Failed to change build flag tests for Game:[cl:3], the changelist is not committed. If you want to set on a "
         "shelf, "
         "you need to pass that shelf's revision"},
    };
    // All cases share one fixture, which works only because a refused call leaves nothing behind
    // for the next one.
    for (const Case &c : cases) {
        Log_Capture log;
        EXPECT_EQ(f.set_flag(c.who, c.project_id, c.shelf, c.flag, F::OK), c.error) << c.what;
        // Exactly one error line per refusal, so the same failure isn't logged again at another
        // level.
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.all();
    }
    EXPECT_TRUE(f.rec.changed.empty() && f.rec.hooks.empty());
    EXPECT_TRUE(f.cl(2)->committed_revision.build_flags.empty());
    // A default time means that the entry was never edited.
    EXPECT_EQ(f.entry(2).edit_time, Dideri_Time{});
}

TEST(Build_Flag_Handler, FlagsMakeAChangelistStable) {
    Flags_Fixture f;
    ASSERT_EQ(f.set_flag(f.normal, 1, {2, 0}, 1, F::OK, "log"), E::NONE);
    // One passed gate is not enough: the state stays unknown until flag 2 is OK as well.
    EXPECT_EQ(f.entry(2).stable_state, S::UNKNOWN);
    EXPECT_EQ(f.cl(2)->edit_user_id, 2u);
    EXPECT_NE(f.entry(2).edit_time, Dideri_Time{});
    ASSERT_EQ(f.rec.changed.size(), 1u);
    EXPECT_EQ(f.rec.changed_by[0], 2u);
    ASSERT_EQ(f.rec.hooks.size(), 1u);
    EXPECT_EQ(f.rec.hooks[0].type, Kiv_Hook_Type::BUILD_FLAG);
    EXPECT_EQ(f.rec.hooks[0].cl_id, 2u);
    // Revision 0 stands for the committed revision. A shelf's hook carries the shelf's own
    // revision number instead.
    EXPECT_EQ(f.rec.hooks[0].cl_revision, 0u);
    EXPECT_EQ(f.rec.hooks[0].branch_id, 1u);
    EXPECT_EQ(f.rec.hooks[0].flag_id, 1);
    EXPECT_EQ(f.rec.hooks[0].flag_state, F::OK);

    // The same again changes nothing and tells no one.
    f.rec.clear();
    {
        Log_Capture log;
        // A repeated request succeeds instead of failing, so a client may send it twice without
        // having to handle an error.
        EXPECT_EQ(f.set_flag(f.normal, 1, {2, 0}, 1, F::OK, "log"), E::NONE);
        EXPECT_TRUE(
            log.contains("[conn:12] Ignoring change to build flag build for Game:[cl:2], no logically difference"));
    }
    EXPECT_TRUE(f.rec.changed.empty() && f.rec.hooks.empty());

    // The second gate: STABLE, the server's stable head moves, both hooks run.
    {
        Log_Capture log;
        ASSERT_EQ(f.set_flag(f.normal, 1, {2, 0}, 2, F::OK), E::NONE);
        EXPECT_TRUE(log.contains("[conn:12] Changed build flag tests for Game:[cl:2]"));
    }
    EXPECT_EQ(f.entry(2).stable_state, S::STABLE);
    EXPECT_EQ(f.branch()->info.stable_head_cl_id, 2u);
    ASSERT_EQ(f.rec.hooks.size(), 2u);
    // The order matters: the flag's own hook comes first, then the one for the state that the flag
    // brought about.
    EXPECT_EQ(f.rec.hooks[0].type, Kiv_Hook_Type::BUILD_FLAG);
    EXPECT_EQ(f.rec.hooks[1].type, Kiv_Hook_Type::STABLE);
    // The state was derived from flags. Setting it by hand gives true here, which lets a hook tell
    // the two apart.
    EXPECT_FALSE(f.rec.hooks[1].set_manually);
    EXPECT_EQ(f.rec.hooks[1].cl_id, 2u);
    // The last entry sent must already hold the derived state, or the receivers would keep showing
    // the old one.
    EXPECT_EQ(f.rec.changed.back().stable_state, S::STABLE);

    // A failing gate afterwards leaves it stable.
    f.rec.clear();
    ASSERT_EQ(f.set_flag(f.normal, 1, {2, 0}, 2, F::FAIL), E::NONE);
    EXPECT_EQ(f.entry(2).stable_state, S::STABLE);
    // The flag did change, so its hook runs, but the unchanged stable state adds no second one.
    EXPECT_EQ(f.rec.hooks.size(), 1u);

    // All of it is on the disk: flags in the cl file and its revision file,
    // the state in cl.db, the head in branch_info.
    Kiv_Project_Db fresh = f.reload();
    Kiv_Project *p = &fresh.projects[0];
    // Index 1 is changelist 2, since the entries start with changelist 1.
    EXPECT_EQ(p->cl_db.cl_entries[1].stable_state, S::STABLE);
    EXPECT_EQ(kiv_project_get_branch_by_id(p, 1)->info.stable_head_cl_id, 2u);
    Kiv_Changelist *cl = kiv_project_get_cl(p, 2);
    ASSERT_TRUE(cl);
    ASSERT_EQ(cl->committed_revision.build_flags.size(), 2u);
    EXPECT_EQ(cl->committed_revision.build_flags[0].data, "log");
    EXPECT_EQ(cl->committed_revision.build_flags[1].state, F::FAIL);
    Kiv_Changelist_Revision on_disk;
    // The committed revision of changelist 2 is also its revision 1, so both stored copies must
    // hold the same two flags.
    ASSERT_TRUE(kiv_project_load_cl_revision(p, *cl, 1, &on_disk));
    EXPECT_EQ(on_disk.build_flags.size(), 2u);
}

// Setting a flag to NONE deletes its record instead of storing a NONE state. The bot's change must
// not replace user 2 as the editor.
TEST(Build_Flag_Handler, StateNoneRemovesAndBotKeepsTheEditor) {
    Flags_Fixture f;
    ASSERT_EQ(f.set_flag(f.normal, 1, {1, 0}, 3, F::RUNNING), E::NONE);
    Kiv_Requester bot{7, KIV_BOT_USER_ID, Kiv_User_Role::BOT};
    ASSERT_EQ(f.set_flag(bot, 1, {1, 0}, 3, F::NONE), E::NONE);
    EXPECT_TRUE(f.cl(1)->committed_revision.build_flags.empty());
    EXPECT_EQ(f.cl(1)->edit_user_id, 2u);
    Log_Capture log;
    // Removing a flag that is already gone counts as no change, not as an error.
    EXPECT_EQ(f.set_flag(bot, 1, {1, 0}, 3, F::NONE), E::NONE);
    EXPECT_TRUE(log.contains("no logically difference"));
}

TEST(Build_Flag_Handler, ShelvedRevisions) {
    Flags_Fixture f;
    ASSERT_EQ(f.set_flag(f.normal, 1, {3, 1}, 1, F::OK), E::NONE);
    ASSERT_EQ(f.rec.hooks.size(), 1u);
    EXPECT_EQ(f.rec.hooks[0].cl_revision, 1u);
    ASSERT_EQ(f.set_flag(f.normal, 1, {3, 1}, 2, F::OK), E::NONE);
    // Derived for the shelf too, but a shelf never heads the stable history.
    EXPECT_EQ(f.entry(3).stable_state, S::STABLE);
    // 0 means that the branch has no stable changelist.
    EXPECT_EQ(f.branch()->info.stable_head_cl_id, 0u);
    // Flagging a shelf doesn't record an editor, unlike flagging a committed changelist.
    EXPECT_EQ(f.cl(3)->edit_user_id, 0u);
    Kiv_Changelist_Revision on_disk;
    // A shelf's flags have to be in the file of that revision, here revision 1 of changelist 3.
    ASSERT_TRUE(kiv_project_load_cl_revision(f.project(), *f.cl(3), 1, &on_disk));
    EXPECT_EQ(on_disk.build_flags.size(), 2u);
}

TEST(Build_Flag_Handler, CommittedRevisionByItsNumber) {
    Flags_Fixture f;
    // Revision 1 of changelist 2 is its committed revision: one record.
    ASSERT_EQ(f.set_flag(f.normal, 1, {2, 1}, 1, F::OK), E::NONE);
    EXPECT_EQ(f.cl(2)->committed_revision.build_flags.size(), 1u);
    // The request said revision 1, but the hook reports 0, the same as for a request that names no
    // revision.
    EXPECT_EQ(f.rec.hooks[0].cl_revision, 0u);
    // If the two spellings led to separate records, this call would add a flag and fire a second
    // hook.
    ASSERT_EQ(f.set_flag(f.normal, 1, {2, 0}, 1, F::OK), E::NONE);  // the same flag, so no change...
    EXPECT_EQ(f.rec.hooks.size(), 1u);
}

TEST(Build_Flag_Handler, FailedSaveIsReported) {
    Flags_Fixture f;
    // The disk is full.
    Write_Limit full;
    // Proves that writes really fail now. Without this check the errors expected below could have
    // another cause. The fixture is built before the limit so that its own files can be written.
    ASSERT_FALSE(kiv_project_save_cl_db(f.project()));
    EXPECT_EQ(f.set_flag(f.normal, 1, {2, 0}, 1, F::OK), E::DISK_SAVE_FAIL);
    EXPECT_EQ(f.rec.changed.size(), 1u);  // memory changed, so the others hear of it
    EXPECT_TRUE(f.rec.hooks.empty());     // but nothing outside acts on it
    // The same rule for a state set by hand: an unsaved change runs no STABLE hook.
    EXPECT_EQ(f.set_stable(f.normal, 1, S::STABLE), E::DISK_SAVE_FAIL);
    EXPECT_TRUE(f.rec.hooks.empty());
}

// The second half walks the stable head through its moves: to 2, still 2 when the older 1 becomes
// stable, back to 1 when 2 turns unstable, and to 0 when none is left.
TEST(Stable_State_Handler, RefusalsAndTheHead) {
    Flags_Fixture f;
    struct Refusal {
        Kiv_Requester who;
        u32 project_id, cl_id;
        E error;
        const char *line;
    } refusals[] = {
        {{12, 3, Kiv_User_Role::GUEST},
         1,
         2,
         E::NO_PERMISSION,
         "[conn:12] Refused to change stable state of changelist 2 of project id 1: role GUEST cannot change stable "
         "states"},
        {f.normal, 4, 2, E::PROJECT_UNKNOWN_ID,
         "Failed to change stable state of changelist 2, there is no project with id 4"},
        {f.normal, 1, 1234, E::CHANGELIST_UNKNOWN_ID,
         "Failed to change stable state of changelist 1.234 in project Game, the changelist doesn't exist"},
        {f.normal, 1, 3, E::CHANGELIST_NOT_COMMITTED,
         "Failed to change stable state of changelist 3 in project Game, the stable state can only be set in committed "
         "changelists"},
    };
    for (const Refusal &r : refusals) {
        Log_Capture log;
        Kiv_Stable_State_Change_Response result;
        // Called directly because set_stable always uses project 1. Changelist 1234 appears in the
        // log as 1.234, with its thousands grouped. Changelist 3 exists only as a shelf, so its
        // state can't be set by hand, though flags may still derive one.
        EXPECT_EQ(kiv_project_db_set_cl_stable_state(&f.db, r.who, {r.project_id, r.cl_id, S::STABLE}, f.rec.events(),
                                                     &result),
                  r.error);
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
    EXPECT_TRUE(f.rec.changed.empty() && f.rec.hooks.empty());

    {
        Log_Capture log;
        ASSERT_EQ(f.set_stable(f.normal, 2, S::STABLE), E::NONE);
        EXPECT_TRUE(
            log.contains("[conn:12] Changed stable state of changelist 2 in Game:main from unknown to stable (latest "
                         "stable changelist is 2)"))
            << log.all();
    }
    ASSERT_EQ(f.rec.hooks.size(), 1u);
    EXPECT_EQ(f.rec.hooks[0].type, Kiv_Hook_Type::STABLE);
    EXPECT_TRUE(f.rec.hooks[0].set_manually);
    EXPECT_EQ(f.rec.hooks[0].user_id, 2u);

    ASSERT_EQ(f.set_stable(f.normal, 1, S::STABLE), E::NONE);
    EXPECT_EQ(f.branch()->info.stable_head_cl_id, 2u);  // 1 is older
    f.rec.clear();
    {
        Log_Capture log;
        Kiv_Stable_State_Change_Response result;
        // The head falls back to the newest changelist that is still stable, which is 1 because it
        // was marked just before.
        ASSERT_EQ(f.set_stable(f.normal, 2, S::UNSTABLE, &result), E::NONE);
        EXPECT_EQ(result.stable_state, S::UNSTABLE);
        EXPECT_TRUE(log.contains("from stable to unstable (latest stable changelist is 1)"));
    }
    EXPECT_EQ(f.branch()->info.stable_head_cl_id, 1u);
    EXPECT_TRUE(f.rec.hooks.empty());  // only becoming stable runs hooks
    EXPECT_EQ(f.rec.changed.size(), 1u);

    ASSERT_EQ(f.set_stable(f.normal, 1, S::UNKNOWN), E::NONE);
    EXPECT_EQ(f.branch()->info.stable_head_cl_id, 0u);
    {
        Log_Capture log;
        f.rec.clear();
        Kiv_Stable_State_Change_Response result;
        // An ignored request still fills in the response with the current state, so the caller
        // learns the state without a second request.
        ASSERT_EQ(f.set_stable(f.normal, 1, S::UNKNOWN, &result), E::NONE);
        EXPECT_TRUE(log.contains(
            "Tried to change stable state of changelist 1 in project Game from unknown to unknown, ignoring"));
        EXPECT_EQ(result.stable_state, S::UNKNOWN);
        EXPECT_TRUE(f.rec.changed.empty());
    }
    Kiv_Project_Db fresh = f.reload();
    // Changelist 2 keeps UNSTABLE on the disk, and the head of 0 was saved as well, so a restart
    // doesn't bring an old head back.
    EXPECT_EQ(fresh.projects[0].cl_db.cl_entries[1].stable_state, S::UNSTABLE);
    EXPECT_EQ(kiv_project_get_branch_by_id(&fresh.projects[0], 1)->info.stable_head_cl_id, 0u);
}

}  // namespace
