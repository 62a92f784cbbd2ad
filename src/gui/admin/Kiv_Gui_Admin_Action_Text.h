#pragma once
// The texts of admin actions as the "Admin Log" window shows them: one
// summary line per action with today's names of what it names, and the
// full text of the recorded data with the values changed since the most
// recent earlier action on the same object.
#include "protocol/Kiv_Admin_Log.h"

struct Kiv_User_Db;
struct Kiv_Project_Db;

// "#rrggbbaa" of a colour packed the widget library's way (red in the low byte).
std::string_view imgui_color_tprint(u32 color);

// "name [id]" of the user the record names, by the current list where it
// can; "name [bot]" for the bot.
std::string_view user_tprint(Kiv_User_Db *users, const Kiv_User_Data &user);
// The summary after the time and the user; empty for a type outside the table.
std::string_view kiv_gui_admin_action_summary_tprint(Kiv_User_Db *users, Kiv_Project_Db *projects,
                                                     const Kiv_Admin_Action &action);
// "time user summary": the row label.
std::string_view kiv_gui_admin_action_label_tprint(Kiv_User_Db *users, Kiv_Project_Db *projects,
                                                   const Kiv_Admin_Action &action);
// The earlier action (before index) that holds the previous state of what
// the action at index changed; -1 when there is none or the type has none.
s64 kiv_gui_admin_action_compare_index(std::span<const Kiv_Admin_Action> actions, s64 index);
// Appends the full text; compare may be null.
void kiv_gui_write_admin_action_full_log(Kiv_User_Db *users, const Kiv_Admin_Action &action,
                                         const Kiv_Admin_Action *compare, std::string *builder);
