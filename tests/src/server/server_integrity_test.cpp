// The integrity check over loopback and at start-up: one byte flipped in a
// chunk, a truncated chunk and a deleted manifest are each found, and only an
// administrator may ask.
#include <gtest/gtest.h>

#include "server_world.h"

namespace {

// Damages a stored project on disk in three ways, then has a real server check it, once by command
// over loopback and once at start-up. Damaged_World builds the changelists and must be saved
// before damage() touches its files, and the server starts only after that. The answers arrive in
// parts, which the test joins into one line of text through results_text. The second half stops
// the server, rewrites its config and reads the outcome from the log.
Kiv_Command_Request check_request(u32 from, s64 limit) {
    Kiv_Command_Request r = world_request(Kiv_Command_Type::CHECK_INTEGRITY);
    r.data.check_integrity = {1, from, limit};
    return r;
}

// Committed changelists 2, 3 and 4 each store one asset, 5 stays shelved.
struct Damaged_World : World {
    // Copies the path into a std::string, so it no longer depends on the temporary memory the
    // _talloc call returns.
    std::string chunk_of(u32 cl_id) {
        return std::string(kiv_project_get_cl_revision_path_talloc(project, cl_id, 1, "0"));
    }
    std::string manifest_of(u32 cl_id) {
        return std::string(kiv_project_get_cl_revision_path_talloc(project, cl_id, 1, KIV_MANIFEST_FILE));
    }
    Damaged_World() {
        for (u32 asset = 2; asset <= 4; asset++) {
            Kiv_Changelist *cl = commit_cl(project, main, {}, {});
            Array<World_Asset> a;
            a.push_back({asset, world_content(150000, 30 + asset), 0});
            store(cl->id, 1, a);
        }
        shelve(1, Array<World_Asset>{});
    }
    // Returns void because a fatal ASSERT needs that; a failed one leaves only this helper. The
    // flipped byte keeps the file's length, so only its content can give it away, while the cut
    // chunk is 100 bytes short.
    void damage() {
        std::string bytes = read_text_file(chunk_of(2));
        bytes[bytes.size() / 2] ^= 0x20;
        ASSERT_TRUE(write_entire_file(chunk_of(2), bytes));
        bytes = read_text_file(chunk_of(3));
        ASSERT_TRUE(write_entire_file(chunk_of(3), bytes.substr(0, bytes.size() - 100)));
        ASSERT_TRUE(delete_file(manifest_of(4)));
    }
};

// Each result ends in a space, so the text of several answers can simply be appended: "1:ok:0 "
// then "2:failed:2 ".
std::string results_text(const Array<Kiv_Changelist_Integrity_Result> &results) {
    std::string out;
    for (const Kiv_Changelist_Integrity_Result &r : results)
        out += sprint("%:%:% ", r.cl_id, r.integrity == Kiv_Changelist_Integrity::PASSED ? "ok" : "failed",
                      r.asset_id_with_error);
    return out;
}

TEST(Server_Integrity, FindsAFlippedByteATruncatedChunkAndADeletedManifest) {
    Damaged_World world;
    world.save();
    world.damage();
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL}})) << w.server.out;
    EXPECT_EQ(w.user(0).send(check_request(0, 0)).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);

    std::string seen;
    Kiv_Command_Response *r = &w.admin.send(check_request(0, 0));
    // The bound ends the loop with a failed comparison below should finished never be set.
    for (int answers = 0; answers < 100; answers++) {
        ASSERT_EQ(r->error, Kiv_Command_Error::NONE);
        EXPECT_EQ(r->data.check_integrity.user_id_performing_check, 1u);
        seen += results_text(r->data.check_integrity.cls_checked);
        if (r->data.check_integrity.finished) break;
        r = &w.admin.next();
    }
    EXPECT_EQ(seen, "1:ok:0 2:failed:2 3:failed:3 4:failed:0 ");  // no manifest: it fails before any asset

    // A limit counts committed changelists only, from the first one asked for.
    seen.clear();
    // From changelist 2 with a limit of 2 the check covers 2 and 3; the damaged 4 must not show
    // up.
    r = &w.admin.send(check_request(2, 2));
    for (int answers = 0; answers < 100; answers++) {
        seen += results_text(r->data.check_integrity.cls_checked);
        if (r->error != Kiv_Command_Error::NONE || r->data.check_integrity.finished) break;
        r = &w.admin.next();
    }
    EXPECT_EQ(seen, "2:failed:2 3:failed:3 ");
    EXPECT_EQ(w.server.stop().exit_code, 0);

    // After an upgrade the start-up check reports the damaged project in the log.
    std::string cfg_path = world.root + "kiv_server.cfg";
    std::string cfg = read_text_file(cfg_path);
    size_t at = cfg.find(" version = ");
    // Without a match, at would be npos and the replace below would throw.
    ASSERT_NE(at, std::string::npos);
    // Replaces up to the end of the line only, so the settings after it stay as they were.
    cfg.replace(at, cfg.find('\n', at) - at, " version = 1");
    ASSERT_TRUE(write_entire_file(cfg_path, cfg));
    ASSERT_TRUE(w.server.start()) << w.server.out;
    EXPECT_EQ(w.server.stop().exit_code, 0);
    std::string log = read_text_file(world.root + "logs/log.txt");
    // Changelist 1 is the one that passes of 1 to 4; the shelved 5 is not in the total.
    EXPECT_NE(log.find("[FAILED] Finished project Game integrity check. Only 1/4 changelist(s) passed"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[  OK  ] Finished project alpha integrity check. All changelists (0) passed"),
              std::string::npos);
    EXPECT_NE(log.find("[FAILED] Only 1/2 project(s) passed their integrity check."), std::string::npos);
}

}  // namespace
