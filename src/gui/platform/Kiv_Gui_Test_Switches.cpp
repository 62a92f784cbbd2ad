/*
 * Reads the test switches from the environment once and keeps them in file statics; until
 * gui_test_switches_init has run, everything here behaves as if no switch were set. Drawn frames
 * leave by three routes: lines appended to an open trace file, a text dump that gui_frame_dump
 * rebuilds from ImGui's vertices, and a PNG encoded from pixels the caller has read. Dumps and
 * PNGs both end in write_whole. The capture path and the open request are handed out by swapping
 * them out of their statics, so a second taker gets an empty string.
 */
#include "gui/platform/Kiv_Gui_Test_Switches.h"

#include <cmath>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "Platform/Platform_File.h"

// Keeps a later call from reopening the trace or bringing back a capture path or open request that
// was already taken.
static bool switches_read = false;
static File trace_file;
static std::string capture_path;
static s64 capture_frame = 1;
static std::string capture_request_path;
static std::string dump_path;
static std::string open_request;
static std::string frame_pause_path;

void gui_test_switches_init() {
    if (switches_read) return;
    switches_read = true;
    std::string trace = get_environment_variable("KIV_GUI_TRACE");
    if (!trace.empty()) (void)file_open(&trace_file, trace, File_Mode::APPEND);  // best effort: a test switch
    capture_path = get_environment_variable("KIV_GUI_CAPTURE");
    std::string frame = get_environment_variable("KIV_GUI_CAPTURE_FRAME");
    // atoll yields 0 for text that is no number, so "0", "-3" and "abc" all end up as frame 1.
    if (!frame.empty()) capture_frame = std::max<s64>(1, atoll(frame.c_str()));
    capture_request_path = get_environment_variable("KIV_GUI_CAPTURE_REQUEST");
    dump_path = get_environment_variable("KIV_GUI_DUMP");
    open_request = get_environment_variable("KIV_GUI_OPEN");
#ifdef KIV_TEST_COMMANDS
    frame_pause_path = get_environment_variable("KIV_GUI_FRAME_PAUSE");
#endif
}

// Reads the file anew on each call, so a test can change or remove the pause between frames. Text
// of "250" gives 0.25; a negative number or no number gives 0.
f64 gui_test_frame_pause() {
    std::string text;
    if (frame_pause_path.empty() || read_entire_file(frame_pause_path, &text, 32) != Read_Result::OK) return 0;
    return (f64)std::max<s64>(0, atoll(text.c_str())) / 1000.0;
}

bool gui_test_tracing() { return file_is_open(trace_file); }

void gui_test_trace_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)file_write(trace_file, text);  // best effort: a test switch
}

// ---- Captures -------------------------------------------------------------------

bool gui_test_capture_requested() { return !capture_request_path.empty() && file_exists(capture_request_path); }

// A request file wins over KIV_GUI_CAPTURE and is deleted once read, so it is served once. If it
// held no path, the call goes on to the KIV_GUI_CAPTURE case.
std::string gui_test_take_capture_path(s64 frame_number) {
    std::string path;
    if (gui_test_capture_requested()) {
        (void)read_entire_file(capture_request_path, &path, 4096);  // best effort: a test switch
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        (void)delete_file(capture_request_path);
        if (!path.empty()) return path;
    }
    // A "less than" test rather than an exact match: if a request took the chosen frame, the next
    // one still delivers the capture. With capture_frame 3, frames 1 and 2 get an empty path,
    // frame 3 gets the path, and frame 4 finds it swapped out.
    if (frame_number < capture_frame) return path;
    path.swap(capture_path);
    return path;
}

// Written beside and renamed, so a reader never sees half a file.
static void write_whole(const std::string &path, std::string_view data) {
    Replacement_File file;
    // The steps short-circuit, so a failure in any of them skips the rest and the replacement is
    // abandoned.
    if (!replacement_file_open(&file, path) || !file_write(file.file, data) ||
        !replacement_file_commit_unsynced(&file)) {
        replacement_file_abandon(&file);
        log_error("Failed to write the test file %", path);
    }
}

// The pixels must hold width * height * 4 bytes without padding between rows. The PNG is built in
// memory first, so a failed encoding leaves an existing file at the path alone.
void gui_test_write_png(const std::string &path, const std::string &pixels, int width, int height) {
    std::string png;
    // The lambda captures nothing because stb takes a plain function pointer; the output string
    // travels through the context argument.
    auto append = [](void *context, void *data, int size) {
        ((std::string *)context)->append((const char *)data, (size_t)size);
    };
    stbi_flip_vertically_on_write(1);
    if (!stbi_write_png_to_func(append, &png, width, height, 4, pixels.data(), width * 4)) {
        log_error("Failed to write the frame capture %", path);
        return;
    }
    write_whole(path, png);
}

// ---- Dump -----------------------------------------------------------------------

bool gui_test_dumping() { return !dump_path.empty(); }

void gui_test_write_dump(std::string_view dump) { write_whole(dump_path, dump); }

namespace {

// Points into the atlas's own fonts, so an entry is good only until the atlas is rebuilt.
struct Glyph_Info {
    const ImFontGlyph *glyph;
    const ImFont *font;
};

// The atlas's glyphs by the corner of their place in the texture: no two
// drawn glyphs share one.
struct Glyph_Table {
    Table<u64, Glyph_Info> by_corner;
};

// Joins the raw bits of both floats, so only exactly equal coordinates match: 0.5 and 0.25 give
// 0x3F0000003E800000. No tolerance is needed because ImGui copies U0 and V0 unchanged into the
// vertices of a glyph that is not cut at its left or top.
u64 corner_key(f32 u, f32 v) {
    u32 a = 0, b = 0;
    memcpy(&a, &u, 4);
    memcpy(&b, &v, 4);
    return ((u64)a << 32) | b;
}

Glyph_Table glyph_table(const ImFontAtlas *atlas) {
    Glyph_Table t;
    for (const ImFont *font : atlas->Fonts) {
        for (const ImFontGlyph &g : font->Glyphs) {
            // Glyphs without ink, such as the space, draw no quad. The dump therefore has to infer
            // spaces from the gaps between letters.
            if (g.Visible) t.by_corner[corner_key(g.U0, g.V0)] = Glyph_Info{&g, font};
        }
    }
    return t;
}

// A piece of text on one line, grown glyph by glyph. The window name is borrowed from the draw
// list, so a run must not outlive the draw data.
struct Text_Run {
    const char *window = "";
    f32 x = 0, top = 0;  // the pen at the first glyph, the line's top
    f32 right = 0;       // the pen after the last glyph
    f32 height = 0;      // the font's line height
    f32 space = 0;       // the font's space advance at its drawn size
    std::string text;
};

void append_utf8(std::string *out, unsigned int c) {
    // Four bytes for the longest UTF-8 sequence and one for the terminator.
    char buffer[5] = {};
    ImTextCharToUtf8(buffer, c);
    out->append(buffer);
}

}  // namespace

std::string gui_frame_dump(const ImDrawData *draw_data, s64 frame, ImVec2 window_pos, ImVec2 window_size) {
    ImGuiContext &g = *ImGui::GetCurrentContext();
    std::string out = sprint("frame % at % % size % %\n", frame, (s64)window_pos.x, (s64)window_pos.y,
                             (s64)window_size.x, (s64)window_size.y);
    for (const ImGuiWindow *w : g.Windows) {
        if (!w->WasActive || w->Hidden) continue;
        out += tprint("window\t%\t%\t%\t%\t%\n", w->Name, (s64)w->Pos.x, (s64)w->Pos.y, (s64)w->Size.x, (s64)w->Size.y);
    }
    if (g.NavWindow) out += tprint("focus\t%\n", g.NavWindow->Name);
    if (ImGui::IsMousePosValid(&g.IO.MousePos))
        out += tprint("mouse\t%\t%\n", (s64)g.IO.MousePos.x, (s64)g.IO.MousePos.y);
    if (!draw_data) return out;

    const ImFontAtlas *atlas = g.IO.Fonts;
    // Built for each dump, since a change of scale or new letters can rebuild the atlas between
    // frames.
    Glyph_Table glyphs = glyph_table(atlas);
    Array<Text_Run> runs;
    for (int l = 0; l < draw_data->CmdListsCount; l++) {
        const ImDrawList *list = draw_data->CmdLists[l];
        const char *owner = list->_OwnerName ? list->_OwnerName : "";
        // Starts empty for each draw list, so text of two lists never joins, but it carries over
        // between commands of one list.
        Text_Run *open_run = nullptr;
        for (const ImDrawCmd &cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.TextureId != atlas->TexID) continue;
            const ImDrawIdx *idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert *vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            u32 n = cmd.ElemCount;
            // Glyphs are quads of two triangles (a b c, a c d); every other
            // shape is triangles too, so the walk stays aligned in threes.
            for (u32 i = 0; i + 3 <= n;) {
                u32 a = idx[i];
                // The six indices must read a, a+1, a+2, a, a+2, a+3, which makes vertex a the top
                // left corner and a+2 the bottom right one.
                bool quad = i + 6 <= n && idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a &&
                            idx[i + 4] == a + 2 && idx[i + 5] == a + 3;
                if (!quad) {
                    i += 3;
                    continue;
                }
                i += 6;
                const ImDrawVert &top_left = vtx[a];
                const ImDrawVert &bottom_right = vtx[a + 2];
                // Filled rectangles have the same index pattern, but their uv is the atlas's white
                // pixel and not a glyph's corner. The count comes first because [] would add an
                // entry for an unknown key.
                const Glyph_Info *info = glyphs.by_corner.count(corner_key(top_left.uv.x, top_left.uv.y))
                                             ? &glyphs.by_corner[corner_key(top_left.uv.x, top_left.uv.y)]
                                             : nullptr;
                if (!info) continue;
                const ImFontGlyph &glyph = *info->glyph;
                // A glyph cut at its right or bottom by a clip rectangle keeps its
                // top left corner; its other corner lies inside the glyph.
                bool whole_x = bottom_right.uv.x == glyph.U1, whole_y = bottom_right.uv.y == glyph.V1;
                if (bottom_right.uv.x < glyph.U0 || bottom_right.uv.x > glyph.U1 || bottom_right.uv.y < glyph.V0 ||
                    bottom_right.uv.y > glyph.V1)
                    continue;
                ImVec2 centre((top_left.pos.x + bottom_right.pos.x) / 2, (top_left.pos.y + bottom_right.pos.y) / 2);
                // ImGui also emits quads that the clip rectangle partly or wholly hides; a glyph
                // counts as shown when its centre lies inside.
                if (centre.x < cmd.ClipRect.x || centre.x > cmd.ClipRect.z || centre.y < cmd.ClipRect.y ||
                    centre.y > cmd.ClipRect.w)
                    continue;
                // Drawn size over the glyph's size in the font: 12 pixels for a glyph 8 wide gives
                // 1.5. Only an uncut side can be measured, so a glyph cut on both keeps 1.
                f32 scale = 1.0f;
                if (whole_x && glyph.X1 > glyph.X0)
                    scale = (bottom_right.pos.x - top_left.pos.x) / (glyph.X1 - glyph.X0);
                else if (whole_y && glyph.Y1 > glyph.Y0)
                    scale = (bottom_right.pos.y - top_left.pos.y) / (glyph.Y1 - glyph.Y0);
                // Takes the glyph's own offset back out, so that a tall and a low letter of one
                // line yield the same top and can be compared below.
                f32 pen = top_left.pos.x - glyph.X0 * scale;
                f32 top = top_left.pos.y - glyph.Y0 * scale;
                f32 space = info->font->FallbackAdvanceX * scale;
                if (const ImFontGlyph *s = info->font->FindGlyphNoFallback(' ')) space = s->AdvanceX * scale;
                bool joins = false;
                // Half a pixel of slack absorbs rounding. A glyph further left than that begins
                // another text, even on the same line.
                if (open_run && std::fabs(open_run->top - top) < 0.5f && pen >= open_run->right - 0.5f) {
                    f32 gap = pen - open_run->right;
                    // With a space of 4 pixels, a gap of 0.3 joins directly, gaps of 1 and 4.2
                    // join with one space, and a gap of 6 starts a new run. At most one space is
                    // ever put in.
                    if (gap < 1.5f * open_run->space) {
                        joins = true;
                        s64 spaces = open_run->space > 0 ? (s64)std::lround(gap / open_run->space) : 0;
                        if (gap > 0.5f && spaces == 0) spaces = 1;
                        open_run->text.append((size_t)spaces, ' ');
                    }
                }
                if (!joins) {
                    runs.push_back(Text_Run{owner, pen, top, pen, info->font->FontSize * scale, space, {}});
                    // Taken again after each push_back, as growing the array can move the runs.
                    open_run = &runs.back();
                }
                append_utf8(&open_run->text, glyph.Codepoint);
                // The end is the pen's advance, not the edge of the ink, so neighbouring letters
                // of a word leave a gap near zero.
                open_run->right = pen + glyph.AdvanceX * scale;
            }
        }
    }
    for (const Text_Run &r : runs) {
        out += tprint("text\t%\t%\t%\t%\t%\t%\n", (s64)std::lround(r.x), (s64)std::lround(r.top),
                      (s64)std::lround(r.right - r.x), (s64)std::lround(r.height), r.window, r.text);
    }
    return out;
}

std::string gui_test_take_open_request() {
    std::string name;
    name.swap(open_request);
    return name;
}
