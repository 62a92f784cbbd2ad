/*
 * Checks which tag names are accepted, then drives a project's tag list in memory and through
 * tag.db on the disk. Tags are added to one Kiv_Project, looked up by changelist and by name,
 * saved, and loaded into a second object, so that leftover memory can't hide a wrong file. Lookup
 * and removal by name ignore case and give 0 when nothing matches, while the stored spelling stays
 * as it was typed.
 */
#include "repo/Kiv_Tag_Db.h"

#include "repo_fixture.h"

// Keywords are refused in any case, but only as the whole name or before a revision: "head" and
// "head:1" fail, "heads" passes. Digits grouped as "1.204" or "1_204" still read as a number.
TEST(Tag_Db, NamesThatCouldBeReadAsAChangelistAreRefused) {
    struct Case {
        std::string_view name;
        bool valid;
    };
    const Case cases[] = {
        {"head", false},
        {"HEAD", false},
        {"Latest", false},
        {"stable", false},
        {"Current", false},
        {"heads", true},
        {"latest2", true},
        {"*x", false},
        {"x*", true},
        {"42", false},
        {"1.204", false},
        {"1_204", false},
        {"7:2", false},
        {"head:1", false},
        {"beta42", true},
        {"4-2", true},
        {"release", true},
        {"", false},
        // A keyword before a revision resolves first too, and "0" is the branch head.
        {"0", false},
        {"head:0", false},
        {"0:0", false},
        {"00", true},
        {"4294967296", true},
        {"with space", true},
        {"a:b", true},
        // Control characters would reach every client's terminal and the server's log.
        {"v1\n[ERROR] forged", false},
        {std::string_view("v\0001", 3), false},
        {"v\x1b[2J", false},
        {"v\x7f", false},
        {"v\t1", false},
        {"v\u00e9", true},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_tag_name_is_valid(c.name), c.valid) << "'" << c.name << "'";
}

TEST(Tag_Db, AddRemoveFindAndRoundTrip) {
    Repo_Fixture fx;
    Kiv_Project p;
    p.path = fx.root + "1/";
    ASSERT_TRUE(make_directory(p.path));
    kiv_project_add_tag(&p, 1204, "release");
    kiv_project_add_tag(&p, 1204, "Gold Master: v2");
    kiv_project_add_tag(&p, 7, "\xc3\x89t\xc3\xa9\nline");
    std::span<const std::string_view> tags = kiv_project_get_cl_tags(&p, 1204);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], "release");
    EXPECT_EQ(tags[1], "Gold Master: v2");
    EXPECT_TRUE(kiv_project_get_cl_tags(&p, 8).empty());
    EXPECT_EQ(kiv_project_get_cl_with_tag(&p, "RELEASE"), 1204u);
    // Both accented letters have their case swapped here, so folding only ASCII would miss this
    // tag.
    EXPECT_EQ(kiv_project_get_cl_with_tag(&p, "\xc3\xa9T\xc3\x89\nLINE"), 7u);
    EXPECT_EQ(kiv_project_get_cl_with_tag(&p, "nothing"), 0u);

    ASSERT_TRUE(kiv_project_save_tag_db(&p));
    // The number before each name is its length in bytes, so a colon or line break inside a name
    // can't end it: "Gold Master: v2" is 15.
    EXPECT_EQ(
        read_text_file(p.path + "tag.db"),
        "dv = 9\ntag_db\n tags = 3\n  7:release:1204:\n  15:Gold Master: v2:1204:\n  10:\xc3\x89t\xc3\xa9\nline:7:\n");
    Kiv_Project back;
    back.path = p.path;
    ASSERT_TRUE(kiv_project_load_tag_db(&back));
    ASSERT_EQ(back.tag_db.tags.size(), 3u);
    EXPECT_EQ(back.tag_db.tags[2].name, "\xc3\x89t\xc3\xa9\nline");
    EXPECT_EQ(back.tag_db.tags[2].name_norm, "\xc3\xa9t\xc3\xa9\nline");
    EXPECT_EQ(kiv_project_get_cl_tags(&back, 1204).size(), 2u);

    // A move is a remove and an add: the tag goes to the end.
    EXPECT_EQ(kiv_project_remove_tag(&back, "RELEASE"), 1204u);
    kiv_project_add_tag(&back, 7, "release");
    EXPECT_EQ(kiv_project_get_cl_tags(&back, 1204).size(), 1u);
    tags = kiv_project_get_cl_tags(&back, 7);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1], "release");
    EXPECT_EQ(kiv_project_remove_tag(&back, "gold master: V2"), 1204u);
    EXPECT_TRUE(kiv_project_get_cl_tags(&back, 1204).empty());
    // Removing a changelist's last tag must drop its key from the map too, not leave an empty list
    // behind.
    EXPECT_EQ(back.tag_db.cl_tags.count(1204), 0u);
    EXPECT_EQ(kiv_project_remove_tag(&back, "gold master: v2"), 0u);
}

TEST(Tag_Db, NamesDifferingInCaseFromAFileResolveToTheFirst) {
    Repo_Fixture fx;
    Kiv_Project p;
    p.path = fx.root;
    ASSERT_TRUE(save_file_atomic(p.path + "tag.db", "dv = 9\ntag_db\n tags = 2\n  2:rc:5:\n  2:RC:6:\n"));
    ASSERT_TRUE(kiv_project_load_tag_db(&p));
    EXPECT_EQ(kiv_project_get_cl_with_tag(&p, "Rc"), 5u);
    // Removal takes only the first match, so the second tag, on changelist 6, becomes the one
    // found.
    EXPECT_EQ(kiv_project_remove_tag(&p, "rC"), 5u);
    EXPECT_EQ(kiv_project_get_cl_with_tag(&p, "rc"), 6u);

    // A length of 30 runs past the end of the file: the load must fail and leave no tags.
    ASSERT_TRUE(save_file_atomic(p.path + "tag.db", "dv = 9\ntag_db\n tags = 1\n  30:rc:5:\n"));
    Kiv_Project q;
    q.path = p.path;
    Log_Capture log;
    EXPECT_FALSE(kiv_project_load_tag_db(&q));
    EXPECT_TRUE(q.tag_db.tags.empty());
    EXPECT_TRUE(log.contains("Failed to load " + p.path + "tag.db"));
}
