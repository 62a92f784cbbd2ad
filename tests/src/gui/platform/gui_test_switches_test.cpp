// The frame dump of the end-to-end tests: the texts read back from the
// glyphs a frame drew, with their places, and the windows shown.
#include <gtest/gtest.h>

#include "gui/platform/Kiv_Gui_Test_Switches.h"

#include "Kiv_Gui_Harness.h"

namespace {

// Draws a known scene, dumps the frame as text and compares the dump with the rectangles ImGui
// reported for the same items. texts_of turns the tab-separated text lines of the dump into
// records, and find picks one by its exact text. The scene is drawn three times and overwrites the
// rectangles each time, so those compared belong to the last frame, the one dumped.
struct Dumped_Text {
    int x, y, w, h;
    std::string window, text;
};

// Each line has to end in a newline, since the start of the next one is taken from its position.
Array<Dumped_Text> texts_of(const std::string &dump) {
    Array<Dumped_Text> texts;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        std::string line = dump.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("text\t")) continue;
        Array<std::string> f;
        // Starts after the five characters of "text" and its tab. For
        // "text\t100\t80\t40\t18\tPanel\tCancel" the loop collects 100, 80, 40, 18 and Panel and
        // leaves p at "Cancel"; the rest of the line is the text, so it may hold tabs itself.
        size_t p = 5;
        for (int i = 0; i < 5; i++) {
            size_t tab = line.find('\t', p);
            f.push_back(line.substr(p, tab - p));
            p = tab + 1;
        }
        texts.push_back(
            {atoi(f[0].c_str()), atoi(f[1].c_str()), atoi(f[2].c_str()), atoi(f[3].c_str()), f[4], line.substr(p)});
    }
    return texts;
}

// Returns the first exact match, or null. The pointer leads into the given array and is valid only
// as long as that array is unchanged.
const Dumped_Text *find(const Array<Dumped_Text> &texts, std::string_view text) {
    for (const Dumped_Text &t : texts) {
        if (t.text == text) return &t;
    }
    return nullptr;
}

TEST(Gui_Frame_Dump, ReadsBackTheDrawnTextsWithTheirPlaces) {
    Kiv_Gui_Harness h;
    ImRect hello, button, right_column, narrow;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(100, 80));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::Begin("Panel");
        ImGui::TextUnformatted("Hello world, Größe 12");
        hello = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::Button("Cancel");
        ImGui::SameLine();
        ImGui::Button("Commit");
        button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // Columns of a row are runs of their own.
        ImGui::TextUnformatted("name.txt");
        ImGui::SameLine(300);
        ImGui::TextUnformatted("12 KiB");
        right_column = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // A label wider than its button shows cut at the button's edge.
        ImGui::Button("WWWWWWWWWWWWWWWW", ImVec2(60, 0));
        narrow = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // Rows scrolled out of a child's view are not shown.
        ImGui::BeginChild("rows", ImVec2(200, 3.5f * ImGui::GetTextLineHeightWithSpacing()));
        // The view is 3.5 rows high, so rows 0 to 2 fit and row 3 is cut. The checks below use
        // rows 0, 2 and 5 and stay clear of that edge.
        for (int i = 0; i < 20; i++) ImGui::Text("row %d", i);
        ImGui::EndChild();
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(700, 80));
        ImGui::Begin("Collapsed");
        ImGui::TextUnformatted("never drawn");
        ImGui::End();
        // Finds the window by name, so it has to come after the window's first Begin. The collapse
        // shows from the following frame on, one reason to draw several frames before the dump.
        ImGui::SetWindowCollapsed("Collapsed", true);
    };
    h.frames(3, draw);
    std::string dump = gui_frame_dump(ImGui::GetDrawData(), 7, ImVec2(50, 60), ImVec2(1200, 720));
    EXPECT_TRUE(dump.starts_with("frame 7 at 50 60 size 1200 720\n")) << dump;
    // The window keeps its own 100, 80: the origin 50, 60 appears in the header line and is not
    // added to positions.
    EXPECT_NE(dump.find("window\tPanel\t100\t80\t500\t400\n"), std::string::npos) << dump;

    Array<Dumped_Text> texts = texts_of(dump);
    const Dumped_Text *t = find(texts, "Hello world, Größe 12");
    ASSERT_TRUE(t) << dump;
    EXPECT_EQ(t->window, "Panel");
    EXPECT_EQ(t->x, (int)hello.Min.x);
    EXPECT_EQ(t->y, (int)hello.Min.y);
    EXPECT_NEAR(t->w, hello.GetWidth(), 1.0);
    EXPECT_NEAR(t->h, hello.GetHeight(), 1.0);

    EXPECT_TRUE(find(texts, "Cancel")) << dump;
    const Dumped_Text *label = find(texts, "Commit");
    ASSERT_TRUE(label) << dump;
    // A button's label is set in from the button's corner, so its centre is tested against the
    // rectangle instead of comparing corners.
    EXPECT_TRUE(button.Contains(ImVec2((f32)label->x + (f32)label->w / 2, (f32)label->y + (f32)label->h / 2)));

    ASSERT_TRUE(find(texts, "name.txt")) << dump;
    const Dumped_Text *size = find(texts, "12 KiB");
    ASSERT_TRUE(size) << dump;
    EXPECT_EQ(size->x, (int)right_column.Min.x);

    const Dumped_Text *cut = nullptr;
    for (const Dumped_Text &d : texts) {
        // Searched by prefix because how many letters survive the cut depends on the font's
        // widths.
        if (d.text.starts_with("WW")) cut = &d;
    }
    ASSERT_TRUE(cut) << dump;
    EXPECT_LT(cut->text.size(), std::string_view("WWWWWWWWWWWWWWWW").size()) << cut->text;
    EXPECT_TRUE(std::string_view("WWWWWWWWWWWWWWWW").starts_with(cut->text)) << cut->text;
    // The glyph the edge cuts is there too.
    EXPECT_GT(cut->x + cut->w, narrow.Max.x - ImGui::GetStyle().FramePadding.x) << cut->text;

    EXPECT_TRUE(find(texts, "row 0") && find(texts, "row 2")) << dump;
    EXPECT_FALSE(find(texts, "row 5")) << dump;
    EXPECT_EQ(dump.find("never drawn"), std::string::npos) << dump;
}

}  // namespace
