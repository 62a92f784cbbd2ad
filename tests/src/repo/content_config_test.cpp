/*
 * Exercises the .kiv_config reader from single lines up to whole files, then the masks that its
 * content flags give to changelists. The text tests go through parse, which returns the flags
 * together with the captured errors and warnings. One test follows a real file in a test folder
 * and carries the flags and the file info from one load to the next. The last tests build projects
 * and changelists in memory, where asset ids lead to paths, paths to matching patterns, and
 * patterns to bits in the mask.
 */
#include <gtest/gtest.h>

#include "repo/Kiv_Content_Config.h"

#include "test_support.h"

namespace {

struct Parsed {
    bool ok;
    Array<Kiv_Content_Flag> flags;
    Array<std::string> errors;
    Array<std::string> warnings;
};

Parsed parse(std::string_view text) {
    // The capture has to exist before the parser runs: errors and warnings reach the test through
    // the log, while the call itself gives back only success and the flags.
    Log_Capture log;
    Parsed p;
    p.ok = kiv_content_flags_parse(text, &p.flags);
    p.errors = log.at_level(Kiv_Log_Level::ERROR);
    p.warnings = log.at_level(Kiv_Log_Level::WARN);
    return p;
}

TEST(Content_Config, ReadProperty) {
    // A # starts a comment only as long as no = has been seen. "key # = not a value" therefore
    // yields the key alone, while a # after the = stays in the value. An escaped \# does not start
    // a comment and keeps its backslash in the key.
    struct Case {
        const char *line, *key, *value;
    } cases[] = {
        {"name = Code", "name", "Code"},
        {"  icon\t=\tgun  ", "icon", "gun"},
        {"name = code # the code", "name", "code # the code"},  // the value runs to the end
        {"# name = x", "", ""},
        {"patterns", "patterns", ""},
        {"patterns = ignored", "patterns", "ignored"},
        {"= value", "", "value"},
        {"key # = not a value", "key", ""},
        {"a\\#b = c", "a\\#b", "c"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        Kiv_Property p = read_property(c.line);
        EXPECT_EQ(p.key, c.key) << c.line;
        EXPECT_EQ(p.value, c.value) << c.line;
    }
}

TEST(Content_Config, DefaultFileLoadsAsTheCodeFlag) {
    std::string text = kiv_default_config_text();
    EXPECT_TRUE(text.starts_with("# .kiv_config holds configuration that is shared between the clients.\n#\n"));
    EXPECT_NE(text.find("\n# [content]                    # definition of a content flag starting\n"),
              std::string::npos);
    EXPECT_NE(text.find("or another [content] appears\n"), std::string::npos);
    EXPECT_NE(text.find("# Content flags allow you to define rules, following the same method as \n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "\n\n[content]\nicon = code\nname = code\nalways_visible = false\npatterns\n*.c\n*.cpp\n*.h\n*.cs\n"
        "*.odin\n*.zig\n*.java\n*.js\n*.ts\n*.rs\n*.php\n*.go\n*.py\n*.asm\n*.cc\n*.cxx\n*.hpp\n"
        "*.swift\n*.m\n*.kt\n*.kts\n\n"));
    // The four counts are the explanatory lines with the blank one after them, the five lines from
    // [content] to patterns, the 21 patterns and the blank line that ends the section: 61 in all.
    // Adding a pattern to the default text changes the third count and the pattern checks below.
    EXPECT_EQ(split_lines(text).size(), 34u + 5u + 21u + 1u);

    Parsed p = parse(text);
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.errors.empty() && p.warnings.empty());
    ASSERT_EQ(p.flags.size(), 1u);
    EXPECT_EQ(p.flags[0].id, 1);
    EXPECT_EQ(p.flags[0].name, "code");
    EXPECT_EQ(p.flags[0].icon, "code");
    EXPECT_FALSE(p.flags[0].always_visible);
    ASSERT_EQ(p.flags[0].patterns.size(), 21u);
    EXPECT_EQ(p.flags[0].patterns[0].line, "*.c");
    EXPECT_EQ(p.flags[0].patterns[20].line, "*.kts");
}

TEST(Content_Config, SectionsAndTheirValues) {
    // Mixes what a hand-edited file may hold: CRLF and LF endings, headers, keys and booleans in
    // other letter cases, blank and comment lines among the patterns, an unknown key, and a last
    // line without a line break. None of it may produce an error or a warning.
    Parsed p = parse(
        "ALWAYS_VISIBLE = TRUE\n"  // before any header: belongs to the first flag
        "[CONTENT]\r\n"
        "Icon = gun\r\n"
        "name = Weapons # all of them\n"
        "patterns = these words are ignored\n"
        "weapons/*\n"
        "\n"
        "# a comment between patterns\n"
        "!weapons/old/*\n"
        "[content]\n"
        "icon = map\n"
        "always_visible = 0\n"
        "unknown_key = whatever\n"
        "patterns\n"
        "maps/*.umap");
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.errors.empty() && p.warnings.empty()) << p.errors.size() << p.warnings.size();
    ASSERT_EQ(p.flags.size(), 2u);
    EXPECT_EQ(p.flags[0].id, 1);
    EXPECT_EQ(p.flags[0].icon, "gun");
    EXPECT_EQ(p.flags[0].name, "Weapons # all of them");
    EXPECT_TRUE(p.flags[0].always_visible);
    ASSERT_EQ(p.flags[0].patterns.size(), 2u);
    EXPECT_TRUE(p.flags[0].patterns[1].is_exception);
    EXPECT_EQ(p.flags[1].id, 2);
    // The second section sets only an icon. That is enough for a valid flag, and the name stays
    // empty instead of being filled from the icon.
    EXPECT_EQ(p.flags[1].name, "");
    EXPECT_FALSE(p.flags[1].always_visible);
    ASSERT_EQ(p.flags[1].patterns.size(), 1u);
    EXPECT_EQ(p.flags[1].patterns[0].line, "maps/*.umap");
}

TEST(Content_Config, ErrorsStopTheLoadAtTheirLine) {
    struct Case {
        const char *text;
        const char *error;
        size_t flags_kept;
    } cases[] = {
        {"[content]\nicon = a\npatterns\n*.a\n[contents]\nicon = b",
         "Error loading content flags on line 5: found expected [content] but found [contents]", 0},
        {"[content]\nicon = a\npatterns\n*.a\n[content]\nicon = b\npatterns\n!\n",
         "Error loading content flags on line 8: invalid pattern match string", 1},
        {"[content]\nname = one\nname = two",
         "Error loading content flags on line 3: found name with value 'two' but there was "
         "already a flag name set with value 'one'",
         0},
        {"[content]\nicon = one\nicon = two",
         "Error loading content flags on line 3: found icon with value 'two' but there was "
         "already a flag icon set with value 'one'",
         0},
        {"[content]\nalways_visible = 1\nalways_visible = false",
         "Error loading content flags on line 3: found always_visible but it had already been set to true", 0},
        {"[content]\nalways_visible =",
         "Error loading content flags on line 2: found always_visible but it has no value set", 0},
        {"[content]\nalways_visible = Yes",
         "Error loading content flags on line 2: found always_visible with value 'Yes' (valid values are true, 1, "
         "false and 0)",
         0},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        // Exactly one error, since parsing stops at the first bad line instead of collecting more.
        ASSERT_EQ(p.errors.size(), 1u) << c.text;
        EXPECT_EQ(p.errors[0], c.error);
        EXPECT_EQ(p.flags.size(), c.flags_kept) << c.text;
    }
}

TEST(Content_Config, InvalidFlagsAreSkippedWithWarnings) {
    // Line 1 a flag with no name or icon, line 4 one without patterns, then a
    // good one: the next section starts clean after each.
    Parsed p = parse("[content]\npatterns\n*.x\n[content]\nname = lonely\n[content]\nicon = ok\npatterns\n*.ok\n");
    EXPECT_TRUE(p.ok);
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0], "Found a content flag on line 1 without icon nor name which is invalid, ignoring it");
    EXPECT_EQ(p.warnings[1], "Found a content flag on line 4 without patterns which is invalid, ignoring it");
    ASSERT_EQ(p.flags.size(), 1u);
    // Ids count the flags that are kept, not the sections read: the third section gets id 1
    // because the two before it were dropped.
    EXPECT_EQ(p.flags[0].id, 1);
    EXPECT_EQ(p.flags[0].icon, "ok");

    // Without any header the warning names line 0.
    Parsed q = parse("name = alone\n");
    ASSERT_EQ(q.warnings.size(), 1u);
    EXPECT_EQ(q.warnings[0], "Found a content flag on line 0 without patterns which is invalid, ignoring it");

    // Nothing at all: no flag, no line.
    for (const char *text : {"", "\n\n", "# only comments\nalways_visible = true\nsomething = else\n"}) {
        Parsed r = parse(text);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.flags.empty() && r.warnings.empty() && r.errors.empty()) << text;
    }
}

TEST(Content_Config, SixteenFlagsAtMost) {
    std::string text;
    for (int i = 1; i <= 18; i++) text += sprint("[content]\nicon = i%\npatterns\n*.%\n", i, i);
    Parsed p = parse(text);
    EXPECT_TRUE(p.ok);
    ASSERT_EQ(p.flags.size(), 16u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p.flags[i].id, i + 1);
    ASSERT_EQ(p.warnings.size(), 2u);
    EXPECT_EQ(p.warnings[0],
              "Found a content flag on line 65 but we're already reached the maximum number of 16 content flags, "
              "ignoring it");
    EXPECT_EQ(p.warnings[1],
              "Found a content flag on line 69 but we're already reached the maximum number of 16 content flags, "
              "ignoring it");
}

TEST(Content_Config, SavedSectionReadsBack) {
    Parsed p = parse(
        "[content]\nname = Code\nicon = code\nalways_visible = true\npatterns\n*.CPP\n!third_party/*\n"
        "[content]\nname = gun\nicon = gun\npatterns\n*.wpn\n");
    ASSERT_EQ(p.flags.size(), 2u);
    std::string out;
    for (const Kiv_Content_Flag &f : p.flags) kiv_content_flag_save(&out, f);
    // Saving is not a plain copy of the input. The pattern *.CPP comes out in lower case,
    // always_visible is written even when it was never set, and a name equal to the icon is left
    // out. "gun" therefore reads back with an empty name, while "Code" is kept because it differs
    // from "code" in letter case.
    EXPECT_EQ(out,
              "[content]\nname = Code\nicon = code\nalways_visible = true\npatterns\n*.cpp\n!third_party/*\n\n"
              "[content]\nicon = gun\nalways_visible = false\npatterns\n*.wpn\n\n");
    Parsed again = parse(out);
    ASSERT_EQ(again.flags.size(), 2u);
    EXPECT_EQ(again.flags[0].name, "Code");
    EXPECT_TRUE(again.flags[0].always_visible);
    EXPECT_EQ(again.flags[0].patterns, p.flags[0].patterns);
    EXPECT_EQ(again.flags[1].name, "");
    EXPECT_EQ(again.flags[1].icon, "gun");
}

TEST(Content_Config, LoadFollowsTheFile) {
    std::string ws = make_test_folder();
    std::string path = ws + ".kiv_config";
    Array<Kiv_Content_Flag> flags;
    // Remembers the file as it was at the last load. The same flags and info have to go into each
    // call, because an unchanged file leaves the flags as they are and relies on them still being
    // there.
    Kiv_OS_File_Info info;

    // A missing file is a normal state: the load succeeds with no flags.
    EXPECT_TRUE(kiv_workspace_load_config(ws, &flags, &info));
    EXPECT_TRUE(flags.empty());

    ASSERT_TRUE(kiv_workspace_create_default_config(ws));
    EXPECT_FALSE(kiv_workspace_create_default_config(ws));  // never over an existing one
    EXPECT_TRUE(kiv_workspace_load_config(ws, &flags, &info));
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_GT(info.size, 0);

    // Unchanged size and time: not read again.
    flags[0].name = "kept";
    EXPECT_TRUE(kiv_workspace_load_config(ws, &flags, &info));
    EXPECT_EQ(flags[0].name, "kept");

    // A broken file is reported, keeps the flags before the error, and is not
    // read again until it changes.
    ASSERT_TRUE(write_entire_file(path, "[content]\nicon = a\npatterns\n*.a\n[content]\nicon = b\nicon = c\n"));
    {
        Log_Capture log;
        EXPECT_FALSE(kiv_workspace_load_config(ws, &flags, &info));
        EXPECT_TRUE(log.contains("Error loading content flags on line 7: found icon with value 'c'"));
    }
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].icon, "a");
    {
        Log_Capture log;
        // The failed load above has already recorded the file's size and time. This call therefore
        // finds nothing new, returns true and logs nothing, although the text on disk is still
        // broken.
        EXPECT_TRUE(kiv_workspace_load_config(ws, &flags, &info));
        EXPECT_TRUE(log.lines.empty());
    }

    // The file gone: no flags.
    ASSERT_TRUE(delete_file(path));
    EXPECT_TRUE(kiv_workspace_load_config(ws, &flags, &info));
    EXPECT_TRUE(flags.empty());
    // The record is cleared together with the flags, so no size or time of the deleted file is
    // left to compare a later one with.
    EXPECT_EQ(info, Kiv_OS_File_Info{});

    // Something there that cannot be read is an error every time, until it is
    // readable.
    ASSERT_TRUE(make_directory(path));
    // Two rounds show that this failure is not remembered. A broken text is reported once, but
    // here the second call has to fail and log again.
    for (int i = 0; i < 2; i++) {
        Log_Capture log;
        EXPECT_FALSE(kiv_workspace_load_config(ws, &flags, &info));
        EXPECT_TRUE(log.contains("Failed to load .kiv_config, even though the file exists"));
    }
    EXPECT_FALSE(kiv_workspace_create_default_config(ws));
}

TEST(Content_Config, PatternListEvaluation) {
    auto list = [](std::initializer_list<const char *> lines) {
        Array<Kiv_Path_Match_Entry> out;
        for (const char *l : lines) {
            Kiv_Path_Match_Entry e;
            // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does
            // not compile in a lambda that returns the list.
            EXPECT_TRUE(string_match_entry_from_line_alloc(l, &e));
            out.push_back(std::move(e));
        }
        return out;
    };
    struct Case {
        Array<Kiv_Path_Match_Entry> patterns;
        const char *path;
        bool selected;
    } cases[] = {
        {list({"*.png"}), "art/a.png", true},
        {list({"*.png", "!art/*"}), "art/a.png", false},
        {list({"*.png", "!art/*", "*/a.png"}), "art/a.png", true},
        {list({"art/a.png", "!*.png"}), "art/a.png", true},  // a whole-path match is final
        {list({"!*.png"}), "art/a.png", false},              // an exception alone selects nothing
        {list({"art/*"}), "art/", false},                    // a folder on the way is no match
        {list({}), "art/a.png", false},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_relative_path_norm_matches(c.path, c.patterns), c.selected) << c.path;
}

// A project whose asset path table holds these paths under ids 1, 2, ...
Kiv_Project project_with_paths(std::initializer_list<const char *> paths) {
    Kiv_Project project;
    for (const char *p : paths) project.asset_path_db.cached_ids_to_relative_paths.emplace_back(p);
    // Ids start at 1 while the table starts at 0, so id n is found at position n - 1. The last id
    // therefore equals the number of paths, and anything above it is unknown.
    project.asset_path_db.last_asset_id = (u32)paths.size();
    return project;
}

// Builds the changelist in memory only, without a project. The changes are all deletions, so the
// tests that use it also show that a deleted asset still counts for the mask.
Kiv_Changelist committed_cl(u32 id, std::initializer_list<u32> asset_ids) {
    Kiv_Changelist cl;
    cl.id = id;
    cl.state = Kiv_Changelist_State::COMMITTED;
    for (u32 a : asset_ids) cl.committed_revision.changes.push_back(Kiv_Asset_Change{a, Kiv_Asset_Change_Type::DEL});
    return cl;
}

TEST(Content_Config, MasksOfChangelists) {
    // Flag id n owns bit n - 1: code is 0b001, art 0b010 and src 0b100. Asset 2, src/main.cpp,
    // matches *.cpp and lies below src/, which gives 0b101. Adding asset 4, art/hero.png, sets the
    // middle bit and gives 0b111, while readme.md adds nothing.
    Parsed p = parse(
        "[content]\nicon = code\npatterns\n*.cpp\n*.h\n"
        "[content]\nicon = art\npatterns\nart/*\n!art/tmp/*\n"
        "[content]\nicon = src\npatterns\nsrc/\n");
    ASSERT_EQ(p.flags.size(), 3u);
    Kiv_Project project =
        project_with_paths({"src/", "src/main.cpp", "art/", "art/hero.png", "art/tmp/x.png", "readme.md", ""});

    struct Case {
        std::initializer_list<u32> assets;
        u16 mask;
    } cases[] = {
        {{2}, 0b101},  // src/main.cpp: code and, through its folder, src
        {{1}, 0},      // the folder alone: only files carry flags
        {{3, 5}, 0},   // art/ and an exception below it
        {{4}, 0b010},  // deleting a matching file counts too
        {{6, 4, 2}, 0b111},
        {{0, 8, 99, 7}, 0},  // unknown ids and an empty path are skipped
        {{}, 0},
    };
    for (const Case &c : cases) {
        Kiv_Changelist cl = committed_cl(10, c.assets);
        kiv_cl_rebuild_content_flags(p.flags, project, &cl);
        // The failure message names the first asset only, and the size check keeps it from reading
        // the start of an empty list.
        EXPECT_EQ(cl.content_flag_mask, c.mask) << "first asset " << (c.assets.size() ? *c.assets.begin() : 0);

        // Rebuilding every loaded changelist gives the very same mask.
        Kiv_Project all =
            project_with_paths({"src/", "src/main.cpp", "art/", "art/hero.png", "art/tmp/x.png", "readme.md", ""});
        Kiv_Changelist &loaded = all.cl_db.cls_loaded[10];
        loaded = committed_cl(10, c.assets);
        // Set after the assignment, which would overwrite it. Starting with all bits on proves
        // that a rebuild replaces the mask instead of adding bits to it.
        loaded.content_flag_mask = 0xFFFF;
        kiv_project_rebuild_content_flags(p.flags, &all);
        EXPECT_EQ(loaded.content_flag_mask, c.mask);
    }
}

TEST(Content_Config, OnlyCommittedChangelistsGetAMask) {
    Parsed p = parse("[content]\nicon = art\npatterns\n*.png\n");
    Kiv_Project project = project_with_paths({"a.png"});
    Kiv_Changelist shelved = committed_cl(3, {1});
    shelved.state = Kiv_Changelist_State::SHELVED;
    // A marker that the single flag, which owns bit 0, could not produce. If it is still there
    // afterwards, the mask was not touched.
    shelved.content_flag_mask = 0x8000;
    kiv_cl_rebuild_content_flags(p.flags, project, &shelved);
    EXPECT_EQ(shelved.content_flag_mask, 0x8000);

    project.cl_db.cls_loaded[3] = shelved;
    project.cl_db.cls_loaded[4] = committed_cl(4, {1});
    // Changelist 4 is waiting for a rebuild of its own. Rebuilding the whole project covers it, so
    // the queue has to be empty afterwards.
    push(&project.cl_db.cl_ids_need_rebuild_content_flags, 4u);
    kiv_project_rebuild_content_flags(p.flags, &project);
    EXPECT_EQ(project.cl_db.cls_loaded[3].content_flag_mask, 0x8000);
    EXPECT_EQ(project.cl_db.cls_loaded[4].content_flag_mask, 1);
    EXPECT_EQ(queue_count(&project.cl_db.cl_ids_need_rebuild_content_flags), 0);

    // No flags any more: every committed mask becomes empty.
    kiv_project_rebuild_content_flags({}, &project);
    EXPECT_EQ(project.cl_db.cls_loaded[4].content_flag_mask, 0);
}

}  // namespace
