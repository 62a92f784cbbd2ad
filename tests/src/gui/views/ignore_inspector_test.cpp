// The ignore inspector: its filter by decision and words (ranked by hits,
// then by path), the replay of the ignore lines that explains a decision,
// and a gather through a real full reconcile.
#include <unistd.h>

#include "gui/views/Kiv_Gui_Ignore_Inspector.h"

#include "views_gui_fixture.h"

namespace {

using I = Kiv_Ignore;

// The entries are neither sorted by path nor grouped by decision, so gather order can be told from
// ranked order. "png" occurs both as a folder name and as an extension, and all three decisions
// are present.
Kiv_Gui_Ignore_Inspector gathered() {
    Kiv_Gui_Ignore_Inspector g;
    auto add = [&](const char *path, I ignore) { g.ignore_cache.data_list.push_back({path, ignore, {}}); };
    add("tex/b.png", I::NOT_IGNORED);
    add("build/", I::IGNORED);
    add("tex/a.png", I::NOT_IGNORED);
    add("cache/", I::IGNORED_BUT_CHILD_MAY_NOT_BE);
    add("png/readme.txt", I::NOT_IGNORED);
    add("art/a.png", I::IGNORED);
    return g;
}

// Without a filter the whole list counts in gather order and g.filtered is not read. With one,
// g.filtered gives the order, and its entries are indexes into data_list, valid as long as that
// list stays unchanged.
std::vector<std::string> shown(const Kiv_Gui_Ignore_Inspector &g) {
    std::vector<std::string> out;
    if (!g.has_filter) {
        for (const Kiv_Ignore_Data &d : g.ignore_cache.data_list) out.push_back(d.relative_path_norm);
        return out;
    }
    for (const Kiv_Gui_Ignore_Filtered &f : g.filtered)
        out.push_back(g.ignore_cache.data_list[(size_t)f.index].relative_path_norm);
    return out;
}

// Mode acts as two bits: 1 shows ignored paths, 2 the others, 3 both. Words match without regard
// to case, and one hit is enough. For "PNG tex" the two tex/ images score 2, while art/a.png and
// png/readme.txt score 1 and follow in path order.
TEST(Ignore_Inspector, FilterByDecisionAndWords) {
    struct Case {
        const char *filter;
        u8 mode;
        std::vector<std::string> rows;
    } cases[] = {
        {"", 3, {"tex/b.png", "build/", "tex/a.png", "cache/", "png/readme.txt", "art/a.png"}},  // as gathered
        {"  \t", 3, {"tex/b.png", "build/", "tex/a.png", "cache/", "png/readme.txt", "art/a.png"}},
        {"", 1, {"build/", "cache/", "art/a.png"}},  // a child may not be ignored: still ignored
        {"", 2, {"tex/b.png", "tex/a.png", "png/readme.txt"}},
        {"PNG tex", 3, {"tex/a.png", "tex/b.png", "art/a.png", "png/readme.txt"}},  // both words first, then by path
        {"png tex", 1, {"art/a.png"}},
        {"zzz", 3, {}},
    };
    for (const Case &c : cases) {
        Kiv_Gui_Ignore_Inspector g = gathered();
        snprintf(g.filter, sizeof g.filter, "%s", c.filter);
        g.mode = c.mode;
        // Filter text and mode have to be in place before this call, which works out the rows from
        // them.
        kiv_gui_ignore_inspector_refilter(&g);
        EXPECT_EQ(shown(g), c.rows) << "'" << c.filter << "' " << (int)c.mode;
    }
}

Array<Kiv_Path_Match_Entry> lines(std::initializer_list<const char *> texts) {
    Array<Kiv_Path_Match_Entry> out;
    for (const char *t : texts) {
        Kiv_Path_Match_Entry e;
        // EXPECT rather than ASSERT, since a fatal gtest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(string_match_entry_from_line_alloc(t, &e)) << t;
        out.push_back(std::move(e));
    }
    return out;
}

// Lines are replayed from the top and a later one can undo an earlier one: keep.png is added by
// *.png, then removed by !keep.png. The numbers count the lines that took effect, so build/ is
// step 1 although it is the third line. An exact match that adds ends the replay.
TEST(Ignore_Inspector, ReplayExplainsTheDecision) {
    Array<Kiv_Path_Match_Entry> file = lines({"*.png", "!keep.png", "build/", "exact.txt"});
    struct Case {
        const char *path;
        I decision;
        std::string text;
    } cases[] = {
        {".kiv/", I::IGNORED, ".kiv/ is always ignored"},
        {".kiv_server/", I::IGNORED, ".kiv_server/ is always ignored"},
        {"exact.txt", I::IGNORED, "Ignored\n1. Added by: exact.txt\nFound exact match, does not continue processing\n"},
        {"tex/a.png", I::IGNORED, "Ignored\n1. Added by: *.png\n"},
        {"keep.png", I::NOT_IGNORED, "Not Ignored\n1. Added by: *.png\n2. Removed by: !keep.png\n"},
        {"code/main.cpp", I::NOT_IGNORED, "Not Ignored\n"},
        {"build/", I::IGNORED_BUT_CHILD_MAY_NOT_BE,
         "Ignored (but a child could make it not ignored)\n1. Added by: build/\nFound exact match, does not continue "
         "processing\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_ignore_explain(file, {c.path, c.decision, {}}), c.text) << c.path;
    // The headline comes from the stored decision, not from the replay; a value without a text
    // gives an empty string.
    EXPECT_EQ(kiv_gui_ignore_explain(file, {"x", (I)7, {}}), "");
}

struct Ignore_Gather : Views {};

TEST_F(Ignore_Gather, AFullReconcileRecordsEveryPathWithItsDecision) {
    put(".kiv_ignore", "*.tmp\n");
    put("a.txt", "a\n");
    put("b.tmp", "b\n");
    ASSERT_TRUE(reconcile());
    // This is the global inspector, shared between tests, hence the reset at the end.
    Kiv_Gui_Ignore_Inspector &g = gui_ignore_inspector;
    kiv_gui_ignore_inspector_gather(&g, c);
    // The gather records its paths during a full reconcile, so the list can be read once that has
    // finished.
    ASSERT_TRUE(finish_reconcile(&c->ws));
    std::map<std::string, I> got;
    for (const Kiv_Ignore_Data &d : g.ignore_cache.data_list) got[d.relative_path_norm] = d.ignore;
    EXPECT_EQ(got["a.txt"], I::NOT_IGNORED);
    EXPECT_EQ(got["b.tmp"], I::IGNORED);
    EXPECT_EQ(g.client_session_id, c->session_id);
    kiv_gui_ignore_inspector_reset(&g);  // closing the panel forgets it all
    EXPECT_TRUE(g.ignore_cache.data_list.empty());
    // Mode 3 is the default: ignored and not ignored paths are both shown.
    EXPECT_EQ(g.mode, 3);
    EXPECT_EQ(g.filter[0], 0);
}

TEST_F(Ignore_Gather, ALinkIsLeftOutWithItsReasonWhateverTheIgnoreFileSays) {
    put("a.txt", "a\n");
    // The target is relative to the link's own folder, so the link leads to the existing a.txt and
    // is not a dangling one.
    ASSERT_EQ(symlink("a.txt", (ws_path + "link.txt").c_str()), 0);
    ASSERT_TRUE(reconcile());
    Kiv_Gui_Ignore_Inspector &g = gui_ignore_inspector;
    kiv_gui_ignore_inspector_gather(&g, c);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    // Points into the inspector's list, so the reset must stay below its last use.
    const Kiv_Ignore_Data *link = nullptr;
    for (const Kiv_Ignore_Data &d : g.ignore_cache.data_list)
        if (d.relative_path_norm == "link.txt") link = &d;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ignore, I::IGNORED);
    // No ignore lines are passed: the reason comes from the gathered entry itself.
    EXPECT_EQ(kiv_gui_ignore_explain({}, *link), "Left out: it is a symbolic link, which is never followed");
    kiv_gui_ignore_inspector_reset(&g);
}

}  // namespace
