/*
 * Turns workspace changelists and their files into plain text. The changelist printer builds the
 * whole block: it writes the header from the id, the shelf and the one-line comment, then hands
 * the files one by one to the file printer, which puts the short marks before the path. Text is
 * appended to the caller's builder, while the one-line comment is returned in temporary storage
 * and has to be used or copied before that is reset.
 */
#include "workspace/Kiv_Ws_Cl_Text.h"

#include <algorithm>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Lock = Kiv_Workspace_File_Lock_Flags;

Kiv_Ws_Cl_Comment_Line kiv_ws_cl_get_comment_one_line_talloc(const Kiv_Workspace_Changelist &changelist,
                                                             bool with_shelf) {
    std::string_view comment = changelist.comment;
    // Leading line feeds are skipped: "\n\nfix\nmore" starts at 2 and ends at 5, which gives "fix"
    // with continued set.
    size_t start = comment.find_first_not_of('\n');
    Kiv_Ws_Cl_Comment_Line line;
    if (start == std::string_view::npos) {
        line.text = changelist.id == 1 ? tprint("<Changes>") : tprint("<Changes %>", changelist.id);
    } else {
        size_t end = comment.find('\n', start);
        line.continued = end != std::string_view::npos;
        line.text = tprint("%", comment.substr(start, line.continued ? end - start : std::string_view::npos));
    }
    if (with_shelf && changelist.shelf_id.cl_id != 0)
        line.text = tprint("% %", kiv_shelf_id_tprint(changelist.shelf_id), line.text);
    return line;
}

// Several flags may be set at once, but one mark is shown: owner wins over local, and local over
// remote.
std::string_view kiv_lock_flags_text(u8 lock_flags) {
    if (lock_flags & Lock::LOCK_OWNER) return "[lo]";
    if (lock_flags & Lock::LOCK_LOCAL) return "[lq]";
    if (lock_flags & Lock::LOCK_REMOTE) return "[lr]";
    return "";
}

// The value is a set of bits, so the default case is the one with both MANUAL and IN_FILE. A
// keyword in a changelist comment is also reported as IN_FILE, and from_comment only picks the
// wording that fits.
std::string_view kiv_no_commit_text(Kiv_No_Commit no_commit, bool from_comment) {
    switch (no_commit) {
        case Kiv_No_Commit::NONE: return "";
        case Kiv_No_Commit::MANUAL: return "No commit: Explicit";
        case Kiv_No_Commit::IN_FILE: return from_comment ? "No commit: In comment" : "No commit: In file";
        default: return from_comment ? "No commit: In comment and explicit" : "No commit: In file and explicit";
    }
}

static std::string_view status_text(Kiv_Workspace_File_Status status) {
    switch (status) {
        case Kiv_Workspace_File_Status::ADD: return "[+]";
        case Kiv_Workspace_File_Status::MOD: return "[*]";
        case Kiv_Workspace_File_Status::DEL: return "[-]";
        default: return "";
    }
}

void kiv_print_ws_file_to_builder(std::string *builder, const Kiv_Workspace *workspace,
                                  const Kiv_Workspace_File *file) {
    *builder += "   ";
    *builder += status_text(file->transient_data.status);
    *builder += kiv_lock_flags_text(file->transient_data.lock_flags);
    *builder += kiv_ws_file_conflict_str_no_alloc(workspace, file);
    *builder += ' ';
    *builder += file->relative_path;
    // A null result means there is no read failure to report; otherwise the reason follows the
    // path on the same line.
    if (const std::string *why = kiv_ws_file_unreadable(workspace, file)) {
        *builder += " (cannot be read: ";
        *builder += *why;
        *builder += ')';
    }
    *builder += '\n';
}

void kiv_ws_cl_print(Kiv_Ws_Client *client, const Kiv_Workspace_Changelist &changelist, std::string *builder,
                     s64 max_files) {
    Kiv_Workspace *workspace = client->workspace;
    *builder += tprint("%: ", changelist.id);
    if (changelist.shelf_id.cl_id != 0) {
        *builder += kiv_shelf_id_tprint(changelist.shelf_id);
        Kiv_Project *project = kiv_ws_client_project(client);
        Kiv_Changelist *cl = project ? kiv_project_get_cl(project, changelist.shelf_id.cl_id) : nullptr;
        // The shelf has moved on: with revision 2 held here and 3 revisions known, the header says
        // so. When the project or the changelist is not known, the mark is left out.
        if (cl && cl->num_revisions > changelist.shelf_id.cl_revision) *builder += " (outdated)";
        *builder += ' ';
    }
    // Asked for without the shelf id, which is already printed above so that the outdated mark can
    // stand between it and the comment.
    Kiv_Ws_Cl_Comment_Line line = kiv_ws_cl_get_comment_one_line_talloc(changelist, false);
    *builder += line.text;
    if (line.continued) *builder += "(+)";
    *builder += '\n';
    if (changelist.files.empty()) {
        *builder += "   (empty)\n";
        return;
    }
    size_t count = changelist.files.size();
    // The negative case is taken out before the cast, which would turn -1 into a huge number.
    size_t shown = max_files < 0 ? count : std::min(count, (size_t)max_files);
    for (size_t i = 0; i < shown; i++)
        if (Kiv_Workspace_File *file = kiv_ws_file_get(workspace, changelist.files[i]))
            kiv_print_ws_file_to_builder(builder, workspace, file);
    // Ten files with a maximum of 3 end in "+7". A maximum of 0 prints the header alone, without
    // this line.
    if (max_files > 0 && shown < count) *builder += tprint("   +%\n", count - shown);
}
