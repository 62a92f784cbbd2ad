#pragma once
// The "Login" modal: the password the server asks the current workspace's
// client for (and its confirmation when one is chosen now), handed to the
// client's login. The typed texts are wiped on every way out.
#include "Base/Types.h"

struct Kiv_Gui;

constexpr s64 KIV_GUI_PASSWORD_CAPACITY = 128;
constexpr s64 KIV_GUI_PASSWORD_MIN_LENGTH = 8;
constexpr const char *KIV_GUI_LOGIN_POPUP = "Login";

// The same text twice, at least KIV_GUI_PASSWORD_MIN_LENGTH characters.
bool kiv_gui_password_acceptable(std::string_view password, std::string_view confirmation);
// Why a new password and its confirmation cannot log in, once the
// confirmation is typed: they differ. Empty otherwise.
std::string_view kiv_gui_password_mismatch(std::string_view password, std::string_view confirmation);
// Every frame, after the requested popup was opened.
void kiv_gui_request_password_popup(Kiv_Gui *gui);
// The password and confirmation buffers, all zero.
void kiv_gui_password_buffers_wipe();
// Both buffers are all zero (for tests: nothing typed is left behind).
bool kiv_gui_password_buffers_wiped();
