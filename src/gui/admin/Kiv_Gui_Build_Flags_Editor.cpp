// The build-flag table of the project editor and its icon chooser; it edits
// the window's working copy, which the project editor saves.
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Projects_Model.h"
#include "gui/admin/Kiv_Gui_Projects_Window.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "util/Kiv_Icons.h"

// Reports through pushed whether the caller has a colour to pop, as ImGui's style stack must stay
// balanced. One error bit is enough for the error colour, whatever other bits are set.
static void issue_color_push(u8 issues, bool *pushed) {
    *pushed = issues != 0;
    if (*pushed)
        ImGui::PushStyleColor(ImGuiCol_Text,
                              issues & KIV_GUI_BUILD_FLAG_ERRORS ? KIV_GUI_ERROR_COLOR : KIV_GUI_WARNING_COLOR);
}

// Changes the flag list of the working copy in place. The issue table is indexed by flag id and
// was filled before the call, so the issues of an edit made here show in a later frame.
void kiv_gui_build_flags_editor(Kiv_Gui_Projects_Panel *p, const std::array<u8, 17> &issue_table) {
    Array<Kiv_Build_Flag> &flags = p->project.build_flags;
    ImGui::TextUnformatted("Build Flags");
    ImGui::SameLine(150 * gui_scale);
    ImGuiTableFlags table_flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_BordersOuterH |
                                  ImGuiTableFlags_BordersOuterV;
    ImVec2 size(0, flags.size() < 5 ? 5 * gui_frame_height_padded : 0);
    // Opening the chooser and removing a row both wait until the table is done. OpenPopup hashes
    // its name with the current ID stack, so inside a row it would not match the BeginPopup below;
    // erasing in the loop would shift the rows still to be drawn.
    bool open_chooser = false;
    s64 remove_at = -1;
    if (ImGui::BeginTable("##flags-table", 5, table_flags, size)) {
        ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 40 * gui_scale);
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Affects Stable", ImGuiTableColumnFlags_WidthFixed, 120 * gui_scale);
        ImGui::TableSetupColumn("Always Visible", ImGuiTableColumnFlags_WidthFixed, 120 * gui_scale);
        ImGui::TableSetupColumn("##remove", ImGuiTableColumnFlags_WidthFixed, 50 * gui_scale);
        // The header row is built by hand because its fifth cell holds the Add button instead of a
        // title.
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
        for (int c = 0; c < 4; c++) {
            ImGui::TableSetColumnIndex(c);
            ImGui::TableHeader(ImGui::TableGetColumnName(c));
        }
        ImGui::TableSetColumnIndex(4);
        ImGui::BeginDisabled((s64)flags.size() >= KIV_GUI_MAX_BUILD_FLAGS);
        // Comes before the loop takes references into flags, since push_back may move the
        // elements. The new row is drawn in this same frame.
        if (ImGui::Button("Add", ImVec2(-FLT_MIN, 0))) flags.push_back(kiv_gui_new_build_flag(flags));
        ImGui::EndDisabled();
        gui_admin_mark("flags/add");
        for (size_t i = 0; i < flags.size(); i++) {
            Kiv_Build_Flag &f = flags[i];
            // The table covers ids 0 to 16; a flag with a larger id is shown as having no issues.
            u8 issues = f.id < issue_table.size() ? issue_table[f.id] : 0;
            // The flag's id rather than its position names the row's widgets, so removing a row
            // above does not hand a field's identity to another flag.
            ImGui::PushID((int)f.id);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            u8 icon_issues = issues & (KIV_BUILD_FLAG_DUPLICATE_ICON | KIV_BUILD_FLAG_NO_NAME_NOR_ICON |
                                       KIV_BUILD_FLAG_ICON_OF_CONTENT_FLAG);
            bool pushed = false;
            // The cell is coloured only if it has an issue of its own, but the colour is chosen
            // from all the flag's bits, so an error elsewhere in the row decides it too.
            issue_color_push(icon_issues ? issues : 0, &pushed);
            std::string glyph = f.icon.empty() ? std::string() : std::string(kiv_gui_build_flag_icon_text(f.icon));
            if (ImGui::Button(sprint("%0##icon", glyph).c_str(), ImVec2(-FLT_MIN, 0))) {
                // The chooser stays open over many frames in which the list can change, so the
                // flag is remembered by id, not by pointer or index.
                p->flag_icon_id = f.id;
                open_chooser = true;
            }
            if (pushed) ImGui::PopStyleColor();
            if (icon_issues) kiv_gui_admin_tooltip(kiv_gui_build_flag_icon_issue(issues));

            ImGui::TableNextColumn();
            u8 name_issues = issues & (KIV_BUILD_FLAG_DUPLICATE_NAME | KIV_BUILD_FLAG_NO_NAME_NOR_ICON |
                                       KIV_BUILD_FLAG_NAME_OF_CONTENT_FLAG);
            issue_color_push(name_issues ? issues : 0, &pushed);
            // The hint of an empty name is drawn in the disabled text colour, which would hide the
            // issue unless it is changed too. That makes two pushes, hence the pop of 2 below.
            if (pushed) ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyleColorVec4(ImGuiCol_Text));
            // 33 bytes hold 32 of the name and the closing zero. A longer name is shown cut, and
            // f.name itself changes only once the field is edited.
            kiv_gui_copy_to_buffer(p->text_buffer, 33, f.name);
            ImGui::SetNextItemWidth(-FLT_MIN);
            ImGui::InputTextWithHint("##flag-name", f.icon.empty() ? "..." : f.icon.c_str(), p->text_buffer, 33,
                                     ImGuiInputTextFlags_EnterReturnsTrue);
            // At each edit: the project's Save, drawn above, takes the first click after typing.
            if (ImGui::IsItemEdited() || ImGui::IsItemDeactivatedAfterEdit()) f.name = p->text_buffer;
            gui_admin_mark(tprint("flags/%/name", i));
            if (pushed) ImGui::PopStyleColor(2);
            if (name_issues) kiv_gui_admin_tooltip(kiv_gui_build_flag_name_issue(issues));

            auto centred_checkbox = [](const char *id, bool *value) {
                // The box is as wide as a frame is high: in a cell of 120 with a frame height of
                // 20 the cursor moves by 60 - 10 = 50.
                ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x / 2 -
                                     gui_frame_height / 2);
                ImGui::Checkbox(id, value);
            };
            ImGui::TableNextColumn();
            centred_checkbox("##flag-for-stable", &f.affects_stable);
            ImGui::TableNextColumn();
            centred_checkbox("##flag-always_visible", &f.always_visible);
            ImGui::TableNextColumn();
            if (ImGui::Button("Del", ImVec2(-FLT_MIN, 0))) remove_at = (s64)i;
            kiv_gui_admin_tooltip("If you delete a flag it will removed from all changelists");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (open_chooser) ImGui::OpenPopup("##choose-flag-icon");
    // Erased before the chooser looks up its target, as a pointer taken earlier could afterwards
    // stand for another flag.
    if (remove_at >= 0) flags.erase(flags.begin() + remove_at);

    if (!ImGui::BeginPopup("##choose-flag-icon")) return;
    // Stays null when the flag is gone from the list; a choice then only closes the popup.
    Kiv_Build_Flag *target = nullptr;
    for (Kiv_Build_Flag &f : flags)
        if ((s64)f.id == p->flag_icon_id) target = &f;
    // Ten columns make five pairs of an icon button and its name.
    if (ImGui::BeginTable("##choose-flag-icon", 10)) {
        for (s64 k = 0; k < KIV_ICON_COUNT; k++) {
            std::string_view name = kiv_icon_names[k];
            ImGui::PushID((int)k);
            ImGui::TableNextColumn();
            if (ImGui::Button(std::string(kiv_gui_build_flag_icon_text(name)).c_str())) {
                if (target) target->icon = name;
                ImGui::CloseCurrentPopup();
            }
            ImGui::TableNextColumn();
            // The name is drawn first, then the cursor goes back and an invisible button of the
            // same size covers it. A click on the name copies it and leaves the chooser open and
            // the flag as it is.
            ImVec2 at = ImGui::GetCursorPos();
            ImGui::TextUnformatted(name.data(), name.data() + name.size());
            ImGui::SetCursorPos(at);
            if (ImGui::InvisibleButton(sprint("##icon%", k).c_str(),
                                       ImGui::CalcTextSize(name.data(), name.data() + name.size()))) {
                gui_set_clipboard("%", name);
                log_info("Copied '%' to the clipboard", name);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // An empty icon string stands for no icon: the flag's button then has no glyph and the hint of
    // its name field falls back to "...".
    if (ImGui::Button("None", ImVec2(-FLT_MIN, 0))) {
        if (target) target->icon.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
