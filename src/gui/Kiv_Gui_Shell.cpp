/*
 * Hands texts and addresses from the GUI to desktop programs, and turns a folder into the current
 * workspace. Notifications get their arguments from kiv_gui_tray_arguments, which cuts both texts
 * and takes the next id. Mail addresses go through kiv_open_url, so they meet the same check as
 * web links. Programs are started and not waited for: true means started, not shown or opened.
 * Opening a folder moves the current client index and the context's logger together.
 */
#include "gui/Kiv_Gui_Shell.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Process.h"
#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "gui/platform/Kiv_Platform_Window.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Workspace.h"

// ---- Tray notifications and taskbar flash ---------------------------------------

std::string_view kiv_gui_text_cut(std::string_view text, s64 max_characters) {
    // Counts UTF-8 lead bytes and cuts just before the one that would exceed the limit. With a
    // limit of 2, "héllo" is cut at byte 3, after the two bytes of "é", and gives "hé". The result
    // is a view into text, so it lives no longer than text does.
    s64 characters = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (((u8)text[i] & 0xC0) == 0x80) continue;  // inside a character
        if (characters == max_characters) return text.substr(0, i);
        characters++;
    }
    return text;
}

static u32 last_tray_id = 0;

Array<std::string> kiv_gui_tray_arguments(std::string_view title, std::string_view text) {
    // Raised before use, so the first id is 1. A call uses up its id even if the program then
    // fails to start.
    last_tray_id += 1;
    return {"notify-send",
            "--app-name=Kiv",
            "--urgency=normal",
            "--expire-time=10000",
            "--hint=string:x-kiv-id:" + std::to_string(last_tray_id),
            std::string(kiv_gui_text_cut(title, KIV_GUI_TRAY_TITLE_MAX)),
            std::string(kiv_gui_text_cut(text, KIV_GUI_TRAY_TEXT_MAX))};
}

bool os_notification_show(std::string_view title, std::string_view text) {
    // Without a session bus nobody shows it: not an error.
    if (get_environment_variable("DBUS_SESSION_BUS_ADDRESS").empty()) return false;
    std::string program;
    if (!process_find_program("notify-send", &program)) return false;
    Array<std::string> arguments = kiv_gui_tray_arguments(title, text);
    // These views point into arguments and program, so both must stay alive until the start call
    // below. The bare name in the first place then gives way to the path that was found.
    Array<std::string_view> argv(arguments.begin(), arguments.end());
    argv[0] = program;
    return process_start_and_let_go(argv);
}

void kiv_platform_window_flash(Kiv_Platform_Window *window) {
    if (window && window->glfw_window) glfwRequestWindowAttention(window->glfw_window);
}

void kiv_platform_window_flash_clear(Kiv_Platform_Window *) {}

// ---- Links ----------------------------------------------------------------------

static bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && kiv_equals_nocase_ascii(text.substr(0, prefix.size()), prefix);
}

bool kiv_gui_url_allowed(std::string_view address) {
    // One argument: nothing that the opener could read as an option or a second word.
    for (char c : address) {
        if ((u8)c < 0x20 || c == 0x7F) return false;
    }
    bool web = starts_with_nocase(address, "http://") || starts_with_nocase(address, "https://");
    bool mail = starts_with_nocase(address, "mailto:");
    std::string_view rest = address.substr(web ? address.find("//") + 2 : mail ? 7 : 0);
    return (web || mail) && !rest.empty();
}

bool kiv_open_url(std::string_view address) {
    if (!kiv_gui_url_allowed(address)) {
        // Escaped for the log, since a refused address may hold control characters.
        log_error("Refused to open '%': only http, https and mailto addresses are opened", kiv_log_escape(address));
        return false;
    }
    std::string_view argv[] = {KIV_SYSTEM_OPENER, address};
    if (process_start_and_let_go(argv)) return true;
    log_error("Failed to open '%'", address);
    return false;
}

// An empty address becomes a bare "mailto:", which kiv_open_url refuses.
bool kiv_open_mail(std::string_view address) { return kiv_open_url(tprint("mailto:%", address)); }

// ---- Workspaces -----------------------------------------------------------------

static s64 client_index_of(const Kiv_Gui *gui, std::string_view folder) {
    for (size_t i = 0; i < gui->clients.size(); i++) {
        if (gui->clients[i]->workspace->path == folder) return (s64)i;
    }
    return -1;
}

Kiv_Client *kiv_gui_open_local_folder(Kiv_Gui *gui, std::string_view folder) {
    if (folder.empty()) return nullptr;
    // Normalized before the lookup, because client_index_of compares paths byte for byte. The copy
    // also keeps the path independent of temporary storage.
    std::string path(kiv_get_normalized_directory_path_talloc(folder));
    if (!is_directory(path)) return nullptr;
    // A folder that already has a client is only switched to; the list of known workspaces is
    // neither changed nor saved.
    if (s64 known = client_index_of(gui, path); known >= 0) {
        gui->current_client_index = known;
        context.logger = &Kiv_Client_Logger_Data::logger;
        context.logger_data = &gui->clients[(size_t)known]->logger_data;
        return gui->clients[(size_t)known];
    }
    Kiv_Client *client = kiv_gui_create_client(gui, path, Kiv_Connection_Def{}, true);
    if (!client) return nullptr;
    bool listed = false;
    for (const std::string &f : gui->local_folders) listed = listed || f == path;
    // Added once only, as the folder may be in the list without having a client in this run.
    if (!listed) gui->local_folders.push_back(path);
    (void)kiv_workspaces_save(gui->local_folders, app->app_data_path);  // logged; the list holds it for this run
    gui->current_client_index = client_index_of(gui, path);
    // The GUI's own lines go to the log of the client shown.
    context.logger = &Kiv_Client_Logger_Data::logger;
    context.logger_data = &client->logger_data;
    return client;
}
