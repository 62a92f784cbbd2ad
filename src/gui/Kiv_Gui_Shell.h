#pragma once
// What the GUI hands to the desktop: tray notifications, the taskbar flash,
// links and mail addresses opened by the desktop's opener, and a local folder
// opened as a workspace of the GUI. Outside programs run from an argument
// list, never through a shell.
#include "Base/Types.h"

struct Kiv_Client;
struct Kiv_Gui;
struct Kiv_Platform_Window;

// ---- Tray notifications and taskbar flash ---------------------------------------

constexpr s64 KIV_GUI_TRAY_TEXT_MAX = 255;  // characters
constexpr s64 KIV_GUI_TRAY_TITLE_MAX = 63;
// The first max characters of text, never cutting one.
std::string_view kiv_gui_text_cut(std::string_view text, s64 max_characters);
// The notify-send arguments for a balloon; its id numbers the run's balloons from 1.
Array<std::string> kiv_gui_tray_arguments(std::string_view title, std::string_view text);
// A desktop notification; false, quietly, without a session bus or a notifier.
bool os_notification_show(std::string_view title, std::string_view text);
// The window's taskbar entry asks for attention until the window is focused.
void kiv_platform_window_flash(Kiv_Platform_Window *window);
// The window system ends the request once the window is focused; nothing is left to stop here.
void kiv_platform_window_flash_clear(Kiv_Platform_Window *window);

// ---- Links ----------------------------------------------------------------------

// The one opener of links and mail addresses, for every caller. Only http,
// https and mailto addresses are handed on, whole and without a control
// character.
bool kiv_gui_url_allowed(std::string_view address);
// The address as the one argument of the desktop's opener; refused (logged)
// otherwise. True when the opener was started; nothing waits for it.
bool kiv_open_url(std::string_view address);
// "mailto:%" through the same opener.
bool kiv_open_mail(std::string_view address);

// ---- Workspaces -----------------------------------------------------------------

// Makes the folder (an existing directory) the current workspace, with a
// client of its own when it is new: written as a workspace when it is none
// yet, and kept in the list of known workspaces. Folders are told apart by
// their exact bytes. The current client afterwards, or null when the folder
// could not be opened (nothing changed then).
Kiv_Client *kiv_gui_open_local_folder(Kiv_Gui *gui, std::string_view folder);
