#include "gui/Kiv_Gui_Connection.h"

#include <charconv>
#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Login_Popup.h"
#include "gui/Kiv_Gui_Path_Dialog.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Sections: Decisions, Widgets, Connection editor, Connect To Server.

Kiv_Gui_Connection_Popup *gui_connection_popup = nullptr;

// ---- Decisions ------------------------------------------------------------------

static bool server_port_valid(std::string_view text) {
    if (text.size() > 5) return false;
    s64 port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port >= 1024 && port <= 65535;
}

Kiv_Gui_Server_Split kiv_gui_split_server_text(std::string_view text) {
    Kiv_Gui_Server_Split split;
    size_t colon = text.rfind(':');
    // A bracketed address has colons of its own: only one after "]" separates a port.
    bool bracketed = !text.empty() && text[0] == '[';
    if (colon != std::string_view::npos && bracketed && !(colon >= 2 && text[colon - 1] == ']')) {
        colon = std::string_view::npos;
    }
    if (colon == std::string_view::npos) {
        split.host = text;
    } else {
        split.host = text.substr(0, colon);
        std::string_view port = text.substr(colon + 1);
        if (!port.empty()) {
            split.usable = server_port_valid(port);
            if (split.usable) split.port = port;
        }
    }
    // The host field holds at most its capacity less the zero.
    if ((s64)split.host.size() > KIV_GUI_HOST_CAPACITY - 1) split.usable = false;
    return split;
}

std::string_view kiv_gui_server_problem(std::string_view server_text) {
    if (kiv_gui_split_server_text(server_text).usable) return "";
    size_t colon = server_text.rfind(':');
    std::string_view host = colon == std::string_view::npos ? server_text : server_text.substr(0, colon);
    if ((s64)host.size() > KIV_GUI_HOST_CAPACITY - 1) return "The server's host name is too long.";
    return "The server's port must be a number from 1024 to 65535.";
}

std::string_view kiv_gui_email_problem(std::string_view email) {
    return kiv_gui_email_valid(email) ? "" : "Enter an email address (name@host).";
}

bool kiv_gui_email_valid(std::string_view text) {
    if (text.empty() || text[0] == '@') return false;
    size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    return at + 1 < text.size();
}

std::string kiv_gui_connection_def_text(const Kiv_Connection_Def &def) {
    if (!def.name.empty()) return sprint("%|% (%:%)", def.email, def.name, def.host, def.port);
    return sprint("%|%:%", def.email, def.host, def.port);
}

s64 kiv_gui_clamp_connection_index(Kiv_Gui *gui) {
    s64 count = (s64)gui->connection_defs.size();
    s64 &index = gui->current_connection_index;
    if (count == 0) {
        index = -1;
    } else if (index < 0) {
        index = 0;
    } else if (index >= count) {
        index = count - 1;
    }
    return index;
}

Kiv_Connection_Def *kiv_gui_get_connection_def(Kiv_Gui *gui, s64 index) {
    if (index < 0) index = kiv_gui_clamp_connection_index(gui);
    if (index < 0 || index >= (s64)gui->connection_defs.size()) return nullptr;
    return &gui->connection_defs[(size_t)index];
}

std::string kiv_gui_get_connection_def_str(Kiv_Gui *gui, s64 index) {
    Kiv_Connection_Def *def = kiv_gui_get_connection_def(gui, index);
    return def ? kiv_gui_connection_def_text(*def) : std::string();
}

Kiv_Connection_Def kiv_gui_connection_from_fields(std::string_view name, std::string_view host, std::string_view port,
                                                  std::string_view email) {
    Kiv_Connection_Def def;
    def.name = std::string(name);
    def.host = std::string(host.empty() ? KIV_GUI_DEFAULT_HOST : host);
    def.port = std::string(port.empty() ? KIV_GUI_DEFAULT_PORT : port);
    def.email = std::string(email);
    return def;
}

// ---- Widgets --------------------------------------------------------------------

template <s64 N> static bool fixed_input(const char *id, const char *hint, String_Fixed<N> *fixed, f32 width) {
    ImGui::SetNextItemWidth(width);
    bool edited = ImGui::InputTextWithHint(id, hint, fixed->data, (size_t)N);
    if (edited) fixed->count = (s64)strlen(fixed->data);
    return edited;
}

static void label_at(const char *label, f32 label_offset) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(label_offset);
}

bool kiv_gui_email_input(String_Fixed<KIV_GUI_EMAIL_CAPACITY> *email, f32 label_offset, f32 width) {
    // The text as it was before this frame's edit, as the other rows answer.
    bool usable = kiv_gui_email_valid(gui_fixed_view(*email));
    label_at("Email", label_offset);
    fixed_input("##email", "", email, width);
    // An empty field is only not filled in yet.
    if (!usable && email->count > 0 && !ImGui::IsItemActive()) gui_mark_bad_item();
    return usable;
}

static bool split_into_fields(Kiv_Gui_Connection_Fields *fields) {
    Kiv_Gui_Server_Split split = kiv_gui_split_server_text(gui_fixed_view(fields->server));
    gui_fixed_set(&fields->host, split.host);
    gui_fixed_set(&fields->port, split.port);
    return split.usable;
}

bool kiv_gui_server_input(Kiv_Gui_Connection_Fields *fields, f32 label_offset, f32 width) {
    bool usable = split_into_fields(fields);
    label_at("Server", label_offset);
    f32 half = (width - gui_item_spacing.x) * 0.5f;
    bool edited = fixed_input("##server", "localhost:9000", &fields->server, half);
    if (!usable) gui_mark_bad_item();
    ImGui::SameLine();
    fixed_input("##server-name", "Name (optional)", &fields->name, half);
    if (edited) usable = split_into_fields(fields);
    return usable;
}

static void copy_def_into_fields(const Kiv_Connection_Def &def, Kiv_Gui_Connection_Fields *fields) {
    gui_fixed_set(&fields->email, def.email);
    gui_fixed_set(&fields->name, def.name);
    gui_fixed_set(&fields->host, def.host);
    gui_fixed_set(&fields->port, def.port);
}

bool kiv_gui_connection_dropdown(Kiv_Gui *gui, Kiv_Gui_Connection_Fields *fields, f32 label_offset, f32 width) {
    if (gui->connection_defs.empty()) {
        bool email = kiv_gui_email_input(&fields->email, label_offset, width);
        bool server = kiv_gui_server_input(fields, label_offset, width);
        return email && server;
    }
    label_at("Connection", label_offset);
    ImGui::SetNextItemWidth(width);
    std::string preview = kiv_gui_get_connection_def_str(gui, -1);
    s64 open_editor = -2;  // -2: none, -1: a new one, else that one
    if (ImGui::BeginCombo("##connection", preview.c_str())) {
        for (size_t i = 0; i < gui->connection_defs.size(); i++) {
            ImGui::PushID((int)i);
            std::string text = kiv_gui_connection_def_text(gui->connection_defs[i]);
            if (ImGui::Selectable(text.c_str(), (s64)i == gui->current_connection_index)) {
                gui->current_connection_index = (s64)i;
            }
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::Selectable("New Connection...")) open_editor = -1;
        bool none = gui->current_connection_index < 0;
        ImGui::BeginDisabled(none);
        if (ImGui::Selectable("Edit Connection...")) open_editor = gui->current_connection_index;
        if (ImGui::Selectable("Delete Connection")) {
            // Written with the next save of the settings.
            gui->connection_defs.erase(gui->connection_defs.begin() + (ptrdiff_t)gui->current_connection_index);
            if (gui->current_connection_index >= (s64)gui->connection_defs.size())
                gui->current_connection_index = (s64)gui->connection_defs.size() - 1;
        }
        ImGui::EndDisabled();
        ImGui::EndCombo();
    } else {
        if (Kiv_Connection_Def *def = kiv_gui_get_connection_def(gui, -1)) copy_def_into_fields(*def, fields);
    }
    // Opened at the caller's level, where the editor's popup is drawn.
    if (open_editor >= -1) kiv_gui_connections_popup_open(gui, open_editor);
    return true;
}

void kiv_gui_note_text(std::string_view text) {
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.6f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleVar();
}

// ---- Connection editor ------------------------------------------------------------

void kiv_gui_connections_popup_open(Kiv_Gui *gui, s64 index) {
    if (gui_connection_popup) return;
    Kiv_Gui_Connection_Popup *popup = new Kiv_Gui_Connection_Popup;
    bool edit = index >= 0 && index < (s64)gui->connection_defs.size();
    if (edit) {
        const Kiv_Connection_Def &def = gui->connection_defs[(size_t)index];
        gui_fixed_set(&popup->fields.name, def.name);
        if (!def.host.empty() || !def.port.empty())
            gui_fixed_set(&popup->fields.server, tprint("%:%", def.host, def.port));
        gui_fixed_set(&popup->fields.email, def.email);
        popup->edit_index = index;
    }
    popup->title = sprint("% Connection##connection_edit_popup", edit ? "Edit" : "Add");
    gui_connection_popup = popup;
    ImGui::OpenPopup(popup->title.c_str());
}

void kiv_gui_connections_popup(Kiv_Gui *gui) {
    Kiv_Gui_Connection_Popup *popup = gui_connection_popup;
    if (!popup) return;
    ImGui::SetNextWindowSize(ImVec2(500 * gui_scale, 0), ImGuiCond_Once);
    bool keep = true;
    if (ImGui::BeginPopupModal(popup->title.c_str(), &keep)) {
        gui_text_capture_start();
        f32 label_offset = 100 * gui_scale;
        f32 width = ImGui::GetContentRegionAvail().x - label_offset;
        Kiv_Gui_Connection_Fields &f = popup->fields;
        bool email = kiv_gui_email_input(&f.email, label_offset, width);
        bool server = kiv_gui_server_input(&f, label_offset, width);
        bool adding = popup->edit_index < 0;
        ImGui::BeginDisabled(!(email && server));
        if (ImGui::Button(adding ? "Add" : "Edit", ImVec2(60 * gui_scale, 0))) {
            Kiv_Connection_Def def = kiv_gui_connection_from_fields(gui_fixed_view(f.name), gui_fixed_view(f.host),
                                                                    gui_fixed_view(f.port), gui_fixed_view(f.email));
            if (adding || popup->edit_index >= (s64)gui->connection_defs.size()) {
                gui->current_connection_index = (s64)gui->connection_defs.size();
                gui->connection_defs.push_back(std::move(def));
            } else {
                gui->connection_defs[(size_t)popup->edit_index] = std::move(def);
                gui->current_connection_index = popup->edit_index;
            }
            (void)kiv_gui_save_settings(gui);  // logged; the list holds it for this run
            ImGui::CloseCurrentPopup();
            keep = false;
        }
        ImGui::EndDisabled();
        std::string_view problem = kiv_gui_email_problem(gui_fixed_view(f.email));
        if (problem.empty()) problem = kiv_gui_server_problem(gui_fixed_view(f.server));
        gui_disabled_reason(problem);
        gui_text_capture_stop();
        ImGui::EndPopup();
    }
    if (!keep) {
        delete popup;
        gui_connection_popup = nullptr;
    }
}

// ---- Connect To Server ------------------------------------------------------------

// Kept for the whole run: the popup shows what was typed last time.
static Kiv_Gui_Connection_Fields connect_fields;

void kiv_gui_connect_to_server_popup(Kiv_Gui *gui) {
    ImGui::SetNextWindowSize(ImVec2(500 * gui_scale, 0), ImGuiCond_Appearing);
    bool keep = true;
    if (!ImGui::BeginPopupModal(KIV_GUI_CONNECT_POPUP, &keep, ImGuiWindowFlags_NoSavedSettings)) return;
    gui_text_capture_start();
    Kiv_Gui_Form_Layout saved = gui_form_layout;
    gui_form_layout.label_width = 150 * gui_scale;
    gui_form_layout.input_width = ImGui::GetContentRegionAvail().x - gui_form_layout.label_width;
    bool valid =
        kiv_gui_connection_dropdown(gui, &connect_fields, gui_form_layout.label_width, gui_form_layout.input_width);
    Kiv_Client *client = kiv_gui_current_client(gui);
    ImGui::Spacing();
    ImGui::BeginDisabled(!valid || !client);
    bool connect = ImGui::Button("Connect");
    ImGui::EndDisabled();
    if (!client) {
        gui_disabled_reason("Open a Workspace first.");
    } else if (gui->connection_defs.empty()) {
        std::string_view problem = kiv_gui_email_problem(gui_fixed_view(connect_fields.email));
        if (problem.empty()) problem = kiv_gui_server_problem(gui_fixed_view(connect_fields.server));
        gui_disabled_reason(problem);
    }
    if (connect) {
        Kiv_Connection_Def def;
        if (!gui->connection_defs.empty()) {
            def = *kiv_gui_get_connection_def(gui, -1);
        } else {
            const Kiv_Gui_Connection_Fields &f = connect_fields;
            def = kiv_gui_connection_from_fields(gui_fixed_view(f.name), gui_fixed_view(f.host), gui_fixed_view(f.port),
                                                 gui_fixed_view(f.email));
            // Saved with the next save of the settings.
            gui->current_connection_index = (s64)gui->connection_defs.size();
            gui->connection_defs.push_back(def);
        }
        client->host = def.host;
        client->port = def.port;
        client->email = def.email;
        (void)kiv_client_save_workspace(client);  // logged by the saver; the client connects anyway
        kiv_client_connect(client);
        keep = false;
    }
    kiv_gui_connections_popup(gui);
    if (!keep) ImGui::CloseCurrentPopup();
    gui_text_capture_stop();
    ImGui::EndPopup();
    gui_form_layout = saved;
}

void kiv_gui_connection_popups(Kiv_Gui *gui) {
    kiv_gui_request_password_popup(gui);
    kiv_gui_connect_to_server_popup(gui);
    kiv_gui_path_dialog_frame();
}
