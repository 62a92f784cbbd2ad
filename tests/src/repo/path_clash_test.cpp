// A commit may not leave one name a file and a folder at the head: the clash
// is found above the added path too, and what the same commit deletes, or
// what the head deleted before, is no clash.
#include <gtest/gtest.h>

#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Path_Clash.h"

#include "repo_fixture.h"

namespace {

using Type = Kiv_Asset_Change_Type;

// A path that ends in a slash is a folder, any other a file. The same shape serves for what the
// head holds and for what the commit does.
struct Path_Change {
    const char *path;
    Type type;
};

// In the deep case the head holds the file d/zz and the commit adds d/zz/a/ and a file in it. The
// clash lies at d/zz, above both, and is reported with the first of the two added paths. The cases
// with deletions expect no clash, and so do zz beside zzz/ and yy/ beside yy.txt, where one name
// just begins like the other.
TEST(Path_Clash, AFileAndAFolderOfOneNameAreFoundWhereverTheAddMeetsThem) {
    struct Case {
        const char *name;
        std::vector<Path_Change> head;  // each path's last revision
        std::vector<Path_Change> changes;
        const char *added;  // the clashing added path, "" for none
        const char *held;   // what the head holds there
    };
    const Case cases[] = {
        {"a folder where the head has a file",
         {{"zz", Type::ADD}},
         {{"zz/", Type::ADD}, {"zz/in.txt", Type::ADD}},
         "zz/",
         "zz"},
        {"a file deep below a folder where the head has a file",
         {{"d/", Type::ADD}, {"d/zz", Type::MOD}},
         {{"d/zz/a/", Type::ADD}, {"d/zz/a/b.txt", Type::ADD}},
         "d/zz/a/",
         "d/zz"},
        {"a file where the head has a folder",
         {{"yy/", Type::ADD}, {"yy/in.txt", Type::ADD}},
         {{"yy", Type::ADD}},
         "yy",
         "yy/"},
        {"a file deleted by the same commit",
         {{"zz", Type::ADD}},
         {{"zz", Type::DEL}, {"zz/", Type::ADD}, {"zz/in.txt", Type::ADD}},
         "",
         ""},
        {"a folder deleted by the same commit",
         {{"yy/", Type::ADD}, {"yy/in.txt", Type::ADD}},
         {{"yy/in.txt", Type::DEL}, {"yy/", Type::DEL}, {"yy", Type::ADD}},
         "",
         ""},
        {"a file the head deleted", {{"zz", Type::DEL}}, {{"zz/", Type::ADD}, {"zz/in.txt", Type::ADD}}, "", ""},
        {"names that only begin alike",
         {{"zz", Type::ADD}, {"yy/", Type::ADD}},
         {{"zzz/", Type::ADD}, {"zzz/in.txt", Type::ADD}, {"yy.txt", Type::ADD}},
         "",
         ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Repo_Fixture fx;
        // Set up by hand without a project database; the id and an existing folder are what the
        // path functions get to work with.
        Kiv_Project p;
        p.data.id = 1;
        p.path = fx.root + "1/";
        ASSERT_TRUE(make_directory(p.path));
        Kiv_Asset_Db head;
        for (const Path_Change &h : k.head) {
            // Head and commit take their ids from the same project, so a path named in both must
            // yield one id. A deletion in the commit can only cancel the head's asset through that
            // id.
            const u32 id = kiv_project_assign_asset_path(&p, h.path).asset_id;
            ASSERT_NE(id, 0u) << h.path;
            Kiv_Asset asset;
            asset.id = id;
            // Every head asset starts with an added revision in changelist 1. For MOD or DEL a
            // second one in changelist 2 follows, so the last revision has the type the case
            // names.
            asset.revisions.push_back(Kiv_Asset_Revision{1, 1, 1, 1, Type::ADD, Kiv_Content_Type::TEXT});
            if (h.type != Type::ADD)
                asset.revisions.push_back(Kiv_Asset_Revision{2, 1, 1, 2, h.type, Kiv_Content_Type::TEXT});
            kiv_asset_db_add(&head, std::move(asset));
        }
        Array<Kiv_Asset_Change> changes;
        for (const Path_Change &ch : k.changes) {
            Kiv_Asset_Change change;
            change.asset_id = kiv_project_assign_asset_path(&p, ch.path).asset_id;
            change.type = ch.type;
            changes.push_back(change);
        }
        const Kiv_Path_Clash clash = kiv_find_path_clash(&p, &head, changes);
        // Without a clash both ids must lead to an empty path, so one pair of comparisons serves
        // either outcome.
        EXPECT_EQ(kiv_project_build_relative_path_norm_alloc(&p, clash.asset_id), k.added);
        EXPECT_EQ(kiv_project_build_relative_path_norm_alloc(&p, clash.head_asset_id), k.held);
    }
}

}  // namespace
