#include "gui/Kiv_Gui_Create_Workspace.h"

#include <imgui.h>

#include "Platform/Platform_File.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "workspace/Kiv_Workspace.h"

// Sections: Decisions, No workspace, Wizard.

Kiv_Gui_Wizard gui_wizard;

static constexpr std::string_view PATH_DIALOG_ASKER = "create-workspace";

// ---- Decisions ------------------------------------------------------------------

// A workspace above the folder, or one known below it or, with look_inside,
// right in it; empty when there is none.
static std::string nested_workspace(const std::string &folder, std::span<const std::string> known, bool look_inside,
                                    Kiv_Gui_Wizard_Note *note) {
    for (size_t end = folder.find_last_of("/\\", folder.size() - 2); end != std::string::npos && end > 0;
         end = folder.find_last_of("/\\", end - 1)) {
        std::string above = folder.substr(0, end + 1);
        if (kiv_is_workspace(above)) {
            *note = Kiv_Gui_Wizard_Note::INSIDE_WORKSPACE;
            return above;
        }
    }
    *note = Kiv_Gui_Wizard_Note::HOLDS_WORKSPACE;
    for (const std::string &k : known)
        if (k.size() > folder.size() && k.starts_with(folder)) return k;
    Array<Directory_Entry> entries;
    if (look_inside && list_directory(folder, &entries))
        for (const Directory_Entry &e : entries)
            if (e.is_directory && kiv_is_workspace(folder + e.name + "/")) return folder + e.name + "/";
    *note = Kiv_Gui_Wizard_Note::NONE;
    return "";
}

Kiv_Gui_Wizard_Path kiv_gui_wizard_check_path(std::string_view path, std::span<const std::string> known,
                                              bool look_inside) {
    Kiv_Gui_Wizard_Path r;
    if (path.empty()) return r;
    // The folder the path leads to, as a workspace would be made there: a
    // link into another workspace, or "..", cannot hide where that is.
    std::string resolved = get_resolved_path(path);
    r.folder = resolved.empty() ? std::string(path) : resolved;
    if (r.folder.back() != '/' && r.folder.back() != '\\') r.folder += '/';
    if (!is_directory(r.folder)) {
        r.note = Kiv_Gui_Wizard_Note::NOT_A_DIRECTORY;
    } else if (kiv_is_workspace(r.folder)) {
        r.mode = Kiv_Gui_Wizard_Mode::OPEN;
        r.note = Kiv_Gui_Wizard_Note::ALREADY_WORKSPACE;
        r.acceptable = true;
    } else {
        r.workspace = nested_workspace(r.folder, known, look_inside, &r.note);
        r.acceptable = r.workspace.empty();
    }
    return r;
}

std::string kiv_gui_wizard_note_text(const Kiv_Gui_Wizard_Path &path) {
    switch (path.note) {
        case Kiv_Gui_Wizard_Note::NONE: return {};
        case Kiv_Gui_Wizard_Note::ALREADY_WORKSPACE: return "Selected path is already an Kiv Workspace.";
        case Kiv_Gui_Wizard_Note::NOT_A_DIRECTORY: return "Selected path is not a directory.";
        case Kiv_Gui_Wizard_Note::INSIDE_WORKSPACE:
            return sprint("Selected path is inside the Kiv Workspace %.", path.workspace);
        case Kiv_Gui_Wizard_Note::HOLDS_WORKSPACE:
            return sprint("Selected path holds the Kiv Workspace %.", path.workspace);
    }
    return {};
}

void kiv_gui_wizard_open(Kiv_Gui *gui) {
    gui_wizard.error.clear();  // the form itself is kept: it shows what was typed last time
    gui->is_creating_workspace = true;
}

std::string_view kiv_gui_wizard_effective_port(std::string_view port) {
    return port.empty() ? KIV_GUI_DEFAULT_PORT : port;
}

static bool is_localhost(std::string_view host) {
    if (host.size() != 9) return false;
    for (size_t i = 0; i < host.size(); i++) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != KIV_GUI_DEFAULT_HOST[i]) return false;
    }
    return true;
}

bool kiv_gui_wizard_local_server_clash(const Array<Kiv_Connection_Def> &defs, std::string_view effective_port) {
    for (const Kiv_Connection_Def &d : defs) {
        if ((is_localhost(d.host) || d.host == KIV_GUI_BUILT_IN_HOST) && d.port == effective_port) return true;
    }
    return false;
}

bool kiv_gui_wizard_can_confirm(const Kiv_Gui_Wizard_Path &path, bool connection_valid, bool built_in,
                                bool port_valid) {
    if (!path.acceptable) return false;
    if (path.mode == Kiv_Gui_Wizard_Mode::OPEN) return true;
    return connection_valid && (!built_in || port_valid);
}

std::string_view kiv_gui_wizard_blocked_reason(const Kiv_Gui_Wizard_Path &path, std::string_view connection_problem,
                                               bool built_in, bool port_valid) {
    if (path.folder.empty()) return "Choose the Workspace's folder first.";
    if (!path.workspace.empty()) return "A Workspace cannot lie inside another or hold one.";
    if (!path.acceptable) return "The Workspace's folder does not exist.";
    if (path.mode == Kiv_Gui_Wizard_Mode::OPEN) return "";
    if (built_in && !port_valid) return "The port must be a number from 1024 to 65535.";
    return connection_problem;
}

bool kiv_gui_wizard_can_make_folder(std::string_view path) {
    if (path.empty()) return false;
    std::string folder(path);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return !file_exists(folder);
}

bool kiv_gui_wizard_confirm(Kiv_Gui *gui, const Kiv_Gui_Wizard_Path &path) {
    Kiv_Gui_Wizard &w = gui_wizard;
    w.error.clear();
    bool create = path.mode == Kiv_Gui_Wizard_Mode::CREATE;
    // The folders right in it are looked at once, here, not every frame.
    Kiv_Gui_Wizard_Path checked = create ? kiv_gui_wizard_check_path(path.folder, gui->local_folders, true) : path;
    if (!path.acceptable || !checked.acceptable) {
        w.error = kiv_gui_wizard_note_text(path.acceptable ? checked : path);
        return false;
    }
    Kiv_Client *client = kiv_gui_open_local_folder(gui, path.folder);
    if (!client) {
        w.error = sprint("Could not open % as a workspace; the log says why.", path.folder);
        log_error("%", w.error);
        return false;
    }
    gui->is_creating_workspace = false;
    if (!create) return true;

    // The built-in server's folder only for a workspace made here, once its
    // client exists: a failure before leaves nothing behind.
    if (w.built_in) {
        std::string server_folder = path.folder + std::string(KIV_GUI_BUILT_IN_SERVER_FOLDER);
        if (!make_directory(server_folder, 0700)) log_error("Failed to create directory %", server_folder);
    }
    const Kiv_Gui_Connection_Fields &f = w.fields;
    Kiv_Connection_Def def =
        w.built_in ? kiv_gui_connection_from_fields("", KIV_GUI_BUILT_IN_HOST, gui_fixed_view(w.built_in_port),
                                                    gui_fixed_view(f.email))
                   : kiv_gui_connection_from_fields(gui_fixed_view(f.name), gui_fixed_view(f.host),
                                                    gui_fixed_view(f.port), gui_fixed_view(f.email));
    bool known = false;
    for (const Kiv_Connection_Def &d : gui->connection_defs)
        known = known || (d.host == def.host && d.port == def.port && d.email == def.email);
    if (!known) {
        gui->current_connection_index = (s64)gui->connection_defs.size();
        gui->connection_defs.push_back(def);
        (void)kiv_gui_save_settings(gui);  // logged; the list holds it for this run
    }
    client->host = def.host;
    client->port = def.port;
    client->email = def.email;
    (void)kiv_client_save_workspace(client);  // logged by the saver; the client connects anyway
    kiv_client_connect(client);
    return true;
}

// ---- No workspace ---------------------------------------------------------------

// A text wider than the room wraps inside it.
static void centred_text(std::string_view text) {
    f32 avail = ImGui::GetContentRegionAvail().x;
    f32 w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    if (w > avail) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        return;
    }
    ImGui::SetCursorPosX((avail - w) * 0.5f + ImGui::GetCursorPosX());
    gui_label(text);
}

void kiv_gui_render_no_workspace(Kiv_Gui *gui) {
    f32 space = std::max(0.0f, (ImGui::GetContentRegionAvail().y - 200 * gui_scale) * 0.5f);
    ImGui::Dummy(ImVec2(0, space));
    centred_text("No known Kiv Workspaces");
    ImGui::Dummy(ImVec2(0, 20 * gui_scale));
    ImVec2 button(250 * gui_scale, 65 * gui_scale);
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetContentRegionAvail().x - button.x) * 0.5f) + ImGui::GetCursorPosX());
    if (ImGui::Button("Create New Workspace", button)) kiv_gui_wizard_open(gui);
    ImGui::Dummy(ImVec2(0, 20 * gui_scale));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
    centred_text("A Workspace is a local folder where you'll be working from.");
    centred_text("You can choose an empty folder or with existing content.");
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, space));
}

// ---- Wizard ---------------------------------------------------------------------

static const char BUILT_IN_TOOLTIP[] =
    "Built-in Server means that the client will also create a server\nin your Workspace folder, under "
    ".kiv_server/.\n\nEvery time you open this Workspace it will run the server\nfor you in the background.\n\nThis is "
    "specially useful for you to try out Kiv, or if you\nwant to work alone but still have versioning control "
    "features.\n";

void kiv_gui_render_create_workspace(Kiv_Gui *gui) {
    Kiv_Gui_Wizard &w = gui_wizard;
    std::string chosen;
    if (kiv_gui_path_dialog_take(PATH_DIALOG_ASKER, &chosen) && (s64)chosen.size() < KIV_GUI_WIZARD_PATH_CAPACITY) {
        memcpy(w.path, chosen.c_str(), chosen.size() + 1);
    }

    f32 label_col = 180 * gui_scale;
    f32 avail = ImGui::GetContentRegionAvail().x;
    // A narrow region keeps the form inside it.
    f32 field_w = std::max(std::min(400 * gui_scale, avail - label_col - gui_item_spacing.x), 120 * gui_scale);
    ImGui::Dummy(ImVec2(0, std::max(0.0f, (ImGui::GetContentRegionAvail().y - 250 * gui_scale) * 0.5f)));
    centred_text("Create New Workspace");
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail * 0.5f - (label_col + field_w) * 0.5f));
    f32 group_x = ImGui::GetCursorPosX();
    ImGui::BeginGroup();

    ImGui::TextUnformatted("Workspace");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Path");
    ImGui::SameLine(label_col);
    f32 dots_w = 40 * gui_scale;
    ImGui::SetNextItemWidth(field_w - gui_item_spacing.x - dots_w);
    ImGui::InputText("##workspace-path", w.path, sizeof w.path);
    // A path longer than the field shows whole in its tooltip.
    if (!ImGui::IsItemActive() && gui_item_hovered_for_tooltip() &&
        ImGui::CalcTextSize(w.path).x > ImGui::GetItemRectSize().x - 2 * gui_frame_padding.x) {
        gui_set_tooltip(w.path);
    }
    ImGui::SameLine();
    if (ImGui::Button("...", ImVec2(dots_w, 0))) kiv_gui_choose_folder(PATH_DIALOG_ASKER);

    Kiv_Gui_Wizard_Path path = kiv_gui_wizard_check_path(w.path, gui->local_folders);
    if (path.note != Kiv_Gui_Wizard_Note::NONE) ImGui::SetCursorPosX(group_x + label_col);
    if (path.note == Kiv_Gui_Wizard_Note::ALREADY_WORKSPACE) kiv_gui_note_text(kiv_gui_wizard_note_text(path));
    if (path.note == Kiv_Gui_Wizard_Note::INSIDE_WORKSPACE || path.note == Kiv_Gui_Wizard_Note::HOLDS_WORKSPACE)
        kiv_gui_error_text(kiv_gui_wizard_note_text(path));
    if (path.note == Kiv_Gui_Wizard_Note::NOT_A_DIRECTORY) {
        kiv_gui_error_text(kiv_gui_wizard_note_text(path));
        // A folder that is not there yet can be made here.
        if (kiv_gui_wizard_can_make_folder(w.path)) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Create Folder")) {
                if (make_directory_recursive(path.folder)) {
                    w.error.clear();
                } else {
                    w.error = sprint("Failed to create directory %", path.folder);
                    log_error("%", w.error);
                }
            }
        }
    }

    bool connection_valid = true, port_valid = true;
    std::string_view connection_problem;
    if (path.mode == Kiv_Gui_Wizard_Mode::CREATE) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Built-in Server?");
        bool hovered = gui_item_hovered_for_tooltip();
        ImGui::SameLine(label_col);
        ImGui::Checkbox("##built-in-server", &w.built_in);
        hovered = hovered || gui_item_hovered_for_tooltip();
        if (hovered) gui_set_tooltip(BUILT_IN_TOOLTIP);
        if (w.built_in) {
            ImGui::SameLine();
            f32 offset = ImGui::GetCursorPosX() - group_x;
            port_valid = kiv_gui_port_input(w.built_in_port.data, &w.built_in_port.count, label_col + field_w - offset);
            std::string_view port = kiv_gui_wizard_effective_port(gui_fixed_view(w.built_in_port));
            if (kiv_gui_wizard_local_server_clash(gui->connection_defs, port)) {
                kiv_gui_note_text(
                    tprint("Keep in mind that there's another local server with port %,\nwhich means you can't have "
                           "them both running at the same time.",
                           port));
            }
        }
        ImGui::Dummy(ImVec2(0, 20 * gui_scale));
        if (w.built_in) {
            connection_valid = kiv_gui_email_input(&w.fields.email, label_col, field_w);
            if (!connection_valid) connection_problem = kiv_gui_email_problem(gui_fixed_view(w.fields.email));
        } else {
            // A saved connection is chosen whole; typed fields have their own reasons.
            bool typed = gui->connection_defs.empty();
            connection_valid = kiv_gui_connection_dropdown(gui, &w.fields, label_col, field_w);
            if (!connection_valid && typed) {
                connection_problem = kiv_gui_email_problem(gui_fixed_view(w.fields.email));
                if (connection_problem.empty())
                    connection_problem = kiv_gui_server_problem(gui_fixed_view(w.fields.server));
            }
        }
    }

    ImGui::Dummy(ImVec2(0, 20 * gui_scale));
    if (ImGui::Button("Cancel")) gui->is_creating_workspace = false;
    ImGui::SameLine();
    const char *confirm = path.mode == Kiv_Gui_Wizard_Mode::OPEN ? "Open" : "Create";
    bool can_confirm = kiv_gui_wizard_can_confirm(path, connection_valid, w.built_in, port_valid);
    ImGui::BeginDisabled(!can_confirm);
    bool confirmed = ImGui::Button(confirm);
    ImGui::EndDisabled();
    if (!can_confirm)
        gui_disabled_reason(kiv_gui_wizard_blocked_reason(path, connection_problem, w.built_in, port_valid));
    if (!w.error.empty()) kiv_gui_error_text(w.error);
    ImGui::EndGroup();
    if (confirmed) (void)kiv_gui_wizard_confirm(gui, path);  // a failure shows in the form and the log
}

void kiv_gui_create_workspace_page(Kiv_Gui *gui) {
    if (gui->is_creating_workspace) {
        kiv_gui_render_create_workspace(gui);
    } else {
        kiv_gui_render_no_workspace(gui);
    }
    kiv_gui_connections_popup(gui);
}
