#pragma once
// The frame of the GUI's floating tool windows: each is an entity whose record
// begins with a Kiv_Window (through a Kiv_Client_Window when it works for one
// client); the main window keeps the open ones in window_ids and draws them
// every frame, newest first. A window ends by calling its own close
// procedure, which ends in kiv_window_destroy. Also a generic OK/Cancel dialog.
#include <type_traits>

#include "app/Kiv_App.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "util/Kiv_Entity.h"
#include "util/Kiv_Event.h"

struct Kiv_Window {
    Kiv_Entity entity;
    std::string title;  // the window's title and widget name; c_str() is zero-terminated
    void (*render)(Kiv_Window *window) = nullptr;
    void (*close)(Kiv_Window *window) = nullptr;
};

// A window bound to one client: it works for the client of that session only.
struct Kiv_Client_Window {
    Kiv_Window window;
    s64 client_session_id = -1;
};

template <class T> Kiv_Window *kiv_window_of(T *record) { return reinterpret_cast<Kiv_Window *>(record); }

template <class T> constexpr bool kiv_window_has_client = requires(T t) { t.client_window.client_session_id; };

// A unique window of this type, title and client comes back as it is when
// open; otherwise a new one is made and registered. Windows of two clients
// never share a record, whatever their titles. The caller fills in render,
// close and its own members of a new window.
template <class T>
T *kiv_window_create(Kiv_Gui_Main_Window *main, std::string_view title, bool unique, s64 client_session_id = -1) {
    Kiv_Entity_Manager *entities = &app->entity_manager;
    if (unique) {
        for (Bucket_Locator id : main->window_ids) {
            Kiv_Entity *e = kiv_entity_manager_find(entities, id);
            if (!e || e->type != kiv_entity_type<T>()) continue;
            T *record = reinterpret_cast<T *>(e);
            if (kiv_window_of(record)->title != title) continue;
            if constexpr (kiv_window_has_client<T>) {
                if (record->client_window.client_session_id != client_session_id) continue;
            }
            return record;
        }
    }
    T *record = kiv_entity_manager_create<T>(entities);
    kiv_window_of(record)->title.assign(title);
    if constexpr (kiv_window_has_client<T>) record->client_window.client_session_id = client_session_id;
    main->window_ids.push_back(kiv_window_of(record)->entity.id);
    return record;
}

// Unregisters the window and frees its record.
void kiv_window_destroy(Kiv_Gui_Main_Window *main, Kiv_Window *window);
// Draws the open windows, newest first; a window may close itself meanwhile.
void kiv_gui_render_windows(Kiv_Gui_Main_Window *main);

// ---- OK/Cancel dialog -----------------------------------------------------------------

enum class Kiv_Gui_Dialog_Decision : s64 { NONE = 0, OK = 1, CANCEL = 2 };

struct Kiv_Gui_Dialog {
    Kiv_Window view;
    std::string description;
    std::string ok;
    std::string cancel;  // empty: a dialog with one button
    Kiv_Gui_Dialog_Decision decision = Kiv_Gui_Dialog_Decision::NONE;
    Kiv_Event_One<Kiv_Gui_Dialog_Decision> on_close;  // told the decision when the dialog ends
};

// Not registered with the main window: its owner draws it and learns the
// answer through on_close.
Kiv_Gui_Dialog *kiv_gui_dialog_create(std::string_view title, std::string_view description, std::string_view ok,
                                      std::string_view cancel);
void kiv_gui_dialog_render(Kiv_Window *window);
void kiv_gui_dialog_close(Kiv_Window *window);
