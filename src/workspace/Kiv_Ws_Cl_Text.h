#pragma once
// Workspace changelists and files as plain text: the one-line label of a
// changelist, the mark columns of a file line, a changelist block as
// `changes` prints it, and the short lock and no-commit texts.
#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Ws_Cl_Comment_Line {
    std::string_view text;   // temporary storage
    bool continued = false;  // the comment goes on after this line
};
// The comment's first line that is not empty, or "<Changes>" / "<Changes N>"
// for a comment of nothing but line feeds; with the shelf, its id in front.
Kiv_Ws_Cl_Comment_Line kiv_ws_cl_get_comment_one_line_talloc(const Kiv_Workspace_Changelist &changelist,
                                                             bool with_shelf);

// "   " + status, lock and conflict marks + " " + relative path + "\n".
void kiv_print_ws_file_to_builder(std::string *builder, const Kiv_Workspace *workspace, const Kiv_Workspace_File *file);
// The changelist's header line and its files: all for a negative maximum,
// else the first that many and a "+N" line for the rest.
void kiv_ws_cl_print(Kiv_Ws_Client *client, const Kiv_Workspace_Changelist &changelist, std::string *builder,
                     s64 max_files);

std::string_view kiv_lock_flags_text(u8 lock_flags);
std::string_view kiv_no_commit_text(Kiv_No_Commit no_commit, bool from_comment);
