// Sections: decisions - drawing a card - the flag menu and the panel.
#include "gui/views/Kiv_Gui_History_Panel.h"

#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Changelist_Context_Menu.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_History_Graph.h"
#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Tag_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Icons.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace_Ui.h"

// ---- Decisions ------------------------------------------------------------------

u32 history_clicked_flag_cl_id = 0;
// Set together with the changelist id above when a flag is clicked, and read on each frame the
// flag menu is open. Ids are kept rather than pointers, so the menu looks up the current flag and
// state anew.
u8 history_clicked_flag_id = 0;

// Two extra cards cover the partly visible ones at both edges, and starting one card early gives a
// margin above. With 600 available, cards 60 high and scroll 330, visible is 12 and first is 4, so
// rows 4 to 15 cover the band from 330 to 930. Near the end first is pulled back to total -
// visible, but not below 0 for a short list. card_height must not be zero.
Kiv_History_Page kiv_history_page(f32 available_height, f32 card_height, f32 scroll_y, s64 total) {
    Kiv_History_Page page;
    page.visible = (s64)std::floor(available_height / card_height) + 2;
    page.first = std::max<s64>(0, (s64)std::floor(scroll_y / card_height) - 1);
    if (page.first > total - page.visible) page.first = std::max<s64>(0, total - page.visible);
    return page;
}

// The head's commit number serves as the count, so no walk is needed. This relies on the project's
// commits being numbered from 1 without gaps; a project without a head entry counts as empty.
s64 kiv_history_total(Kiv_Project *project) {
    Kiv_Changelist_Entry *head = kiv_project_get_cl_entry(project, project->cl_db.head_cl_id);
    return head ? head->project_commit_id : 0;
}

// Follows the project-wide chain of previous commits from the head, so the work grows with how far
// down the list is scrolled. A broken or finished chain simply yields fewer rows, possibly none.
void kiv_history_collect_rows(Kiv_Project *project, s64 first, s64 count, Array<const Kiv_Changelist_Entry *> *rows) {
    rows->clear();
    Kiv_Changelist_Entry *at = kiv_project_get_cl_entry(project, project->cl_db.head_cl_id);
    for (s64 i = 0; i < first && at; i++) at = kiv_project_get_cl_entry(project, at->project_prev_committed_cl_id);
    for (; at && (s64)rows->size() < count; at = kiv_project_get_cl_entry(project, at->project_prev_committed_cl_id))
        rows->push_back(at);
}

bool kiv_history_open_flag_link(std::string_view link) {
    std::string lower(link.substr(0, 8));
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    if (lower.starts_with("https://") || lower.starts_with("http://")) return kiv_open_link(link);
    // A build's mail address goes to the mail program, as one argument.
    if (lower.starts_with("mailto:")) {
        kiv_open_mail(link.substr(7));
        return kiv_gui_url_allowed(link);
    }
    if (!link.empty() && is_directory(link)) {
        std::string folder(link);
        if (folder.back() != '/') folder += '/';
        return kiv_open_os_navigator_on_folder(app->preferences, folder);
    }
    log_error("Cannot open '%': it is neither an http or https link nor an existing folder", link);
    return false;
}

// ---- Drawing a card -------------------------------------------------------------

// What every card of the frame reads.
struct History_Frame {
    Kiv_Client *client = nullptr;
    Kiv_Project *project = nullptr;
    Kiv_Workspace *workspace = nullptr;
    Kiv_Workspace_Ui *ui = nullptr;
    f32 s = 1, t = 0, rh = 0;
    ImVec2 origin;  // screen position of the list's top-left corner
    f32 width = 0, scroll_x = 0;
    f32 id_width = 0;
    s64 lanes = 0;
    const Table<u32, bool> *merged = nullptr;  // the changelists the workspace holds
    bool open_flag_menu = false;
    const Kiv_Changelist_Entry *hovered = nullptr;
};

// Replaces the alpha and does not scale it: a colour that was already translucent gets exactly the
// given value.
static ImU32 with_alpha(ImU32 c, u8 alpha) { return (c & ~IM_COL32_A_MASK) | ((ImU32)alpha << IM_COL32_A_SHIFT); }

// A flag without a name falls back to its icon's text, so something is still passed as the display
// string.
static std::string_view flag_text(std::string_view name, std::string_view icon) {
    std::string_view display = name.empty() ? icon : name;
    return kiv_get_icon_string(icon, display);
}

static void centred_text(ImDrawList *draw, ImVec2 min, ImVec2 max, ImU32 colour, std::string_view text) {
    ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    draw->AddText(ImVec2(min.x + (max.x - min.x - size.x) / 2, min.y + (max.y - min.y - size.y) / 2), colour,
                  text.data(), text.data() + text.size());
}

// Leaves the text as ImGui's last item, which lets a caller test it for hover straight afterwards.
// The text is drawn unformatted, so a percent sign in a commit comment stays a plain character.
static void text_at(ImVec2 at, const ImVec4 &colour, std::string_view text) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// User ids count from 1 and the bot's id is held apart from the table. An unknown owner gives an
// empty name, which the card leaves out.
static std::string_view user_name(Kiv_User_Db *users, u32 owner) {
    if (owner == KIV_BOT_USER_ID) return users->bot.data.username;
    if (owner >= 1 && owner <= users->users.size()) return users->users[owner - 1].data.username;
    return {};
}

// Draws one card at the given screen height: id box and comment on the first line, flags, tags,
// name and time on the second. Clicks are reported through the frame and the workspace's ui, and
// the menus are opened later, outside this card's ImGui id. Every return must therefore pop the id
// pushed here.
static void card(History_Frame *f, const Kiv_Changelist_Entry &entry, f32 top) {
    const f32 s = f->s, t = f->t;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    ImGui::PushID(&entry);
    f32 content_x = f->origin.x + 15 * s * (f32)f->lanes + 13 * s;
    f32 y1 = top + 8 * s;
    f32 y2 = y1 + t + 14 * s;
    Kiv_Changelist *cl = kiv_project_get_cl(f->project, entry.cl_id);
    bool merged = f->merged->count(entry.cl_id) != 0;
    const ImVec4 &text_colour = merged ? gui_colors.merged_text : gui_colors.unmerged_text;
    const ImVec4 &id_colour = merged ? gui_colors.merged_text : gui_colors.unmerged_cl_id_text;
    // The stripe follows the commit number and not the row's place on the page, so a card keeps
    // its shade while the list scrolls.
    if (entry.project_commit_id % 2 == 1)
        draw->AddRectFilled(ImVec2(content_x - 8 * s, top),
                            ImVec2(content_x - 8 * s + f->width + f->scroll_x + 16 * s, top + f->rh),
                            ImGui::ColorConvertFloat4ToU32(ImVec4(0.165f, 0.165f, 0.165f, 1)));

    const Array<Kiv_Branch> &branches = f->project->branch_db.branches;
    u32 branch_colour = entry.branch_id >= 1 && entry.branch_id <= branches.size()
                            ? branches[entry.branch_id - 1].data.color
                            : gui_colors.trunk;
    // The box takes the frame's common id width, not this id's own, so the comments of all cards
    // start in one column.
    ImVec2 box_min(content_x, y1), box_max(content_x + f->id_width + 16 * s, y1 + t + 6 * s);
    draw->AddRectFilled(box_min, box_max, branch_colour, 3 * s);
    if (entry.cl_id == f->workspace->current_cl_id)
        draw->AddRect(box_min, box_max, ImGui::ColorConvertFloat4ToU32(gui_colors.current_cl_outline), 3 * s, 0, 2 * s);
    std::string_view id_text = kiv_cl_id_tprint(entry.cl_id);
    ImVec2 id_size = ImGui::CalcTextSize(id_text.data(), id_text.data() + id_text.size());
    text_at(ImVec2(box_min.x + (box_max.x - box_min.x - id_size.x) / 2, y1 + 3 * s), id_colour, id_text);

    if (!cl) {
        // Not stored here yet: the client fetches it, and the card fills in then.
        text_at(ImVec2(content_x + f->id_width + 24 * s, y1 + 3 * s), gui_colors.unmerged_text,
                "Loading changelist...");
        // This card has no button and is not recorded as hovered, so it cannot be selected or open
        // a menu until its changelist is present.
        ImGui::PopID();
        return;
    }

    // Line 2, left to right.
    f32 x = content_x;
    bool drew = false;
    if (entry.stable_state != Kiv_Stable_State::UNKNOWN) {
        bool stable = entry.stable_state == Kiv_Stable_State::STABLE;
        std::string_view icon = stable ? KIV_ICON_STABLE : KIV_ICON_UNSTABLE;
        text_at(ImVec2(x, y2), gui_colors.merged_text, icon);
        if (gui_item_hovered_for_tooltip()) gui_set_tooltip(stable ? "Stable" : "Unstable");
        x += ImGui::CalcTextSize(icon.data(), icon.data() + icon.size()).x + 8 * s;
        drew = true;
    }
    for (const Kiv_Content_Flag &flag : f->workspace->ws_file_db.content_flags) {
        // Flag ids 1 to 16 map to bits 0 to 15: id 3 tests the mask with 4. The range check comes
        // first, because an id of 0 would make the shift count invalid.
        bool present = flag.id >= 1 && flag.id <= 16 && (cl->content_flag_mask & (1u << (flag.id - 1)));
        if (!present && !flag.always_visible) continue;
        std::string_view display = flag.name.empty() ? std::string_view(flag.icon) : std::string_view(flag.name);
        std::string_view text = flag_text(flag.name, flag.icon);
        text_at(ImVec2(x, y2),
                ImGui::ColorConvertU32ToFloat4(present ? gui_colors.user_flag_success : gui_colors.user_flag_none),
                text);
        if (gui_item_hovered_for_tooltip()) gui_set_tooltip(tprint(present ? "Has %" : "Does not have %", display));
        x += ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + 8 * s;
        drew = true;
    }
    bool flag_hovered = false;
    bool first_flag = true;
    // Walks the project's definitions, not the changelist's entries, so flags appear in the same
    // order on each card. An entry whose flag is no longer defined is not shown, and a defined
    // flag without an entry counts as NONE.
    for (const Kiv_Build_Flag &flag : f->project->data.build_flags) {
        const Kiv_Build_Flag_Entry *e = nullptr;
        for (const Kiv_Build_Flag_Entry &be : cl->committed_revision.build_flags)
            if (be.id == flag.id) e = &be;
        Kiv_Build_Flag_State state = e ? e->state : Kiv_Build_Flag_State::NONE;
        if (!flag.always_visible && state == Kiv_Build_Flag_State::NONE) continue;
        // The separator is drawn once, before the first build flag, and only if something stands
        // to its left.
        if (first_flag && drew)
            draw->AddLine(ImVec2(x - 4 * s, y2), ImVec2(x - 4 * s, y2 + t), gui_colors.user_flag_none, 1);
        first_flag = false;
        std::string_view text = flag_text(flag.name, flag.icon);
        ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        // The click area is 8 units wider and 16 taller than the text and starts 8 above the line,
        // so the centred text still sits on the second line.
        ImVec2 button(size.x + 8 * s, size.y + 16 * s);
        ImGui::SetCursorScreenPos(ImVec2(x, y2 - 8 * s));
        std::string label(text);
        // The invisible buttons share one label, so the flag's id is what keeps them apart within
        // a card.
        ImGui::PushID(flag.id);
        ImGui::InvisibleButton("##flag", button);
        ImGui::PopID();
        ImU32 colour = state == Kiv_Build_Flag_State::RUNNING ? gui_colors.user_flag_running
                       : state == Kiv_Build_Flag_State::OK    ? gui_colors.user_flag_success
                       : state == Kiv_Build_Flag_State::FAIL  ? gui_colors.user_flag_failure
                                                              : gui_colors.user_flag_none;
        if (ImGui::IsItemHovered()) {
            colour = with_alpha(colour, gui_colors.alpha_user_flag_hovered);
            flag_hovered = true;
        }
        if (gui_item_hovered_for_tooltip())
            gui_set_tooltip(
                kiv_build_flag_tooltip_tprint(flag, state, e ? std::string_view(e->data) : std::string_view()));
        // A click counts on release over the same flag; pressing and then dragging away cancels
        // it. Opening is only noted here, since a popup opened under this card's id would not
        // match the one flag_menu begins.
        if (ImGui::IsItemDeactivated() && ImGui::IsItemHovered()) {
            history_clicked_flag_cl_id = entry.cl_id;
            history_clicked_flag_id = flag.id;
            f->open_flag_menu = true;
        }
        // The card's own button is left out while a flag is hovered, so pressing the flag has to
        // select the card itself.
        if (ImGui::IsItemActive()) {
            colour = with_alpha(colour, gui_colors.alpha_user_flag_pressed);
            f->ui->history_selected_shelf_id = {cl->id, cl->num_revisions};
        }
        centred_text(draw, ImVec2(x, y2 - 8 * s), ImVec2(x + button.x, y2 - 8 * s + button.y), colour, text);
        x += button.x;
    }

    ImU32 highlight = IM_COL32(0, 140, 255, 43);
    bool selected = f->ui->history_selected_shelf_id.cl_id == cl->id;
    bool draw_highlight = flag_hovered;
    // The card's button would overlap the flags, so it is submitted only when the pointer is on
    // none of them. Its width is kept at 1 or more because ImGui does not accept an empty
    // invisible button.
    if (!flag_hovered) {
        ImGui::SetCursorScreenPos(ImVec2(f->origin.x, top));
        ImGui::InvisibleButton(sprint("##selected-cl%", cl->id).c_str(),
                               ImVec2(std::max(1.0f, f->width - 15 * s * (f32)f->lanes - 29 * s), f->rh));
        if (ImGui::IsItemClicked(0)) f->ui->history_selected_shelf_id = {cl->id, cl->num_revisions};
        if (ImGui::IsItemActive()) highlight = IM_COL32(0, 140, 255, 112);
        draw_highlight = ImGui::IsItemActive() || ImGui::IsItemHovered() || selected;
    }
    if (!f->hovered && ImGui::IsItemHovered()) f->hovered = &entry;
    bool card_tooltip = !flag_hovered && gui_item_hovered_for_tooltip();
    if (draw_highlight)
        draw->AddRectFilled(ImVec2(f->origin.x, top), ImVec2(f->origin.x + f->width, top + f->rh), highlight);

    // A comment wider than the card is cut with "...", and shows whole on hover.
    f32 comment_x = content_x + f->id_width + 24 * s;
    std::string_view first_line = kiv_get_first_line_noalloc(cl->committed_revision.comment);
    std::string comment = gui_fit_text(first_line, f->origin.x + f->scroll_x + f->width - 16 * s - comment_x, false);
    text_at(ImVec2(comment_x, y1 + 3 * s), text_colour, comment);
    // The tooltip appears if the first line was shortened or the comment has further lines. A
    // one-line comment that fits gets none.
    if (card_tooltip && (comment != first_line || first_line.size() != cl->committed_revision.comment.size()))
        gui_set_tooltip(cl->committed_revision.comment);

    ImVec4 faint = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    faint.w *= 0.6f;
    std::string_view time = kiv_time_tprint(cl->commit_time, Kiv_Time_Zone::LOCAL, true, false);
    // The origin moves left as the list scrolls sideways, so adding scroll_x back pins this edge
    // to the visible right side. Time, name and tags are then placed leftwards from it, each
    // starting from the left edge of the one before.
    f32 right = f->origin.x + f->scroll_x + f->width - 16 * s;
    f32 time_x = right - ImGui::CalcTextSize(time.data(), time.data() + time.size()).x;
    text_at(ImVec2(time_x, y2), faint, time);
    std::string_view name = user_name(&f->client->user_db, cl->owner);
    f32 name_x = time_x - 8 * s - ImGui::CalcTextSize(name.data(), name.data() + name.size()).x;
    if (!name.empty()) text_at(ImVec2(name_x, y2), faint, name);

    std::span<const std::string_view> tags = kiv_project_get_cl_tags(f->project, cl->id);
    f32 tag_right = name_x - 8 * s;
    ImFont *font = ImGui::GetFont();
    f32 font_size = ImGui::GetFontSize();
    // Tags are placed from the right, so they are walked backwards to read in their stored order:
    // for "a" and "b", "b" goes next to the name and "a" to its left. The decrement inside the
    // condition also handles an empty list with an unsigned index.
    for (size_t i = tags.size(); i-- > 0;) {
        std::string_view tag = tags[i];
        ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, 0, tag.data(), tag.data() + tag.size());
        ImVec2 min(tag_right - size.x - 8 * s, y2), max(tag_right, y2 + size.y + 2 * s);
        draw->AddRectFilled(min, max, IM_COL32(230, 141, 27, 187), 3 * s);
        draw->AddText(font, font_size, ImVec2(min.x + 4 * s, min.y + 1 * s), IM_COL32(34, 34, 34, 255), tag.data(),
                      tag.data() + tag.size());
        tag_right = min.x - 8 * s;
    }
    ImGui::PopID();
}

// ---- The flag menu and the panel ------------------------------------------------

static void flag_menu(History_Frame *f) {
    // Opened at the same id level as the BeginPopup below, because ImGui finds a popup by an id
    // that includes the current id stack.
    if (f->open_flag_menu) ImGui::OpenPopup("##flag-context-menu");
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().WindowPadding);
    if (ImGui::BeginPopup("##flag-context-menu")) {
        const Kiv_Build_Flag *flag = nullptr;
        // Looked up again on each frame, since the definitions may change while the menu is open;
        // the branch further down then says so. If only the changelist is gone, the menu shows the
        // flag with state NONE and no data.
        for (const Kiv_Build_Flag &d : f->project->data.build_flags)
            if (d.id == history_clicked_flag_id) flag = &d;
        if (flag) {
            std::string_view data;
            Kiv_Build_Flag_State state = Kiv_Build_Flag_State::NONE;
            if (Kiv_Changelist *cl = kiv_project_get_cl(f->project, history_clicked_flag_cl_id))
                for (const Kiv_Build_Flag_Entry &e : cl->committed_revision.build_flags)
                    if (e.id == flag->id) {
                        data = e.data;
                        state = e.state;
                    }
            // The same text as the flag's tooltip is searched for links and copied to the
            // clipboard, so the menu offers what the user has just seen. Held as a string of its
            // own, it outlasts the later formatting calls in this loop.
            std::string text(kiv_build_flag_tooltip_tprint(*flag, state, data));
            for (std::string_view link : kiv_get_urls_from_string_talloc(text))
                if (ImGui::MenuItem(sprint("Open %", link).c_str()))
                    (void)kiv_history_open_flag_link(link);  // logs a refusal
            if (ImGui::MenuItem("Copy")) {
                log_info("Copied to clipboard:\n%", text);
                gui_set_clipboard("%", text);
            }
        } else {
            ImGui::TextDisabled("The build flag is no longer defined");
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
}

void kiv_gui_history_panel(Kiv_Client *client) {
    Kiv_Project *project = kiv_client_get_project(client);
    Kiv_Workspace *workspace = client->workspace;
    if (!project || !workspace || !workspace->ui) return;
    // Without the head changelist the panel stays empty. The check stands before any ImGui push,
    // so returning leaves no style or child window open.
    if (!kiv_project_get_cl(project, project->cl_db.head_cl_id)) return;
    History_Frame f;
    f.client = client;
    f.project = project;
    f.workspace = workspace;
    f.ui = workspace->ui;
    f.s = gui_scale;
    f.t = gui_text_line_height;
    // The two text lines plus 8 units above, 14 between and 8 below. With a line height of 16 at
    // scale 1 a card is 62 high. The offsets in card and in the graph rely on these same
    // distances.
    f.rh = 2 * f.t + 30 * f.s;

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("history-cards", ImVec2(0, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    ImVec2 avail = ImGui::GetContentRegionAvail();
    f.width = avail.x;
    f.scroll_x = ImGui::GetScrollX();
    ImVec2 start = ImGui::GetCursorPos();
    f.origin = ImGui::GetCursorScreenPos();
    s64 total = kiv_history_total(project);
    Kiv_History_Page page = kiv_history_page(avail.y, f.rh, ImGui::GetScrollY(), total);

    static Array<const Kiv_Changelist_Entry *> rows;  // keeps its capacity between frames
    // The order matters from here on: the rows give the lane key, the lanes give the width of the
    // graph, and that width decides where the cards' contents start.
    kiv_history_collect_rows(project, page.first, page.visible + 1, &rows);
    Kiv_History_Lane_Key key{client->session_id, (s64)project->branch_db.branches.size(), project->cl_db.head_cl_id,
                             rows.empty() ? 0 : rows.front()->cl_id, rows.empty() ? 0 : rows.back()->cl_id};
    kiv_history_lanes_refresh(&history_lanes, key, project->branch_db.branches, rows);
    f.lanes = (s64)history_lanes.lanes.size();

    if (!rows.empty()) {
        // The newest shown id is taken as the widest, but at least 1000 is measured, so the id
        // boxes do not change width while ids are still small.
        u32 widest = rows.front()->cl_id >= 1001 ? rows.front()->cl_id : 1000;
        std::string_view w = kiv_cl_id_tprint(widest);
        f.id_width = ImGui::CalcTextSize(w.data(), w.data() + w.size()).x;
        Kiv_History_Workspace view;
        view.current_cl_id = workspace->current_cl_id;
        view.committed_cl_ids = workspace->committed_cl_ids;
        // Kept between frames: scrolling on walks only the part of the history not yet walked.
        static Kiv_Held_Changelists held;
        // The oldest shown id bounds the walk: cards below the page need no merged state yet.
        kiv_project_update_held(project, view, rows.back()->cl_id, &held);
        f.merged = &held.held;
        // A card is placed by its index in the whole history, not on the page: with first at 4,
        // the page's first card sits four card heights below the origin.
        for (size_t k = 0; k < rows.size(); k++) card(&f, *rows[k], f.origin.y + (f32)(page.first + (s64)k) * f.rh);
        flag_menu(&f);
        Kiv_History_Graph_Frame graph;
        // Lane rows count from the first card of the page, so the graph's origin is moved down by
        // the cards skipped above it.
        graph.origin = ImVec2(f.origin.x, f.origin.y + (f32)page.first * f.rh);
        graph.card_height = f.rh;
        graph.current_cl_id = workspace->current_cl_id;
        graph.current_branch_id = workspace->branch_id;
        kiv_history_graph_draw(ImGui::GetWindowDrawList(), history_lanes, graph, project, rows);
    }
    // Moves to where the last card of the whole history would end, so the scroll range covers
    // cards that were not drawn: 1000 cards of 62 make 62000. The empty item makes ImGui count
    // that position as content.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + (f32)total * f.rh));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndChild();
    ImGui::PopStyleVar();

    bool open_menu = false;
    if (f.hovered)
        if (Kiv_Changelist *cl = kiv_project_get_cl(project, f.hovered->cl_id)) {
            f.ui->hovered_cl_id = cl->id;
            // The right button acts on release. The card is selected first, so the menu opens with
            // the selection already on the changelist under the pointer.
            if (ImGui::IsMouseReleased(1)) {
                f.ui->history_selected_shelf_id = {cl->id, cl->num_revisions};
                open_menu = true;
            }
        }
    if (open_menu) ImGui::OpenPopup("ui-changelist-context-menu");
    // A popup belongs to the window that opened it, so its menu is drawn here.
    kiv_gui_changelist_context_menu_render(client);
}
