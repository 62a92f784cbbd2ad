/*
 * Runs the password dialog as a small state machine that is called every frame. While the popup is
 * open, the typed text lives in two static buffers that ImGui edits in place. An accepted password
 * goes to kiv_client_login, and a lost connection just ends the dialog; both reset the client's
 * login state and wipe the buffers. Closing the popup by hand is noticed by comparing this frame
 * with the last one, and disconnects a client that is still authenticating.
 */
#include "gui/Kiv_Gui_Login_Popup.h"

#include <cstring>
#include <imgui.h>
#include <imgui_internal.h>

#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Fixed arrays, so the text is never moved by a growing buffer. The capacity includes the closing
// zero, which leaves 127 bytes to type.
static char password[KIV_GUI_PASSWORD_CAPACITY];
static char confirmation[KIV_GUI_PASSWORD_CAPACITY];
static bool shown = false;  // the popup was open last frame

// Two empty texts are equal, so the length test is what refuses a form nobody has filled in.
bool kiv_gui_password_acceptable(std::string_view typed, std::string_view confirmed) {
    return typed == confirmed && (s64)typed.size() >= KIV_GUI_PASSWORD_MIN_LENGTH;
}

// An empty confirmation gives no message even though the pair is not acceptable yet: "abc" with ""
// stays silent, "abc" with "abd" reports the difference.
std::string_view kiv_gui_password_mismatch(std::string_view typed, std::string_view confirmed) {
    if (confirmed.empty() || typed == confirmed) return "";
    return "The two passwords differ.";
}

// The widget library keeps its own copies of the text being edited.
static void wipe_edit_state() {
    ImGuiContext *g = ImGui::GetCurrentContext();
    if (!g) return;
    ImGuiInputTextState &s = g->InputTextState;
    if (s.TextW.Size > 0) explicit_bzero(s.TextW.Data, (size_t)s.TextW.Size * sizeof(ImWchar));
    if (s.TextA.Size > 0) explicit_bzero(s.TextA.Data, (size_t)s.TextA.Size);
    if (s.InitialTextA.Size > 0) explicit_bzero(s.InitialTextA.Data, (size_t)s.InitialTextA.Size);
    s.CurLenW = s.CurLenA = 0;
    // An id of zero belongs to no widget, so ImGui no longer finds this state for the field that
    // was being edited.
    s.ID = 0;
}

void kiv_gui_password_buffers_wipe() {
    // explicit_bzero is used because the compiler may drop a plain memset whose result is not read
    // afterwards.
    explicit_bzero(password, sizeof password);
    explicit_bzero(confirmation, sizeof confirmation);
    wipe_edit_state();
}

bool kiv_gui_password_buffers_wiped() {
    for (s64 i = 0; i < KIV_GUI_PASSWORD_CAPACITY; i++) {
        if (password[i] != 0 || confirmation[i] != 0) return false;
    }
    return true;
}

// With EnterReturnsTrue the result is true when Enter is pressed, not on every edit. The buffer
// must hold KIV_GUI_PASSWORD_CAPACITY bytes.
static bool password_input(const char *id, const char *hint, char *buffer) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    return ImGui::InputTextWithHint(id, hint, buffer, (size_t)KIV_GUI_PASSWORD_CAPACITY,
                                    ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
}

void kiv_gui_request_password_popup(Kiv_Gui *gui) {
    bool stays_open = ImGui::IsPopupOpen(KIV_GUI_LOGIN_POPUP);
    Kiv_Client *client = kiv_gui_current_client(gui);
    if (!client) return;
    Kiv_Connection *connection = client->connection;
    if (ImGui::BeginPopupModal(KIV_GUI_LOGIN_POPUP, &stays_open, ImGuiWindowFlags_NoSavedSettings)) {
        shown = true;
        gui_text_capture_start();
        ImGui::TextUnformatted("Connection");
        ImGui::SameLine(130 * gui_scale);
        ImGui::TextUnformatted(tprint("%|%:%", client->email, client->host, client->port).data());
        // Only on the frame the popup appears; asking every frame would pull the focus back from
        // the confirmation field.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        bool submitted = password_input("##password", "Password", password);
        bool confirm = client->login_state == Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD;
        if (confirm) {
            // The field is called before the || so that it is drawn even when Enter was pressed in
            // the first one. The button below follows the same order.
            submitted = password_input("##password-confirm", "Confirm Password", confirmation) || submitted;
        }
        std::string_view typed(password, strlen(password));
        // When no confirmation is asked for, the password stands in for it, and only its length
        // decides.
        std::string_view confirmed = confirm ? std::string_view(confirmation, strlen(confirmation)) : typed;
        ImGui::Spacing();
        ImGui::TextColored(ImVec4(1, 1, 1, 0.5f), "Password requires at least %d characters",
                           (int)KIV_GUI_PASSWORD_MIN_LENGTH);
        ImGui::Spacing();
        bool acceptable = kiv_gui_password_acceptable(typed, confirmed);
        // This blocks the button but not Enter in a field, which is why acceptable is tested again
        // before the login.
        ImGui::BeginDisabled(!acceptable);
        submitted = ImGui::Button("Login") || submitted;
        ImGui::EndDisabled();
        // Beside the button, on its line: the fields above keep their places.
        std::string_view mismatch = confirm ? kiv_gui_password_mismatch(typed, confirmed) : "";
        if (!mismatch.empty()) {
            // The message shows only while the button is disabled, and ImGui reports no hover on
            // disabled items without this flag.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) gui_set_tooltip(mismatch);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            kiv_gui_error_text(mismatch);
        }
        bool done = false;
        if (connection->state == Kiv_Connection_State::DISCONNECTED) {
            done = true;  // nothing to log in to any more
        } else if (acceptable && submitted) {
            // typed is a view into the password buffer, so it has to be handed over before the
            // wipe below.
            kiv_client_login(client, typed);
            done = true;
        }
        if (done) {
            // On the next frame the popup counts as closed. If the state were still set while the
            // connection is authenticating, the code at the end would take that for an abandoned
            // login and disconnect.
            client->login_state = Kiv_Login_State::NONE;
            kiv_gui_password_buffers_wipe();
            shown = false;
            ImGui::CloseCurrentPopup();
        }
        gui_text_capture_stop();
        ImGui::EndPopup();
    }
    if (stays_open) return;
    // Closed by its close button (or not open at all): the login is abandoned.
    if (shown) kiv_gui_password_buffers_wipe();
    shown = false;
    if (connection->state == Kiv_Connection_State::AUTHENTICATING && client->login_state != Kiv_Login_State::NONE) {
        client->login_state = Kiv_Login_State::NONE;
        kiv_client_disconnect(client);
    }
}
