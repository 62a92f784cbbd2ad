/*
 * Checks the rules for build flags on values in memory, without any files. Entries on a changelist
 * revision are set and removed, the stable state is derived from them and from the flag
 * definitions, and a change of that state may move the stable head of a branch. The remaining
 * tests cover finding flags and states by word and reporting flags that clash in name or icon. The
 * helpers def and set build definitions and entries, and Chain holds a small changelist index
 * together with the head that the rule moves.
 */
#include <gtest/gtest.h>

#include "repo/Kiv_Build_Flags.h"

#include "test_support.h"

namespace {

using S = Kiv_Stable_State;
using F = Kiv_Build_Flag_State;

// Name and icon default to empty, which matters to the duplicate tests, where an empty text is a
// value of its own.
Kiv_Build_Flag def(u8 id, bool affects_stable, const char *name = "", const char *icon = "") {
    Kiv_Build_Flag f;
    f.id = id;
    f.affects_stable = affects_stable;
    f.name = name;
    f.icon = icon;
    return f;
}

Kiv_Build_Flag_Entry set(u8 id, F state, const char *data = "") { return Kiv_Build_Flag_Entry{data, id, state}; }

// A flag with affects_stable is a gate. UNKNOWN turns into STABLE once every gate has an OK entry,
// in whatever order; other flags don't count. With gates 1 and 3, OK for 1 alone is not enough. A
// failed gate gives UNKNOWN, not UNSTABLE, a state other than UNKNOWN is left alone, and without a
// gate nothing becomes stable.
TEST(Build_Flags, StableStateDerivation) {
    Array<Kiv_Build_Flag> two_gates = {def(1, true, "build"), def(2, false, "lint"), def(3, true, "tests")};
    Array<Kiv_Build_Flag> no_gate = {def(1, false, "build"), def(2, false, "lint")};
    struct Case {
        const char *what;
        const Array<Kiv_Build_Flag> *defs;
        Array<Kiv_Build_Flag_Entry> entries;
        S current;
        S derived;
    } cases[] = {
        {"first gate ok only", &two_gates, {set(1, F::OK)}, S::UNKNOWN, S::UNKNOWN},
        {"both gates ok", &two_gates, {set(3, F::OK), set(1, F::OK)}, S::UNKNOWN, S::STABLE},
        {"both ok, non-gate failing",
         &two_gates,
         {set(1, F::OK), set(2, F::FAIL), set(3, F::OK)},
         S::UNKNOWN,
         S::STABLE},
        {"a gate running", &two_gates, {set(1, F::OK), set(3, F::RUNNING)}, S::UNKNOWN, S::UNKNOWN},
        {"a gate failed", &two_gates, {set(1, F::FAIL), set(3, F::OK)}, S::UNKNOWN, S::UNKNOWN},
        {"no entries", &two_gates, {}, S::UNKNOWN, S::UNKNOWN},
        {"set unstable by hand", &two_gates, {set(1, F::OK), set(3, F::OK)}, S::UNSTABLE, S::UNSTABLE},
        {"already stable, gate fails", &two_gates, {set(1, F::FAIL)}, S::STABLE, S::STABLE},
        {"no gate defined", &no_gate, {set(1, F::OK), set(2, F::OK)}, S::UNKNOWN, S::UNKNOWN},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_derive_stable_state(*c.defs, c.entries, c.current), c.derived) << c.what;
}

// The result tells whether the revision changed. With true as last argument only a change of state
// counts: the text of an existing entry is kept and the new one dropped.
TEST(Build_Flags, SettingEntries) {
    Kiv_Changelist_Revision r;
    Kiv_Build_Flag_Entry e = set(2, F::OK, "log 1");
    // The text is moved out of the entry passed in, so e has to be filled again before each call.
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, false));
    EXPECT_EQ(e.data, "");  // taken over
    ASSERT_EQ(r.build_flags.size(), 1u);
    EXPECT_EQ(r.build_flags[0].data, "log 1");

    e = set(2, F::OK, "log 1");
    EXPECT_FALSE(kiv_cl_revision_set_build_flag(&r, &e, false));  // no change
    e = set(2, F::OK, "log 2");
    EXPECT_FALSE(kiv_cl_revision_set_build_flag(&r, &e, true));  // data only, ignored
    e = set(2, F::FAIL, "log 3");
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, true));
    EXPECT_EQ(r.build_flags[0].state, F::FAIL);
    EXPECT_EQ(r.build_flags[0].data, "log 1");  // the old text stays
    e = set(2, F::FAIL, "log 4");
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, false));
    EXPECT_EQ(r.build_flags[0].data, "log 4");

    e = set(5, F::RUNNING);
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, false));
    e = set(7, F::OK);
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, false));
    // NONE is never stored; it removes the entry. From ids 2, 5, 7 this leaves 2, 7, and removing
    // 5 once more reports no change.
    e = set(5, F::NONE, "ignored");
    EXPECT_TRUE(kiv_cl_revision_set_build_flag(&r, &e, true));  // removal, order kept
    ASSERT_EQ(r.build_flags.size(), 2u);
    EXPECT_EQ(r.build_flags[0].id, 2);
    EXPECT_EQ(r.build_flags[1].id, 7);
    e = set(5, F::NONE);
    EXPECT_FALSE(kiv_cl_revision_set_build_flag(&r, &e, false));
    EXPECT_TRUE(kiv_ensure_no_duplicate_build_flag_ids(r.build_flags));
    // Only the ids are compared, so differing states don't make these two entries distinct.
    EXPECT_FALSE(kiv_ensure_no_duplicate_build_flag_ids(std::vector{set(1, F::OK), set(1, F::FAIL)}));
}

// Branch with committed changelists 3, 5 and 8, each the previous one's
// successor; changelists 4, 6 and 7 belong elsewhere.
struct Chain {
    // Changelist n sits at index n - 1, because the links between entries are ids that get looked
    // up by position.
    Array<Kiv_Changelist_Entry> entries = Array<Kiv_Changelist_Entry>(8);
    u32 head = 0;
    Chain() {
        for (u32 i = 0; i < 8; i++) entries[i].cl_id = i + 1;
        entries[2].commit_id = 1;
        entries[4].commit_id = 2;
        entries[7].commit_id = 3;
        // The links point backwards, 8 to 5 to 3. Changelist 3 keeps the default link, which ends
        // the walk.
        entries[4].prev_committed_cl_id = 3;
        entries[7].prev_committed_cl_id = 5;
    }
    // Sets a state by hand and applies the head rule.
    bool change(u32 id, S state) {
        // The old state has to be read before it is overwritten, since the rule compares the two.
        S old = entries[id - 1].stable_state;
        entries[id - 1].stable_state = state;
        return kiv_stable_head_move(entries, entries[id - 1], old, &head);
    }
};

// A committed changelist above the head that becomes stable takes over as head. If the head itself
// stops being stable, the head falls back along the chain to the newest stable one, or to 0.
// Changes elsewhere don't move it.
TEST(Build_Flags, StableHeadRule) {
    Chain c;
    EXPECT_TRUE(c.change(3, S::STABLE));
    EXPECT_EQ(c.head, 3u);
    EXPECT_TRUE(c.change(8, S::STABLE));
    EXPECT_EQ(c.head, 8u);
    struct Step {
        u32 id;
        S state;
        bool moved;
        u32 head;
    } steps[] = {
        {8, S::UNSTABLE, true, 3},                              // back along the chain to the newest stable one
        {5, S::STABLE, true, 5},   {3, S::UNSTABLE, false, 5},  // not the head
        {5, S::UNKNOWN, true, 0},                               // nothing stable left below it
        {3, S::STABLE, true, 3},   {8, S::STABLE, true, 8},    {5, S::STABLE, false, 8},  // below the head
        {8, S::STABLE, false, 8},                                                         // no change
        {8, S::UNKNOWN, true, 5},
    };
    // The steps share one chain, so their order matters. They start with 3 and 8 stable and 8 as
    // head. In the last step 8 loses its state while 5 is stable, so the head falls back to 5, not
    // to 3.
    for (const Step &s : steps) {
        EXPECT_EQ(c.change(s.id, s.state), s.moved) << s.id;
        EXPECT_EQ(c.head, s.head) << s.id;
    }
}

TEST(Build_Flags, StableHeadNeverMovesToAShelvedChangelist) {
    Chain c;
    c.head = 3;
    // Changelist 6 is above the head and becomes stable, which would move the head if it had been
    // committed.
    EXPECT_FALSE(c.change(6, S::STABLE));  // 6 is not committed
    EXPECT_EQ(c.head, 3u);
}

TEST(Build_Flags, StableHeadWalkSurvivesADamagedChain) {
    Chain c;
    c.entries[2].prev_committed_cl_id = 8;  // 3 -> 8 -> 5 -> 3 ...
    c.entries[7].stable_state = S::STABLE;
    c.head = 8;
    // The walk from 8 passes 5 and 3 and arrives at 8 again without meeting a stable one. It has
    // to stop there and give 0 instead of going round forever.
    EXPECT_TRUE(c.change(8, S::UNSTABLE));
    EXPECT_EQ(c.head, 0u);
    // The index has 8 entries, so this link must end the walk instead of being used as a position.
    c.entries[4].prev_committed_cl_id = 200;  // beyond the index
    c.head = 5;
    c.entries[4].stable_state = S::STABLE;
    EXPECT_TRUE(c.change(5, S::UNKNOWN));
    EXPECT_EQ(c.head, 0u);
}

TEST(Build_Flags, WordsAndLookups) {
    struct Case {
        const char *text;
        bool found;
        F state;
    } cases[] = {{"none", true, F::NONE}, {"RUNNING", true, F::RUNNING}, {"Ok", true, F::OK},
                 {"fAiL", true, F::FAIL}, {"ok ", false, F::NONE},       {"", false, F::NONE},
                 {"okay", false, F::NONE}};
    for (const Case &c : cases) {
        // Starting with FAIL shows that an unknown word also writes the state: it is set to NONE,
        // not left as it was.
        F state = F::FAIL;
        EXPECT_EQ(kiv_build_flag_state_from_name(c.text, &state), c.found) << c.text;
        EXPECT_EQ(state, c.state) << c.text;
    }
    EXPECT_EQ(kiv_stable_state_word(S::UNSTABLE), "unstable");

    Kiv_Project project;
    // The second flag has no name, so its icon stands in for it, in the lookup as well as in the
    // tooltip.
    project.data.build_flags = {def(1, false, "Windows Build", "windows"), def(2, false, "", "linux")};
    EXPECT_EQ(kiv_project_get_build_flag(project, "WINDOWS build"), &project.data.build_flags[0]);
    EXPECT_EQ(kiv_project_get_build_flag(project, "Linux"), &project.data.build_flags[1]);
    EXPECT_EQ(kiv_project_get_build_flag(project, "windows"), nullptr);  // the name counts, not the icon

    // Without data the tooltip stays on one line; otherwise the data follows on a line of its own.
    EXPECT_EQ(kiv_build_flag_tooltip_tprint(project.data.build_flags[0], F::FAIL, ""), "Windows Build (fail)");
    EXPECT_EQ(kiv_build_flag_tooltip_tprint(project.data.build_flags[1], F::OK, "took 3 min"),
              "linux (ok)\ntook 3 min");
}

TEST(Build_Flags, DuplicateIdsByIconAndName) {
    Array<Kiv_Build_Flag> flags = {def(1, false, "Build", "hammer"), def(2, false, "build", "gun"),
                                   def(3, false, "", "gun"), def(4, false, "", ""), def(5, false, "", "")};
    bool found = false;
    // Each id is the number of a bit in the result. Flags 2 and 3 share "gun", 4 and 5 share the
    // empty icon, which gives 4 + 8 + 16 + 32 = 60.
    EXPECT_EQ(kiv_get_build_flag_ids_with_duplicate_icon_talloc(flags, &found),
              (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
    EXPECT_TRUE(found);
    // Names are compared without regard to case, giving 2 + 4 = 6. The empty names of 3, 4 and 5
    // don't count as duplicates here, unlike empty icons above.
    EXPECT_EQ(kiv_get_build_flag_ids_with_duplicate_name_talloc(flags, &found), (1u << 1) | (1u << 2));
    Array<Kiv_Build_Flag> distinct = {def(1, false, "a", "x"), def(2, false, "b", "y")};
    // found is still true from the calls before, so this also shows that it is reset.
    EXPECT_EQ(kiv_get_build_flag_ids_with_duplicate_icon_talloc(distinct, &found), 0u);
    EXPECT_FALSE(found);
}

TEST(Build_Flags, DuplicateAnalysis) {
    Array<Kiv_Content_Flag> content(2);
    content[0].icon = "Code";
    content[1].name = "Maps";
    content[1].icon = "mountains";

    struct Case {
        const char *what;
        Array<Kiv_Build_Flag> flags;
        // The bits are 1 for a name and 2 for an icon shared among build flags, 4 for neither name
        // nor icon, 8 for the name and 16 for the icon of a content flag. The summary combines the
        // bits of all ids: two flags without name and icon give 4 | 1 = 5.
        u8 summary;
        std::vector<std::pair<u8, u8>> per_id;
        // Clashing texts are expected in lower case and once each, however many flags share them.
        std::vector<std::string> names, icons;
    } cases[] = {
        {"names differing in case",
         {def(1, false, "Build", "hammer"), def(2, false, "BUILD", "gun")},
         1,
         {{1, 1}, {2, 1}},
         {"build"},
         {}},
        {"same icon",
         {def(1, false, "a", "gun"), def(2, false, "b", "gun"), def(3, false, "c", "gun")},
         2,
         {{1, 2}, {2, 2}, {3, 2}},
         {},
         {"gun"}},
        {"no name nor icon, twice", {def(1, false), def(2, false)}, 4 | 1, {{1, 5}, {2, 5}}, {""}, {}},
        {"icon of a content flag", {def(1, false, "Compile", "code")}, 16, {{1, 16}}, {}, {"code"}},
        {"name of a content flag", {def(1, false, "MAPS", "map")}, 8, {{1, 8}}, {"maps"}, {}},
        {"clash among build flags hides content clashes",
         {def(1, false, "maps", "code"), def(2, false, "maps", "x")},
         1,
         {{1, 1}, {2, 1}},
         {"maps"},
         {}},
        {"nothing", {def(1, false, "a", "b")}, 0, {}, {}, {}},
    };
    for (const Case &c : cases) {
        Kiv_Build_Flag_Duplicates d = kiv_get_duplicated_build_flags_talloc(c.flags, content);
        EXPECT_EQ(d.summary, c.summary) << c.what;
        // The array is indexed by flag id, so ids up to 16 fit. Ids a case doesn't list must come
        // out as 0.
        std::array<u8, 17> expected = {};
        for (auto [id, bits] : c.per_id) expected[id] = bits;
        EXPECT_EQ(d.per_id, expected) << c.what;
        EXPECT_EQ(d.names, c.names) << c.what;
        EXPECT_EQ(d.icons, c.icons) << c.what;
    }
}

}  // namespace
