#pragma once
// The "History" panel: the project's committed changelists, newest first and
// across branches, as two-line cards beside the branch graph. Only the cards
// in view (and one more) are built each frame: the first is found by walking
// the project's commit chain from its head, and one empty item at the full
// height gives the scroll bar its range.
#include <span>

#include "repo/Kiv_Project.h"

struct Kiv_Client;

// The shown window of the history: from card first, count cards.
struct Kiv_History_Page {
    s64 first = 0;
    s64 visible = 0;  // cards that fit, plus two; count is one more
};
Kiv_History_Page kiv_history_page(f32 available_height, f32 card_height, f32 scroll_y, s64 total);
// The number of cards: the head's commit number in the project.
s64 kiv_history_total(Kiv_Project *project);
// The entries of cards first .. first + count - 1 along the commit chain.
void kiv_history_collect_rows(Kiv_Project *project, s64 first, s64 count, Array<const Kiv_Changelist_Entry *> *rows);

// The last clicked build flag, for its menu (program-wide).
extern u32 history_clicked_flag_cl_id;
extern u8 history_clicked_flag_id;

// A build flag's link opens in the desktop's opener when it is http or https,
// a mailto address in the mail program (kiv_open_mail), and a folder in the
// file manager when one exists there; anything else is refused with a logged
// line. False when nothing was opened.
bool kiv_history_open_flag_link(std::string_view link);

void kiv_gui_history_panel(Kiv_Client *client);
