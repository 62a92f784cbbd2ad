// ws_files.db and its stamps made by threads over ranges of the tree give
// the bytes of the one walk, whatever the tree's shape.
#include "ws_fixture.h"

namespace {

// A tree made in memory: nodes are added in the walk's order.
struct Tree {
    Ws_Fixture f{make_test_folder(), false};
    Kiv_Workspace_File *root = nullptr;
    // Starts at 1 because asset id 0 marks a node as untracked.
    u32 next_id = 1;

    Tree() {
        Kiv_Workspace_File_Create_Info info;
        info.is_directory = true;
        root = kiv_ws_file_db_create(&f.workspace, info, nullptr, nullptr, nullptr);
        // The root's path stays empty, so paths of its children start with their own name. The
        // tree is reached through root_id, which has to be set before anything walks it.
        f.workspace.ws_file_db.root_id = root->id;
    }
    Kiv_Workspace_File *add(Kiv_Workspace_File *parent, std::string_view name, bool folder, u32 asset_id) {
        // A folder's path ends in "/", so a child's name can be appended as it is: "d100/" and
        // "f100000" give "d100/f100000".
        std::string path = std::string(parent->relative_path) + std::string(name) + (folder ? "/" : "");
        Kiv_Workspace_File_Create_Info info;
        info.relative_path = path;
        // The path is its own normalized key, which holds only while the names given here are
        // lower case.
        info.relative_path_norm = path;
        info.is_directory = folder;
        Kiv_Workspace_File *node = kiv_ws_file_db_create(&f.workspace, info, nullptr, nullptr, nullptr);
        node->asset_id = asset_id;
        // Fields that differ from file to file, so that a record in the
        // wrong place shows.
        node->fs_data.size = (s64)asset_id * 7;
        // The product wraps in 64 bits, but the multiplier is odd, so different asset ids still
        // give different checksums.
        node->fs_data.checksum = 0x9E3779B97F4A7C15ull * asset_id;
        // Every third id gets stamp 0, which is not stored: ids 1, 2 and 3 get 11, 22 and 0. The
        // stamps are therefore fewer than the records, and a range's place in one array does not
        // give its place in the other.
        node->change_stamp = asset_id % 3 == 0 ? 0 : asset_id * 11;
        kiv_workspace_add_child(&f.workspace, parent, node);
        return node;
    }
    Kiv_Workspace_File *folder(Kiv_Workspace_File *parent, std::string_view name) { return add(parent, name, true, next_id++); }
    void files(Kiv_Workspace_File *parent, s64 n) {
        // Counting from 100000 keeps the names equally long, so their text order is the order of
        // the numbers; "f10" would sort before "f9".
        for (s64 i = 0; i < n; i++) add(parent, sprint("f%", 100000 + i), false, next_id++);
    }
};

}  // namespace

TEST(Ws_File_Db_Ranges, ThreadsGiveTheBytesOfOneWalk) {
    const struct Case {
        const char *what;
        std::function<void(Tree *)> make;
    } cases[] = {
        {"empty tree", [](Tree *) {}},
        {"one file", [](Tree *t) { t->files(t->root, 1); }},
        {"two files", [](Tree *t) { t->files(t->root, 2); }},
        // Around the ranges wanted of 2, 3 and 6 threads (16 a thread).
        {"31 files", [](Tree *t) { t->files(t->root, 31); }},
        {"32 files", [](Tree *t) { t->files(t->root, 32); }},
        {"33 files", [](Tree *t) { t->files(t->root, 33); }},
        {"95 files", [](Tree *t) { t->files(t->root, 95); }},
        {"96 files", [](Tree *t) { t->files(t->root, 96); }},
        {"97 files", [](Tree *t) { t->files(t->root, 97); }},
        {"1000 files", [](Tree *t) { t->files(t->root, 1000); }},
        {"folders of files beside files",
         [](Tree *t) {
             t->files(t->root, 3);
             // The folders hold 0 to 4 files in turn, so some ranges of folders contribute nothing
             // between others that do.
             for (int i = 0; i < 40; i++) t->files(t->folder(t->root, sprint("d%", 100 + i)), i % 5);
         }},
        {"empty folders only",
         [](Tree *t) {
             // Folders have asset ids here but make no records of their own, so there are many
             // nodes and nothing to store.
             for (int i = 0; i < 50; i++) t->folder(t->root, sprint("d%", 100 + i));
         }},
        {"one folder holding everything",
         [](Tree *t) {
             // The root has a single child, so splitting the root's children alone would leave all
             // 210 files in one range.
             Kiv_Workspace_File *d = t->folder(t->root, "only");
             for (int i = 0; i < 30; i++) t->files(t->folder(d, sprint("e%", 100 + i)), 7);
         }},
        {"nested deeper than the ranges are opened",
         [](Tree *t) {
             Kiv_Workspace_File *d = t->root;
             for (int depth = 0; depth < 12; depth++) {
                 // Each level has 0, 1 or 2 files of its own, a side folder with two, and the next
                 // level. That spreads 41 files over a chain of 12 folders.
                 t->files(d, depth % 3);
                 t->files(t->folder(d, "side"), 2);
                 d = t->folder(d, "deeper");
             }
             t->files(d, 5);
         }},
        {"files that are not stored",
         [](Tree *t) {
             for (int i = 0; i < 60; i++) {
                 Kiv_Workspace_File *d = t->folder(t->root, sprint("d%", 100 + i));
                 // Tracked files stand among nodes that make no record, so the number of nodes in
                 // a range does not tell how many records it writes.
                 t->files(d, 3);
                 t->add(d, "untracked", false, 0);
                 t->add(d, "untracked_folder", true, 0)->children.clear();
                 Kiv_Workspace_File *gone = t->add(d, "gone", false, t->next_id++);
                 gone->transient_data.status = Kiv_Workspace_File_Status::DEL;
                 Kiv_Workspace_File *kept = t->add(d, "kept", false, t->next_id++);
                 kept->transient_data.status = Kiv_Workspace_File_Status::DEL;
                 // Differs from "gone" in no_commit, so deleted files of both kinds pass through
                 // every range.
                 kept->fs_data.no_commit = Kiv_No_Commit::MANUAL;
             }
         }},
        {"an untracked folder hides its tracked files",
         [](Tree *t) {
             for (int i = 0; i < 40; i++) {
                 // Odd folders are untracked and even ones tracked, while the four files below
                 // have asset ids in both.
                 Kiv_Workspace_File *d = t->add(t->root, sprint("u%", 100 + i), true, i % 2 ? 0 : t->next_id++);
                 t->files(d, 4);
             }
         }},
    };
    for (const Case &c : cases) {
        Tree t;
        c.make(&t);
        std::string one_records, one_stamps;
        // One thread gives the reference that the other counts are held against.
        kiv_workspace_fs_data_bytes(&t.f.workspace, &one_records, &one_stamps, 1);
        // Even the empty tree must yield the array prefix; otherwise two empty strings would
        // compare equal and prove nothing.
        ASSERT_GE(one_records.size(), (size_t)KIV_DV_BINARY_ARRAY_PREFIX) << c.what;
        // 16 threads are more than the smallest trees have files.
        for (s64 threads : {2, 3, 6, 16}) {
            std::string records, stamps;
            kiv_workspace_fs_data_bytes(&t.f.workspace, &records, &stamps, threads);
            EXPECT_TRUE(records == one_records) << c.what << ", " << threads << " threads";
            EXPECT_TRUE(stamps == one_stamps) << c.what << ", " << threads << " threads";
        }
    }
}

// The test above only compares the function with itself; this one ties the bytes to arrays built
// independently.
TEST(Ws_File_Db_Ranges, TheBytesAreThoseOfTheArraysOfEveryStoredFileInTreeOrder) {
    Tree t;
    Kiv_Workspace_File *b = t.folder(t.root, "b");
    t.files(b, 2);
    Kiv_Workspace_File *gone = t.add(b, "gone", false, t.next_id++);
    gone->transient_data.status = Kiv_Workspace_File_Status::DEL;
    // Asset id 9 is given directly, so ids do not simply count up in tree order: 2, 3, 9.
    Kiv_Workspace_File *c = t.add(t.root, "c", false, 9);
    c->change_stamp = 0;
    Array<Kiv_Workspace_File_Db_Fs_Data> expected;
    Array<Kiv_Workspace_File_Stamp> expected_stamps;
    // Folder b is absent although it has asset id 1, and b/gone because it is marked deleted.
    for (std::string_view path : {"b/f100000", "b/f100001", "c"}) {
        const Kiv_Workspace_File *node = t.f.node(path);
        ASSERT_NE(node, nullptr) << path;
        expected.push_back(kiv_ws_file_db_fs_data(*node));
        // Ids 2, 3 and 9 have stamps 22, 0 and 0, which leaves the single pair {2, 22}.
        if (node->change_stamp != 0) expected_stamps.push_back({node->asset_id, node->change_stamp});
    }
    ASSERT_EQ(expected_stamps.size(), 1u);  // of b/f100000 alone
    for (s64 threads : {1, 4}) {
        std::string records, stamps;
        kiv_workspace_fs_data_bytes(&t.f.workspace, &records, &stamps, threads);
        EXPECT_TRUE(records == kiv_dv_binary_bytes(expected)) << threads;
        EXPECT_TRUE(stamps == kiv_dv_binary_bytes(expected_stamps)) << threads;
    }
}
