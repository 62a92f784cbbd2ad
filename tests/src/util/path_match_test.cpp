#include <gtest/gtest.h>

#include "util/Kiv_Path_Match.h"

namespace {

struct Part {
    Kiv_Path_Match_Type type;
    const char *str;
};

Kiv_Path_Match_Entry parse(std::string_view line) {
    Kiv_Path_Match_Entry e;
    EXPECT_TRUE(string_match_entry_from_line_alloc(line, &e)) << line;
    return e;
}

using T = Kiv_Path_Match_Type;

TEST(Path_Match, LinesSplitIntoParts) {
    struct Case {
        const char *line;
        bool exception;
        const char *stored;
        std::vector<Part> parts;
    } cases[] = {
        {"build/", false, "build/", {{T::EQUAL, "build/"}}},
        {"saved/*", false, "saved/*", {{T::START, "saved/"}}},
        {"*.sln", false, "*.sln", {{T::END, ".sln"}}},
        {"*/win*/cache/*", false, "*/win*/cache/*", {{T::CONTAIN, "/win"}, {T::CONTAIN, "/cache/"}}},
        {"images/*.png", false, "images/*.png", {{T::START, "images/"}, {T::END, ".png"}}},
        {"*.git/", false, "*.git/", {{T::CONTAIN, ".git/"}}},
        {"Engine/Binaries/*/*.exp",
         false,
         "engine/binaries/*/*.exp",
         {{T::START, "engine/binaries/"}, {T::CONTAIN, "/"}, {T::END, ".exp"}}},
        {"  !Saved/Keep.txt\t# why\r\n", true, "!saved/keep.txt", {{T::EQUAL, "saved/keep.txt"}}},
        {"a**b", false, "a**b", {{T::START, "a"}, {T::END, "b"}}},
        {"***", false, "***", {}},
        {"notes\\#1.txt", false, "notes#1.txt", {{T::EQUAL, "notes#1.txt"}}},
        {"\xC3\x84rger/*", false, "\xC3\xA4rger/*", {{T::START, "\xC3\xA4rger/"}}},
    };
    for (const Case &c : cases) {
        Kiv_Path_Match_Entry e = parse(c.line);
        EXPECT_EQ(e.is_exception, c.exception) << c.line;
        EXPECT_EQ(e.line, c.stored) << c.line;
        ASSERT_EQ(e.matches.size(), c.parts.size()) << c.line;
        for (size_t i = 0; i < c.parts.size(); i++) {
            EXPECT_EQ(e.matches[i].type, c.parts[i].type) << c.line << " part " << i;
            EXPECT_EQ(e.matches[i].str, c.parts[i].str) << c.line << " part " << i;
        }
    }
}

TEST(Path_Match, LinesWithoutPatternAreRefused) {
    for (const char *line : {"", "   \t", "# comment", "  # comment", "!", " ! ", "\r\n"}) {
        Kiv_Path_Match_Entry e;
        e.line = "untouched";
        EXPECT_FALSE(string_match_entry_from_line_alloc(line, &e)) << line;
        EXPECT_EQ(e.line, "untouched");
    }
}

TEST(Path_Match, MatchResults) {
    struct Case {
        const char *pattern;
        const char *path;
        u8 result;
    } cases[] = {
        {"***", "anything/at/all", 2},
        {"build/", "build/", 3},
        {"build/", "build/out.o", 3},
        {"build/", "build", 0},
        {"readme.md", "readme.md", 3},
        {"readme.md", "docs/readme.md", 0},
        {"saved/*", "saved/", 1},
        {"saved/*", "saved/x.sav", 2},
        {"saved/*", "other/x.sav", 0},
        {"*.sln", "game.sln", 2},
        {"*.sln", ".sln", 2},
        {"*.sln", "game.slnx", 0},
        {"!*.sln", "folder/", 1},
        {"images/*.png", "images/a.png", 2},
        {"images/*.png", "images/a.jpg", 0},
        {"*/win*/cache/*", "bin/win64/cache/x", 2},
        {"*/win*/cache/*", "bin/linux/cache/x", 0},
        {"!*/win*/cache/*", "bin/", 1},
        {"*.git/", "sub/.git/", 2},
        {"*.git/", "sub/.git/objects/ab", 2},
        {"engine/binaries/*/*.exp", "engine/binaries/win64/a.exp", 2},
        {"engine/binaries/*/*.exp", "engine/binaries/a.exp", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv_relative_path_norm_is_match(parse(c.pattern), c.path), c.result) << c.pattern << " on " << c.path;
}

}  // namespace
