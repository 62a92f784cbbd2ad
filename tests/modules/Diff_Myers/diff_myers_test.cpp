/*
 * Checks a line diff from splitting the texts to undoing a chunk. A text is split into views of
 * its own buffer, two such lists give an edit script that runs from the end of the texts to the
 * start, and the script is grouped into chunks that run forward and can be printed or reverted.
 * Fixed tables pin the printed form, while random texts are held against a plain
 * longest-common-subsequence count and a full walk of the script. The last tests bound the
 * temporary storage the search uses.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#include "Base/Base.h"
#include "Diff_Myers/Diff_Myers.h"

using Type = Diff_Myers_Edit_Type;

// Keeps the compared texts alive as long as the lines that view them.
struct Diff_Case_Texts {
    // The lines and edits point into these two strings, so the object must stay where it was
    // built: views in a copy would still point at the first object's buffers.
    std::string old_text;
    std::string new_text;
    Diff_Myers_Lines old_lines;
    Diff_Myers_Lines new_lines;
    Array<Diff_Myers_Edit> script;

    Diff_Case_Texts(std::string a, std::string b, bool convert_crlf = false)
        : old_text(std::move(a)), new_text(std::move(b)) {
        old_lines = diff_myers_split(old_text.data(), (s64)old_text.size(), convert_crlf);
        new_lines = diff_myers_split(new_text.data(), (s64)new_text.size(), convert_crlf);
        script = diff_myers(old_lines, new_lines);
    }
};

static std::string print_chunks(const Array<Diff_Myers_Chunk> &chunks) {
    std::string out;
    diff_myers_print_to_builder(&out, chunks);
    return out;
}

static Array<Diff_Myers_Edit> forward(const Array<Diff_Myers_Edit> &script) { return {script.rbegin(), script.rend()}; }

// Printed after a line that has no newline of its own. A text that ends in a newline has an empty
// last line, so the marker can follow a bare "> " as well.
static const char *NO_NEWLINE = "\\ No newline at end of file\n";

TEST(Diff_Myers, SplitKeepsEndingsAndAnEmptyLastLine) {
    struct Case {
        std::string text;
        bool convert_crlf;
        Array<std::string> lines;
        // The whole buffer after the split. Converting "a\r\n" gives the two-character line "a\n"
        // and leaves the old "\n" behind it as a gap that no line covers, while a "\r" with no
        // newline after it stays.
        std::string text_after;
    } cases[] = {
        {"", false, {}, ""},
        {"\n", false, {"\n", ""}, "\n"},
        {"a", false, {"a"}, "a"},
        {"a\nb", false, {"a\n", "b"}, "a\nb"},
        {"a\r\nb\r\n", false, {"a\r\n", "b\r\n", ""}, "a\r\nb\r\n"},
        // The "\r" is overwritten in place, so the line is a prefix of the original.
        {"a\r\nb\r\n", true, {"a\n", "b\n", ""}, "a\n\nb\n\n"},
        {"\r\n\r", true, {"\n", "\r"}, "\n\n\r"},
    };
    for (Case &c : cases) {
        Diff_Myers_Lines lines = diff_myers_split(c.text.data(), (s64)c.text.size(), c.convert_crlf);
        Array<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines) << "text '" << c.text << "'";
        EXPECT_EQ(c.text, c.text_after);
        // A line must be a view into the text and not a copy. The empty last line starts right at
        // the end of the buffer, which is why the end itself is allowed.
        for (std::string_view line : lines) {
            EXPECT_GE(line.data(), c.text.data());
            EXPECT_LE(line.data() + line.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(Diff_Myers, PrintedFormTable) {
    reset_temporary_storage();
    struct Case {
        const char *old_text;
        const char *new_text;
        bool convert_crlf;
        // Kept lines to show around a change; a negative number works like 0, as the -4 row prints
        // the same as the row before it.
        s64 context;
        std::string expected;
    } cases[] = {
        {"a\nb\n", "a\nb\n", false, 0, ""},
        {"", "", false, 0, ""},
        {"a\nb\nc\n", "a\nc\n", false, 0, "2d1\n< b\n"},
        {"a\n", "a\nb\n", false, 0, "1a2\n> b\n"},
        {"x\n", "y\n", false, 0, "1c1\n< x\n---\n> y\n"},
        {"a\nb", "a\nb\n", false, 0, std::string("2c2,3\n< b\n") + NO_NEWLINE + "---\n> b\n> \n" + NO_NEWLINE},
        {"", "x\n", false, 0, std::string("0a1,2\n> x\n> \n") + NO_NEWLINE},
        {"x\n", "", false, 0, std::string("1,2d0\n< x\n< \n") + NO_NEWLINE},
        {"a\r\nb\r\n", "a\nb\n", true, 0, ""},
        {"a\r\nb\r\n", "a\nb\n", false, 0, "1,2c1,2\n< a\n< b\n---\n> a\n> b\n"},
        {"\r\nk\n", "x\nk\n", false, 0, "1c1\n< \n---\n> x\n"},
        {"a\nb\n", "b\n", false, 0, "1d0\n< a\n"},
        {"c\n", "a\nb\nc\n", false, 0, "0a1,2\n> a\n> b\n"},
        {"a\nb\nc\nd\n", "a\nd\n", false, 0, "2,3d1\n< b\n< c\n"},
        {"a\nb\nc\nd\n", "a\nX\nd\n", false, 0, "2,3c2\n< b\n< c\n---\n> X\n"},
        {"a\nb\nd\n", "a\nX\nY\nZ\nd\n", false, 0, "2c2,4\n< b\n---\n> X\n> Y\n> Z\n"},
        {"a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\nf\n", false, 0, "2c2\n< b\n---\n> B\n5a6\n> f\n"},
        {"a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\nf\n", false, -4, "2c2\n< b\n---\n> B\n5a6\n> f\n"},
        // A lone deletion or addition next to an equal kept line joins the
        // change beside it, up or down, into one chunk.
        {"a\n}\n}\nb\n", "a\nX\n}\nb\n", false, 0, "2c2\n< }\n---\n> X\n"},
        {"a\n\n\nb\n", "a\n\nX\nb\n", false, 0, "3c3\n< \n---\n> X\n"},
        {"a\nb\nb\nc\n", "X\na\nb\nc\n", false, 0, "0a1\n> X\n2d2\n< b\n"},
        // A chunk that starts with context has no header; kept lines print as old ones.
        {"a\nb\nc\n", "a\nX\nc\n", false, 1, "< a\n---\n< b\n---\n> X\n---\n< c\n"},
    };
    for (Case &c : cases) {
        Diff_Case_Texts t(c.old_text, c.new_text, c.convert_crlf);
        Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(t.script, c.context);
        EXPECT_EQ(print_chunks(chunks.chunks), c.expected) << "'" << c.old_text << "' -> '" << c.new_text << "'";
    }
}

TEST(Diff_Myers, IdenticalTextsKeepEveryLineAndGiveNoChunks) {
    Diff_Case_Texts same("a\nb\nc", "a\nb\nc");
    ASSERT_EQ(same.script.size(), 3u);
    for (const Diff_Myers_Edit &e : same.script) EXPECT_EQ(e.type, Type::KEEP);
    Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(same.script, 3);
    EXPECT_TRUE(chunks.chunks.empty());
    EXPECT_EQ(chunks.add_count, 0);
    EXPECT_EQ(chunks.delete_count, 0);

    Diff_Case_Texts empty("", "");
    EXPECT_TRUE(empty.script.empty());
    EXPECT_TRUE(diff_myers_build_edit_chunks(empty.script, 3).chunks.empty());
}

// Lines "l1".."lN" without a final newline, with the given 1-based lines changed.
static std::string numbered_text(s64 count, std::initializer_list<s64> changed) {
    std::string text;
    for (s64 i = 1; i <= count; i++) {
        bool is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
        text += (is_changed ? "changed" : "l") + std::to_string(i);
        if (i < count) text += "\n";
    }
    return text;
}

struct Chunk_Shape {
    s64 leading_keeps;
    s64 trailing_keeps;
    s64 first_old_index;
    s64 last_old_index;
};

static Chunk_Shape shape(const Diff_Myers_Chunk &chunk) {
    Chunk_Shape s{0, 0, chunk.front().old_index, chunk.back().old_index};
    while (s.leading_keeps < (s64)chunk.size() && chunk[(size_t)s.leading_keeps].type == Type::KEEP) s.leading_keeps++;
    while (s.trailing_keeps < (s64)chunk.size() &&
           chunk[chunk.size() - 1 - (size_t)s.trailing_keeps].type == Type::KEEP)
        s.trailing_keeps++;
    return s;
}

TEST(Diff_Myers, ChunksShareContextBelowTwiceTheContextAndSplitAtIt) {
    // Five equal lines between the changes: one chunk.
    Diff_Case_Texts near(numbered_text(40, {}), numbered_text(40, {10, 16}));
    Diff_Myers_Chunks one = diff_myers_build_edit_chunks(near.script, 3);
    ASSERT_EQ(one.chunks.size(), 1u);
    Chunk_Shape s = shape(one.chunks[0]);
    EXPECT_EQ(s.leading_keeps, 3);
    EXPECT_EQ(s.first_old_index, 6);  // lines 7..9 lead
    EXPECT_EQ(s.trailing_keeps, 3);
    EXPECT_EQ(s.last_old_index, 18);  // lines 17..19 trail, twenty more follow
    EXPECT_EQ(one.chunks[0].size(), 3u + 2 + 5 + 2 + 3);
    EXPECT_EQ(one.add_count, 2);
    EXPECT_EQ(one.delete_count, 2);

    // Six equal lines: two chunks that meet without overlapping.
    Diff_Case_Texts apart(numbered_text(40, {}), numbered_text(40, {10, 17}));
    Diff_Myers_Chunks two = diff_myers_build_edit_chunks(apart.script, 3);
    ASSERT_EQ(two.chunks.size(), 2u);
    Chunk_Shape a = shape(two.chunks[0]);
    Chunk_Shape b = shape(two.chunks[1]);
    EXPECT_EQ(a.trailing_keeps, 3);
    EXPECT_EQ(b.leading_keeps, 3);
    EXPECT_EQ(a.last_old_index, 12);
    EXPECT_EQ(b.first_old_index, 13);
    EXPECT_EQ(two.chunks[0].size() + two.chunks[1].size(), 3u + 2 + 6 + 2 + 3);
}

TEST(Diff_Myers, ChunksAtTheEdgesOfTheText) {
    // A change on the first line has no leading context to take.
    Diff_Case_Texts first(numbered_text(10, {}), numbered_text(10, {1}));
    Diff_Myers_Chunks at_start = diff_myers_build_edit_chunks(first.script, 3);
    ASSERT_EQ(at_start.chunks.size(), 1u);
    EXPECT_EQ(shape(at_start.chunks[0]).leading_keeps, 0);
    EXPECT_EQ(at_start.chunks[0].front().type, Type::DELETE);

    // Fewer than twice the context after the last change: all of it stays.
    Diff_Case_Texts last(numbered_text(15, {}), numbered_text(15, {10}));
    Diff_Myers_Chunks at_end = diff_myers_build_edit_chunks(last.script, 3);
    ASSERT_EQ(at_end.chunks.size(), 1u);
    EXPECT_EQ(shape(at_end.chunks[0]).trailing_keeps, 5);
    EXPECT_EQ(at_end.chunks[0].back().old_index, 14);

    // Without context a chunk is only the changes, however close they are.
    Diff_Case_Texts close(numbered_text(6, {}), numbered_text(6, {2, 4, 5}));
    Diff_Myers_Chunks bare = diff_myers_build_edit_chunks(close.script, 0);
    ASSERT_EQ(bare.chunks.size(), 2u);
    for (const Diff_Myers_Chunk &chunk : bare.chunks) {
        for (const Diff_Myers_Edit &e : chunk) EXPECT_NE(e.type, Type::KEEP);
    }
    EXPECT_EQ(bare.chunks[0].size(), 2u);
    EXPECT_EQ(bare.chunks[1].size(), 4u);
    EXPECT_EQ(print_chunks(bare.chunks),
              "2c2\n< l2\n---\n> changed2\n4,5c4,5\n< l4\n< l5\n---\n> changed4\n> changed5\n");
}

TEST(Diff_Myers, RevertingTheOnlyChunkGivesBackTheOldText) {
    reset_temporary_storage();
    struct Case {
        const char *old_text;
        const char *new_text;
    } cases[] = {
        {"a\nb\nc\n", "a\nc\n"}, {"a\nb\nc\n", "b\nc\n"}, {"a\nb\nc\n", "a\nb\n"},       {"a\nb", "a\nb\n"},
        {"", "x\ny\n"},          {"x\ny\n", ""},          {"a\nb\nc\n", "a\nX\nY\nc\n"}, {"a\nc\n", "X\na\nb\nc\n"},
    };
    for (Case &c : cases) {
        for (s64 context : {0, 1, 3}) {
            Diff_Case_Texts t(c.old_text, c.new_text);
            Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(t.script, context);
            // The last pair adds X and b on either side of a. At context 0 that makes two chunks,
            // while at 1 and 3 the single line between is below twice the context and one chunk
            // holds both.
            if (chunks.chunks.size() != 1) continue;  // two separate changes: covered below
            EXPECT_EQ(diff_myers_revert_chunk_talloc(t.new_lines, chunks.chunks[0]), std::string_view(c.old_text))
                << "'" << c.old_text << "' -> '" << c.new_text << "' context " << context;
        }
    }
    Diff_Myers_Lines none;
    EXPECT_EQ(diff_myers_revert_chunk_talloc(none, Diff_Myers_Chunk{}), "");
}

// Old line count minus longest common subsequence plus new minus it: the
// fewest lines any edit script must add or delete.
static s64 fewest_changes(const Diff_Myers_Lines &a, const Diff_Myers_Lines &b) {
    // A cell holds the longest common subsequence of a from line i on and b from line j on, so
    // filling runs from the ends, and the extra row and column of zeros stand for a used-up text.
    // For "a\nb\nc\n" against "a\nc\n" the result is 4 + 3 - 2 * 3 = 1. The table grows with the
    // product of the line counts, so it suits short texts.
    Array<Array<s64>> lcs(a.size() + 1, Array<s64>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;) {
        for (size_t j = b.size(); j-- > 0;) {
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    return (s64)(a.size() + b.size()) - 2 * lcs[0][0];
}

static std::string random_text() {
    static const char *words[] = {"a\n", "b\n", "c\n", "a", "b", "\r\n"};
    std::string text;
    // Zero to six pieces, where zero gives the empty text. "a" and "b" without a newline run into
    // the next piece, so "a" then "b\n" is the one line "ab\n".
    s64 lines = (s64)(random_get() % 7);
    for (s64 i = 0; i < lines; i++) text += words[random_get() % 6];
    return text;
}

// The new text with every change outside the one chunk applied, found by
// walking the whole script rather than from the chunk's position.
static std::string apply_all_but(const Array<Diff_Myers_Edit> &edits, const Diff_Myers_Chunk &skipped) {
    // An edit is known by its type and both indexes, since repeated lines make the text alone
    // ambiguous.
    auto in_skipped = [&](const Diff_Myers_Edit &e) {
        for (const Diff_Myers_Edit &s : skipped) {
            if (s.type == e.type && s.old_index == e.old_index && s.new_index == e.new_index) return true;
        }
        return false;
    };
    std::string text;
    for (const Diff_Myers_Edit &e : edits) {
        // Outside the chunk, additions go in and deletions stay out; inside it the two swap, so an
        // added line is dropped and a deleted one comes back.
        if (e.type == Type::KEEP)
            text += e.line;
        else if ((e.type == Type::ADD) != in_skipped(e))
            text += e.line;
    }
    return text;
}

TEST(Diff_Myers, RandomTextsGiveShortestValidScriptsAndChunksThatRevert) {
    random_seed(0x5EED1234ull, 0xD1FFull);
    for (int round = 0; round < 400; round++) {
        reset_temporary_storage();
        Diff_Case_Texts t(random_text(), random_text());
        std::string context = "'" + t.old_text + "' -> '" + t.new_text + "'";
        Array<Diff_Myers_Edit> edits = forward(t.script);

        // Walking forward consumes both texts in order and rebuilds the new one.
        s64 x = 0, y = 0, changes = 0;
        std::string rebuilt;
        // Set by an addition and cleared only by a kept line, so within one run of changes the
        // deletions have to come first.
        bool in_adds = false;
        for (const Diff_Myers_Edit &e : edits) {
            switch (e.type) {
                case Type::KEEP:
                    ASSERT_EQ(e.old_index, x) << context;
                    ASSERT_EQ(e.new_index, y) << context;
                    ASSERT_EQ(e.line, t.old_lines[(size_t)x]) << context;
                    // A kept line is the new text's view, not the old one's; the pointer shows
                    // this where equal content could not.
                    ASSERT_EQ(e.line.data(), t.new_lines[(size_t)y].data()) << context;
                    x++, y++;
                    in_adds = false;
                    rebuilt += e.line;
                    break;
                case Type::DELETE:
                    ASSERT_FALSE(in_adds) << "a deletion after an addition in one run: " << context;
                    ASSERT_EQ(e.old_index, x) << context;
                    // A deletion has no line in the new text and carries the last new index
                    // consumed, -1 at the start. Deleting b from a, b, c gives old index 1 and new
                    // index 0, printed as 2d1. Additions mirror this with the old index.
                    ASSERT_EQ(e.new_index, y - 1) << context;
                    ASSERT_EQ(e.line.data(), t.old_lines[(size_t)x].data()) << context;
                    x++, changes++;
                    break;
                case Type::ADD:
                    ASSERT_EQ(e.old_index, x - 1) << context;
                    ASSERT_EQ(e.new_index, y) << context;
                    ASSERT_EQ(e.line.data(), t.new_lines[(size_t)y].data()) << context;
                    y++, changes++;
                    in_adds = true;
                    rebuilt += e.line;
                    break;
            }
        }
        // Deletions left out at the end would not show in the rebuilt text, only in x.
        ASSERT_EQ(x, (s64)t.old_lines.size()) << context;
        ASSERT_EQ(y, (s64)t.new_lines.size()) << context;
        ASSERT_EQ(rebuilt, t.new_text) << context;
        ASSERT_EQ(changes, fewest_changes(t.old_lines, t.new_lines)) << context;

        for (s64 c : {0, 1, 2}) {
            Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(t.script, c);
            s64 adds = 0, deletes = 0, chunk_changes = 0;
            for (const Diff_Myers_Edit &e : edits) (e.type == Type::ADD ? adds : deletes) += e.type != Type::KEEP;
            EXPECT_EQ(chunks.add_count, adds) << context;
            EXPECT_EQ(chunks.delete_count, deletes) << context;
            for (const Diff_Myers_Chunk &chunk : chunks.chunks) {
                ASSERT_FALSE(chunk.empty()) << context;
                for (const Diff_Myers_Edit &e : chunk) chunk_changes += e.type != Type::KEEP;
                EXPECT_EQ(diff_myers_revert_chunk_talloc(t.new_lines, chunk), apply_all_but(edits, chunk))
                    << context << " context " << c;
            }
            // Context only moves the borders between chunks; a change lost from the chunks or put
            // in two of them would shift this sum.
            EXPECT_EQ(chunk_changes, changes) << context;
        }
    }
}

TEST(Diff_Myers, WorkingMemoryIsGivenBackAndStaysSmallForFewDifferences) {
    reset_temporary_storage();
    s64 lines = 50000;
    std::string a, b;
    for (s64 i = 0; i < lines; i++) {
        std::string line = "line " + std::to_string(i) + "\n";
        a += line;
        // The lines at 5, 10005, 20005, 30005 and 40005 differ, which makes five deletions and
        // five additions: the ten steps spoken of below.
        b += i % 10000 == 5 ? "other\n" : line;
    }
    Diff_Case_Texts t(a, b);
    // The search hands back its working memory before it returns, and the script it gives does not
    // live there.
    EXPECT_EQ(temporary_storage_in_use(), 0);
    Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(t.script, 0);
    EXPECT_EQ(chunks.chunks.size(), 5u);
    // V itself is 8 * (2 * (N + M) + 1) bytes; the snapshots of ten steps add little.
    s64 v_bytes = 8 * (2 * 2 * (lines + 1) + 1);
    // With 50001 lines a side, V takes 8 * 200005 = 1600040 bytes and the limit is 3200080; a full
    // copy of V for each step would go past it.
    EXPECT_LT(temporary_storage_high_water_mark(), 2 * v_bytes);
}

// Texts of up to max_lines lines drawn from a few words, so that lines repeat
// on both sides and the search has to split the texts many times over.
static std::string random_words_text(s64 max_lines) {
    static const char *words[] = {"a\n", "b\n", "c\n", "d\n", "a", "\r\n"};
    std::string text;
    s64 lines = (s64)(random_get() % (u64)(max_lines + 1));
    for (s64 i = 0; i < lines; i++) text += words[random_get() % 6];
    return text;
}

// Walks the script forward and checks that it turns the old text into the
// new one; gives the number of its changes, or -1 when it does not.
static s64 checked_changes(const Diff_Case_Texts &t) {
    s64 x = 0, y = 0, changes = 0;
    s64 old_count = (s64)t.old_lines.size(), new_count = (s64)t.new_lines.size();
    for (s64 i = (s64)t.script.size() - 1; i >= 0; i--) {
        const Diff_Myers_Edit &e = t.script[(size_t)i];
        bool valid;
        if (e.type == Type::KEEP) {
            // The range checks come first so that a bad script gives -1 instead of reading past
            // the lines.
            valid = x < old_count && y < new_count && e.line == t.old_lines[(size_t)x] &&
                    e.line.data() == t.new_lines[(size_t)y].data() && e.old_index == x && e.new_index == y;
            x++, y++;
        } else if (e.type == Type::DELETE) {
            valid = x < old_count && e.line.data() == t.old_lines[(size_t)x].data() && e.old_index == x &&
                    e.new_index == y - 1;
            x++, changes++;
        } else {
            valid = y < new_count && e.line.data() == t.new_lines[(size_t)y].data() && e.old_index == x - 1 &&
                    e.new_index == y;
            y++, changes++;
        }
        if (!valid) return -1;
    }
    // Lines left over on either side also give -1, a number fewest_changes never returns, so
    // comparing the two counts covers validity as well.
    return x == old_count && y == new_count ? changes : -1;
}

TEST(Diff_Myers, LongerRandomTextsStillGiveShortestScripts) {
    random_seed(0xA11CEull, 0xB0Bull);
    for (int round = 0; round < 150; round++) {
        reset_temporary_storage();
        Diff_Case_Texts t(random_words_text(120), random_words_text(120));
        ASSERT_EQ(checked_changes(t), fewest_changes(t.old_lines, t.new_lines))
            << "'" << t.old_text << "' -> '" << t.new_text << "'";
    }
}

// 100,000 numbered lines, each starting with the prefix. In the edited form
// every tenth line is new, every 37th is a copy of a line from elsewhere
// (which the search must place), and a block of 100 lines is moved.
static std::string long_text(bool edited, const char *prefix = "line ") {
    std::string text;
    text.reserve(4000000);
    // append takes the length that snprintf returns, which is right only while nothing is cut off:
    // the prefix, up to five digits and the 16 characters after them must stay below 64.
    char line[64];
    for (s64 i = 0; i < 100000; i++) {
        s64 n = i;
        if (edited && i % 10 == 3) {
            text.append(line, (size_t)snprintf(line, sizeof line, "replaced %lld\n", (long long)i));
            continue;
        }
        if (edited && i % 37 == 5) n = (i * 7919) % 100000;
        if (edited && i >= 50000 && i < 50100) n = i + 20000;
        text.append(line, (size_t)snprintf(line, sizeof line, "%s%lld of a long text\n", prefix, (long long)n));
    }
    return text;
}

TEST(Diff_Myers, LongTextsWithManyDifferencesTakeMemoryInProportionToTheirLines) {
    struct Case {
        const char *name;
        std::string old_text;
        std::string new_text;
        // The first row's 0 is filled in below. An empty text has no lines, so against it all
        // 100000 lines and the empty last one change; with nothing in common, each of the 100000
        // lines costs a deletion and an addition.
        s64 most_changes;  // what replacing every differing line would take
    } cases[] = {
        {"edited", long_text(false), long_text(true), 0},
        // Only the empty last lines are equal.
        {"nothing in common", long_text(false), long_text(true, "other "), 2 * 100000},
        {"old empty", "", long_text(true), 100001},
        {"new empty", long_text(false), "", 100001},
    };
    {
        // Both texts split into 100001 lines, so one index serves both. Replacing each differing
        // pair in place costs two changes and is a valid script, so the shortest one cannot need
        // more.
        Diff_Case_Texts positions(cases[0].old_text, cases[0].new_text);
        for (size_t i = 0; i < positions.old_lines.size(); i++)
            cases[0].most_changes += 2 * (positions.old_lines[i] != positions.new_lines[i]);
    }
    s64 lines = 0;  // the most of any case so far, as the storage's high-water mark is
    for (Case &c : cases) {
        reset_temporary_storage();
        Diff_Case_Texts t(c.old_text, c.new_text);
        lines = std::max(lines, (s64)(t.old_lines.size() + t.new_lines.size()));
        // The table in fewest_changes would need about 100002 * 100002 cells here, so the script
        // is checked for validity and its count held to an upper limit instead.
        s64 changes = checked_changes(t);
        EXPECT_GT(changes, 0) << c.name;  // and a valid script
        EXPECT_LE(changes, c.most_changes) << c.name;
        EXPECT_EQ(temporary_storage_in_use(), 0) << c.name;
        // The first case is allowed 40 * 200002 + 65536 = 8065616 bytes. The cases with an empty
        // side have only 100001 lines but are held to the largest total so far, since the mark
        // still shows the earlier peak.
        EXPECT_LT(temporary_storage_high_water_mark(), 40 * lines + 65536) << c.name;
    }
}
