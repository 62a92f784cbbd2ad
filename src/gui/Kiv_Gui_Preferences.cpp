/*
 * Draws the preferences window and converts between its typed texts and the stored values. The
 * panel function lays out a Form, and the section functions edit app->preferences directly through
 * shared helpers for labels, text fields and path buttons. Whatever alters a value sets
 * Form::changed, and the panel saves once at the end of such a frame. A program chosen in the path
 * dialog arrives some frames after its button was pressed, so the path buttons ask for an answer
 * whenever they are drawn.
 */
#include "gui/Kiv_Gui_Preferences.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "app/Kiv_Main_Loop.h"
#include "app/Kiv_Merge_Tools.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Text after the number is ignored, so "1.5x" gives 1.5, while "0.1" is raised to 0.5 and "9"
// lowered to 4.
f32 kiv_gui_font_scale_from_text(std::string_view text) {
    f32 value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Written as !(value > 0) so that a parsed "nan" also ends up as 0; value <= 0 would let it
    // through. A number too large for f32 is an error and gives 0 as well.
    if (error != std::errc() || !(value > 0)) return 0;
    if (value < KIV_GUI_FONT_SCALE_MIN) return KIV_GUI_FONT_SCALE_MIN;
    if (value > KIV_GUI_FONT_SCALE_MAX) return KIV_GUI_FONT_SCALE_MAX;
    return value;
}

std::string kiv_gui_font_scale_text(f32 font_scale) {
    if (font_scale == 0) return "";
    char text[64];
    snprintf(text, sizeof text, "%f", (double)font_scale);
    // Cuts without rounding: 1.25 prints as "1.250000" and becomes "1.25", while 1.999 becomes
    // "1.99".
    return std::string(text, strnlen(text, 4));
}

// On false the caller's framerate is left as it was. "5" gives 30, "-5" gives 0 and "2000" gives
// 999.
bool kiv_gui_framerate_from_text(std::string_view text, s16 *framerate) {
    if (text.empty() || text == "auto") {
        *framerate = 0;
        return true;
    }
    s16 value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "60Hz" fails, and so does "40000", which doesn't fit 16
    // bits.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    *framerate = value <= 0 ? 0 : kiv_gui_framerate_clamped(value);
    return true;
}

s16 kiv_gui_framerate_clamped(s16 framerate) {
    // 0 stands for auto and must not be raised to the minimum.
    if (framerate <= 0) return framerate;
    if (framerate < KIV_GUI_FRAMERATE_MIN) return KIV_GUI_FRAMERATE_MIN;
    if (framerate > KIV_GUI_FRAMERATE_MAX) return KIV_GUI_FRAMERATE_MAX;
    return framerate;
}

void kiv_gui_preferences_choose_merge_app(Kiv_App_Preferences *p, std::string_view path) {
    // The old kind has to be read before the path is overwritten, as it is derived from the path
    // alone.
    Kiv_Merge_App old_kind = kiv_get_merge_app_from_path(p->merge_app_path);
    p->merge_app_path = std::string(path);
    Kiv_Merge_App new_kind = kiv_get_merge_app_from_path(p->merge_app_path);
    // Within the same kind, or for a tool that is not recognised, the argument texts stay as they
    // are, including ones the user edited.
    if (new_kind == old_kind || new_kind == Kiv_Merge_App::NONE) return;
    Kiv_Merge_App_Preset preset = kiv_get_merge_app_preset(new_kind);
    p->merge_app_args = std::string(preset.merge_args);
    p->diff_app_args = std::string(preset.diff_args);
}

// ---- The window ------------------------------------------------------------------

namespace {

// One frame of the window: its measures and whether anything changed.
struct Form {
    // The x offset where the fields begin. full is the width from there to the right edge, and
    // path is full less one button and the spacing before it, so both kinds of row end at the same
    // edge.
    f32 label = 0;
    f32 full = 0;
    f32 path = 0;
    f32 button = 0;
    bool changed = false;
};

// Every text field is edited through this one buffer.
char edit_buffer[1024];

void label(const Form &f, const char *text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(f.label);
}

// Returns true in a frame the user edited the text. One buffer can serve the many fields because
// it is filled and read back within a single call, and ImGui keeps its own copy of the text being
// edited.
bool text_field(Form *f, const char *id, const char *hint, std::string *value, f32 width) {
    // A value over 1,023 bytes is shown cut, but stays whole in the preferences until the field is
    // edited.
    size_t n = value->size() < sizeof edit_buffer - 1 ? value->size() : sizeof edit_buffer - 1;
    memcpy(edit_buffer, value->data(), n);
    edit_buffer[n] = 0;
    ImGui::SetNextItemWidth(width);
    if (!ImGui::InputTextWithHint(id, hint, edit_buffer, sizeof edit_buffer)) return false;
    *value = edit_buffer;
    f->changed = true;
    return true;
}

void tooltip(const char *text) {
    if (gui_item_hovered_for_tooltip()) gui_set_tooltip(text);
}

// "..." beside a path field: the desktop's dialog for a program; what was
// chosen arrives in a later frame, empty while nothing was.
std::string choose_button(const Form &f, const char *id) {
    ImGui::SameLine();
    // GetID() mixes in the current ID stack, so the same id under another PushID() makes another
    // asker, and an answer reaches the field whose button was pressed.
    std::string asker = sprint("preferences%", ImGui::GetID(id));  // one per field, entries apart
    if (ImGui::Button(id, ImVec2(f.button, 0))) kiv_gui_choose_executable(asker);
    std::string chosen;
    if (!kiv_gui_path_dialog_take(asker, &chosen)) chosen.clear();
    return chosen;
}

// Only a path picked with the button goes through kiv_gui_preferences_choose_merge_app(); typing a
// path changes no arguments.
void merge_section(Form *f, Kiv_App_Preferences *p) {
    ImGui::CollapsingHeader("Merge / Diff", ImGuiTreeNodeFlags_Leaf);
    label(*f, "Application");
    text_field(f, "##merge-app-path", "Full path to merge app", &p->merge_app_path, f->path);
    std::string chosen = choose_button(*f, "...##choose-merge-app");
    if (!chosen.empty()) {
        kiv_gui_preferences_choose_merge_app(p, chosen);
        f->changed = true;
    }
    label(*f, "Merge Arguments");
    // ImGui needs zero-terminated text; the temporary string lives until the call returns, which
    // is long enough for the hint.
    text_field(f, "##merge-app-args", std::string(KIV_DEFAULT_MERGE_ARGS).c_str(), &p->merge_app_args, f->full);
    tooltip("Arguments for a merge. Needs to have $local, $remote and $output. $base is optional.");
    label(*f, "Diff Arguments");
    text_field(f, "##diff-app-args", std::string(KIV_DEFAULT_DIFF_ARGS).c_str(), &p->diff_app_args, f->full);
    tooltip("Arguments for a diff. Needs to have $local and $remote.");
    ImGui::NewLine();
}

void open_with_section(Form *f, Kiv_App_Preferences *p) {
    ImGui::CollapsingHeader("Open With", ImGuiTreeNodeFlags_Leaf);
    Array<Kiv_App_Open_With> &entries = p->open_with_entries;
    for (size_t i = 0; i < entries.size();) {
        if (i > 0) ImGui::Separator();
        // The field ids are the same for all entries, and the index pushed here is what tells them
        // apart.
        ImGui::PushID((int)i);
        Kiv_App_Open_With &e = entries[i];
        label(*f, "Application");
        text_field(f, "##open-with-path", "Full path to application", &e.path, f->path);
        std::string chosen = choose_button(*f, "...##choose-open-with-path");
        if (!chosen.empty()) {
            e.path = std::string(chosen);
            f->changed = true;
        }
        label(*f, "Name");
        text_field(f, "##open-with-name", "Name (Optional)", &e.name, f->path);
        ImGui::SameLine();
        bool remove = ImGui::Button("Del", ImVec2(f->button, 0));
        label(*f, "Arguments");
        text_field(f, "##open-with-args", "$file", &e.args, f->full);
        label(*f, "Default For");
        text_field(f, "##extensions", "Extensions, file names, file content types. E.g. txt,.kiv_ignore,[text]",
                   &e.extensions, f->full);
        tooltip(
            "Comma separated list of patterns that will be open by this application when double clicked.\nIt works on "
            "file end comparison, E.g.: cpp,h,c,.hpp,readme.md.\nIt also supports special values [text], [image] and "
            "[binary].");
        ImGui::PopID();
        // Acted on after PopID(), so the ID stack is balanced and e is no longer used. With A, B,
        // C, deleting A gives C, B; i stays 0, so C is drawn in this same frame.
        if (remove) {
            // The last entry takes this place and is drawn next.
            entries[i] = std::move(entries.back());
            entries.pop_back();
            f->changed = true;
            continue;
        }
        i++;
    }
    ImGui::NewLine();
    // Puts the button's right edge at the fields' right edge, label + full.
    ImGui::SameLine(f->label + f->full - f->button);
    if (ImGui::Button("Add", ImVec2(f->button, 0))) {
        entries.emplace_back();
        f->changed = true;
    }
    ImGui::NewLine();
}

void explorer_section(Form *f, Kiv_App_Preferences *p) {
    ImGui::CollapsingHeader("File Explorer", ImGuiTreeNodeFlags_Leaf);
    label(*f, "Application");
    text_field(f, "##file-explorer-path", "Full path to file explorer", &p->file_explorer_path, f->path);
    if (p->file_explorer_path.empty()) tooltip("Defaults to Explorer.");
    std::string chosen = choose_button(*f, "...##choose-file-explorer");
    if (!chosen.empty()) {
        p->file_explorer_path = std::string(chosen);
        f->changed = true;
    }
    label(*f, "Arguments");
    text_field(f, "##file-explorer-args", "$path", &p->file_explorer_args, f->full);
    tooltip("Arguments for launching file explorer. Needs to have $path.");
}

void general_section(Form *f, Kiv_App_Preferences *p) {
    ImGui::NewLine();
    ImGui::CollapsingHeader("General", ImGuiTreeNodeFlags_Leaf);
    label(*f, "No Commit Keyword");
    text_field(f, "##no-commit", "Can be any keyword, e.g. #nocommit, nocheckin, __block__", &p->no_commit, f->full);
    tooltip(
        "If set, when processing changes in text files we'll look for this keyword.\nIf found, the file will be marked "
        "as 'no commit' and will not be allowed to be\ncommitted until the keyword is removed from it.");
    ImGui::NewLine();
}

void interface_section(Form *f, Kiv_App_Preferences *p) {
    ImGui::CollapsingHeader("User Interface", ImGuiTreeNodeFlags_Leaf);
    label(*f, "Font Scale");
    // Four characters and a zero, matching the longest text kiv_gui_font_scale_text() returns. It
    // is refilled from the preference each frame, and what is typed takes effect on Enter.
    char scale_text[5];
    snprintf(scale_text, sizeof scale_text, "%s", kiv_gui_font_scale_text(p->font_scale).c_str());
    if (ImGui::InputTextWithHint("##font-scale-auto", "auto", scale_text, sizeof scale_text,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        // The platform window applies it (or the display's scale for auto) from the next frame.
        p->font_scale = kiv_gui_font_scale_from_text(scale_text);
        f->changed = true;
    }
    if (gui_item_hovered_for_tooltip())
        gui_set_tooltip(
            "Font scale is clamped to [%, %].\n\nIf 'auto', it will use the value it gets from the monitor.",
            KIV_GUI_FONT_SCALE_MIN, KIV_GUI_FONT_SCALE_MAX);

    label(*f, "Optimized Rendering");
    bool optimize = p->optimize_rendering;
    if (ImGui::Checkbox("##optimize-rendering", &optimize)) {
        p->optimize_rendering = optimize;
        f->changed = true;
    }
    tooltip(
        "If enabled, Kiv will only render when necessary / has focus.\nIf you find any issues you can turn it off, but "
        "please report a bug as this\nis option is only here temporary and soon will be always on.");

    label(*f, "Target Framerate");
    std::string hint = sprint("auto (% Hz)", (s64)app->gui->primary_monitor_framerate);
    char rate_text[5] = {};
    // For auto the buffer stays empty, so the field shows the hint with the monitor's rate.
    if (p->target_framerate > 0) {
        s16 clamped = kiv_gui_framerate_clamped(p->target_framerate);
        // A stored rate outside the limits is corrected just by drawing the window, and marked as
        // changed so the corrected value is saved: 10 becomes 30.
        if (clamped != p->target_framerate) {
            p->target_framerate = clamped;
            f->changed = true;
        }
        std::string_view shown = tprint("%", p->target_framerate);  // at most 3 digits once held
        memcpy(rate_text, shown.data(), shown.size() < sizeof rate_text - 1 ? shown.size() : sizeof rate_text - 1);
    }
    if (ImGui::InputTextWithHint("##target-framerate", hint.c_str(), rate_text, sizeof rate_text,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        s16 rate = 0;
        // Text that doesn't parse, or that gives the rate already set, causes no save.
        if (kiv_gui_framerate_from_text(rate_text, &rate) && rate != p->target_framerate) {
            p->target_framerate = rate;
            f->changed = true;
        }
        // Runs on Enter even when the rate stayed the same; it applies the target as the app works
        // it out from the preferences.
        kiv_app_set_frame_rate(kiv_app_get_target_frame_rate());
    }
}

}  // namespace

void kiv_gui_preferences_panel() {
    Kiv_Gui *gui = app->gui;
    if (!gui->panels.preferences_open) return;
    gui_next_window_inside("Preferences", ImVec2(600 * gui_scale, 600 * gui_scale));
    bool open = true;
    bool visible = ImGui::Begin("Preferences", &open);
    gui->panels.preferences_open = open;
    if (!visible) {
        // ImGui requires End() even when Begin() returned false for a collapsed or clipped window.
        ImGui::End();
        return;
    }
    gui_text_capture_start();
    Form f;
    f.label = 230 * gui_scale;
    // Measured after Begin(), so the fields follow the window's current width.
    f.full = ImGui::GetContentRegionAvail().x - f.label;
    f.button = 40 * gui_scale;
    f.path = f.full - (gui_item_spacing.x + f.button);
    Kiv_App_Preferences *p = &app->preferences;
    merge_section(&f, p);
    open_with_section(&f, p);
    explorer_section(&f, p);
    general_section(&f, p);
    interface_section(&f, p);
    gui_text_capture_stop();
    ImGui::End();
    // Several edits in one frame still make a single save.
    if (f.changed) (void)kiv_app_save_preferences(app);  // logs its failure; the values hold in memory
}
