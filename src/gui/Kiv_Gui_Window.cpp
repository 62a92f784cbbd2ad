/*
 * Draws the main window's child windows through their render callbacks and implements the
 * OK/Cancel dialog as one of them. Windows are entities of app's entity manager, and window_ids
 * holds their handles. A dialog lives until a decision is set: its render function then calls
 * close, which reports the decision and destroys it.
 */
#include "gui/Kiv_Gui_Window.h"

#include <imgui.h>

void kiv_window_destroy(Kiv_Gui_Main_Window *main, Kiv_Window *window) {
    Array<Bucket_Locator> &ids = main->window_ids;
    for (size_t i = 0; i < ids.size(); i++) {
        if (ids[i] == window->entity.id) {
            // The last handle fills the gap, so the order is not kept: destroying A in A, B, C
            // leaves C, B. The handle goes before the entity is destroyed.
            ids[i] = ids.back();
            ids.pop_back();
            break;
        }
    }
    kiv_entity_manager_destroy(&app->entity_manager, &window->entity);
}

void kiv_gui_render_windows(Kiv_Gui_Main_Window *main) {
    // Backwards: a window that closes moves the last handle, already drawn, into its place.
    for (s64 i = (s64)main->window_ids.size() - 1; i >= 0; i--) {
        // One render may close several windows. If the list shrinks from 4 to 1 while i is 3, then
        // 2 and 1 are skipped and 0 is still drawn.
        if (i >= (s64)main->window_ids.size()) continue;
        Kiv_Entity *e = kiv_entity_manager_get(&app->entity_manager, main->window_ids[(size_t)i]);
        // Valid only while the entity is the first member of Kiv_Window; the dialog's casts need
        // view to come first in the same way.
        Kiv_Window *w = reinterpret_cast<Kiv_Window *>(e);
        if (w->render) w->render(w);
    }
}

// ---- OK/Cancel dialog -----------------------------------------------------------------

Kiv_Gui_Dialog *kiv_gui_dialog_create(std::string_view title, std::string_view description, std::string_view ok,
                                      std::string_view cancel) {
    Kiv_Gui_Dialog *d = kiv_entity_manager_create<Kiv_Gui_Dialog>(&app->entity_manager);
    // The texts are copied, so the caller's views may end after this call.
    d->view.title.assign(title);
    d->description.assign(description);
    d->ok.assign(ok);
    d->cancel.assign(cancel);
    d->view.render = kiv_gui_dialog_render;
    d->view.close = kiv_gui_dialog_close;
    return d;
}

void kiv_gui_dialog_render(Kiv_Window *window) {
    Kiv_Gui_Dialog *d = reinterpret_cast<Kiv_Gui_Dialog *>(window);
    // Keeps the popups of two dialogs with the same title apart.
    ImGui::PushID(d);
    // Modal through the library's popup stack, which is what blocks the windows below.
    if (!ImGui::IsPopupOpen(d->view.title.c_str())) ImGui::OpenPopup(d->view.title.c_str());
    if (ImGui::BeginPopupModal(d->view.title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(d->description.c_str());
        // An empty cancel text leaves OK as the only button, and an empty ok beside a cancel text
        // leaves only Cancel.
        if (!d->cancel.empty()) {
            if (ImGui::Button(d->cancel.c_str())) d->decision = Kiv_Gui_Dialog_Decision::CANCEL;
            if (!d->ok.empty()) {
                ImGui::SameLine();
                if (ImGui::Button(d->ok.c_str())) d->decision = Kiv_Gui_Dialog_Decision::OK;
            }
        } else {
            ImGui::Spacing();
            ImGui::SameLine();
            if (ImGui::Button(d->ok.c_str())) d->decision = Kiv_Gui_Dialog_Decision::OK;
            ImGui::SameLine();
            ImGui::Spacing();
        }
        if (d->decision != Kiv_Gui_Dialog_Decision::NONE) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopID();
    // Has to come last: close destroys the dialog, and d must not be used after it.
    if (d->decision != Kiv_Gui_Dialog_Decision::NONE) d->view.close(&d->view);
}

void kiv_gui_dialog_close(Kiv_Window *window) {
    Kiv_Gui_Dialog *d = reinterpret_cast<Kiv_Gui_Dialog *>(window);
    // Closed without a button, the dialog reports Cancel if it has one, otherwise OK.
    if (d->decision == Kiv_Gui_Dialog_Decision::NONE) {
        d->decision = d->cancel.empty() ? Kiv_Gui_Dialog_Decision::OK : Kiv_Gui_Dialog_Decision::CANCEL;
    }
    // Called before the destroy, so the dialog still exists while on_close runs.
    kiv_event_exec(&app->entity_manager, &d->on_close, d->decision);
    kiv_entity_manager_destroy(&app->entity_manager, &d->view.entity);
}
