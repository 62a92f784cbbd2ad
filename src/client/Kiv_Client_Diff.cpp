// Diffs of one asset: the left side at a changelist revision against another
// revision or the workspace file. The revisions are fetched into the local
// manifest chunks first, then written to temporary copies and handed to the
// diff tool, printed as a normal diff, or left for the asking view. Also the
// command line's diff, which turns revision and changelist arguments into the
// two sides.
//
// Sections: the text diff; the diff request; the command-line diff.
#include "Diff_Myers/Diff_Myers.h"
#include "Utf8/Unicode_Case_Unique.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Merge_Tools.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Plugin.h"
#include "plugin/Kiv_Plugin.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Cl_Expression.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Manifest_Copy.h"
#include "workspace/Kiv_Temp_Paths.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// ---- The text diff --------------------------------------------------------------

std::string kiv_diff_texts(std::string old_text, std::string new_text) {
    // Both texts are taken by value, so the buffers handed to the splitter stay alive until the
    // chunks have been printed into out. Two empty texts are allowed here; read_side produces an
    // empty text for a side without a file.
    Diff_Myers_Lines old_lines = diff_myers_split(old_text.data(), (s64)old_text.size(), false);
    Diff_Myers_Lines new_lines = diff_myers_split(new_text.data(), (s64)new_text.size(), false);
    Diff_Myers_Chunks chunks = diff_myers_build_edit_chunks(diff_myers(old_lines, new_lines), 0);
    std::string out;
    diff_myers_print_to_builder(&out, chunks.chunks);
    return out;
}

// ---- The diff request -----------------------------------------------------------

u64 kiv_client_queue_diff(Kiv_Client *c, u32 asset_id, Kiv_Shelf_Id left, Kiv_Shelf_Id right, Kiv_Diff_Type type) {
    // An asset id of 0 names no asset, so nothing is queued and the returned request id is 0 as
    // well.
    if (asset_id == 0) return 0;
    Kiv_Queued_Request *q = kiv_queued_request_create(c, Kiv_Queued_Request_Type::DIFF, 0, 0);
    q->proc = &kiv_queued_diff_proc;
    // The 0 is the download's request id. It must start at 0, since kiv_queued_diff_proc takes
    // that as the sign that the revisions have not been asked for yet.
    q->data.diff = Kiv_Queued_Diff{asset_id, left, right, 0, type};
    return q->id;
}

// Diffs against the workspace file: the empty right id has a changelist id of 0, which
// kiv_queued_diff_proc reads as "no right revision".
u64 kiv_client_queue_diff(Kiv_Client *c, u32 asset_id, Kiv_Shelf_Id left, Kiv_Diff_Type type) {
    return kiv_client_queue_diff(c, asset_id, left, Kiv_Shelf_Id{}, type);
}

// One side written out of the chunks: its file, or the reason it has none.
struct Diff_Side {
    // write_side fills exactly one of the two, so a caller tests failure first and then uses path.
    // Both are views and own no text.
    std::string_view path;
    std::string_view failure;
};

// Finds the place for a copy by going from the changelist entry to its branch, then to the asset
// in that branch, then to a path under folder. The revision's content is left to write_side. An
// empty result means failure; the reason goes to *failure, which may be null when the caller
// doesn't want it.
std::string_view kiv_client_remote_copy_path_talloc(Kiv_Client *c, Kiv_Project *project, u32 asset_id,
                                                    Kiv_Shelf_Id shelf, std::string_view folder,
                                                    std::string_view *failure) {
    auto fail = [&](std::string_view why) {
        if (failure) *failure = why;
        return std::string_view();
    };
    // A null project takes the same way out as an unknown changelist, so project may be used
    // without a check from here on.
    Kiv_Changelist_Entry *entry = project ? kiv_project_get_cl_entry(project, shelf.cl_id) : nullptr;
    if (!entry) return fail(tprint("couldn't load cl entry %", kiv_cl_id_tprint(shelf.cl_id)));
    std::string_view shelf_text = kiv_shelf_id_tprint(shelf.cl_id, shelf.cl_revision);
    // The branch comes from the changelist, not from the workspace, so a side may belong to a
    // branch other than the current one.
    u32 branch_id = entry->branch_id;
    if (branch_id == 0 || branch_id > project->branch_db.branches.size())
        return fail(tprint("couldn't load branch % that owns %", branch_id, shelf_text));
    // Branch ids count from 1: id 3 is branches[2]. The range check above has to come first,
    // because an id of 0 would wrap the index around.
    Kiv_Branch *branch = &project->branch_db.branches[branch_id - 1];
    // A branch that isn't loaded yet is loaded on demand, because the asset lookup below reads its
    // asset_db.
    if (branch->load_state != Kiv_Branch_Load_State::LOADED &&
        !kiv_branch_init(branch, project, kiv_project_get_branch_path_talloc(project, branch_id)))
        return fail(tprint("couldn't load branch % that owns %", branch_id, shelf_text));
    Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id);
    if (!asset)
        return fail(tprint("couldn't get % from asset db of branch %", kiv_asset_id_tprint(asset_id), branch_id));
    std::string_view path = kiv_workspace_get_temp_remote_path_talloc(c->workspace, asset, shelf, false, folder);
    if (path.empty()) return fail(tprint("couldn't copy from % manifest to %", shelf_text, path));
    return path;
}

// Finds the path for one revision, then copies its content there out of the local chunks. The
// download must have ended or been refused before this runs; a failure of either step comes back
// as text instead of being logged here, so that the caller can log it with both sides named.
static Diff_Side write_side(Kiv_Client *c, Kiv_Project *project, u32 asset_id, Kiv_Shelf_Id shelf,
                            std::string_view folder) {
    std::string_view failure;
    std::string_view path = kiv_client_remote_copy_path_talloc(c, project, asset_id, shelf, folder, &failure);
    if (path.empty()) return {{}, failure};
    if (!kiv_copy_from_manifest_to_path(&c->ws, asset_id, shelf, path))
        return {
            {},
            tprint("couldn't copy from % manifest to %", kiv_shelf_id_tprint(shelf.cl_id, shelf.cl_revision), path)};
    return {path, {}};
}

// Reads a side whole; an empty path is an empty text.
static bool read_side(std::string_view path, std::string *out) {
    // Success with *out left as it was: this is how a deleted or absent workspace file takes part
    // in the text diff without being opened.
    if (path.empty()) return true;
    return read_entire_file(kiv_os_path_talloc(path), out) == Read_Result::OK;
}

// Prints the diff to the log, or logs why it can't. The outcome isn't returned: a failure is only
// recorded through kiv_client_queue_note_failure, and the calling request finishes either way.
static void print_text_diff(Kiv_Client *c, u32 asset_id, std::string_view left, std::string_view right) {
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.branch) {
        log_error("Cannot diff, workspace does not have a branch set");
        kiv_client_queue_note_failure(c);
        return;
    }
    if (!kiv_asset_db_get(&here.branch->asset_db, asset_id)) {
        log_error("Cannot diff, asset with id % does not exist", asset_id);
        kiv_client_queue_note_failure(c);
        return;
    }
    std::string old_text, new_text;
    // Both sides are read before either result is looked at, so that two unreadable files give two
    // messages but just one noted failure.
    bool left_read = read_side(left, &old_text);
    bool right_read = read_side(right, &new_text);
    if (!left_read || !right_read) {
        if (!left_read) log_error("Couldn't perform diff, failed to open %", left);
        if (!right_read) log_error("Couldn't perform diff, failed to open %", right);
        kiv_client_queue_note_failure(c);
        return;
    }
    log_info("%", kiv_diff_texts(std::move(old_text), std::move(new_text)));
}

// Runs in up to two passes. The first asks for the revisions and returns false to be called again;
// a later one, once the download has ended, writes the copies and hands them on. True means the
// request is finished, whether it succeeded or failed.
bool kiv_queued_diff_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Diff *d = &q->data.diff;
    bool has_right = d->right_shelf_id.cl_id != 0;
    if (d->get_assets_request_id == 0) {
        Array<Kiv_Shelve_Asset> assets;
        assets.push_back({d->left_shelf_id.cl_id, d->left_shelf_id.cl_revision, d->asset_id});
        if (has_right) assets.push_back({d->right_shelf_id.cl_id, d->right_shelf_id.cl_revision, d->asset_id});
        // Without a get_assets hook the id stays 0, the same as a refusal, and the diff goes on
        // within this same call.
        if (c->get_assets)
            d->get_assets_request_id = c->get_assets(c, assets, Kiv_Changelist_Get_Type::GET_ASSETS_ONLY);
        // A refused download leaves what the chunks hold already: go on with it.
        if (d->get_assets_request_id != 0) return false;
    } else {
        // Two conditions have to hold before the chunks are read: the client is idle again and the
        // download's request is no longer outstanding.
        if (c->ws.state != Kiv_Client_State::IDLE || kiv_client_request_outstanding(c, d->get_assets_request_id))
            return false;
        // Nothing below returns false. If a later step did, the next call would find this 0 and
        // start the download a second time.
        d->get_assets_request_id = 0;
    }

    std::string_view asset_text = kiv_asset_id_tprint(d->asset_id);
    std::string_view left_text = kiv_shelf_id_tprint(d->left_shelf_id.cl_id, d->left_shelf_id.cl_revision);
    std::string_view right_text = has_right
                                      ? kiv_shelf_id_tprint(d->right_shelf_id.cl_id, d->right_shelf_id.cl_revision)
                                      : std::string_view("workspace file");
    // Returns true so that "return fail(...)" ends the request; a failed diff is not tried again.
    auto fail = [&](std::string_view reason) {
        log_error("Failed to launch diff for % between % and %, %", asset_text, left_text, right_text, reason);
        kiv_client_queue_note_failure(c);
        return true;
    };
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project || !here.branch) return fail("couldn't get branch from client");
    std::string_view folder = ws->temp_path;
    // An editor's copies go where it asked, checked again here: a link put
    // in its way since it asked would lead the copies out of the workspace.
    if (d->diff_type == Kiv_Diff_Type::FROM_PLUGIN && c->plugin && !c->plugin->temp_path_override.empty()) {
        folder = c->plugin->temp_path_override;
        // A refused override ends the diff. It doesn't fall back to the workspace's own temp
        // folder, where the editor would not look for the copies it asked for.
        if (!kiv_plugin_temp_path_is_allowed(ws->path, folder))
            return fail(tprint("the editor's folder % is not inside the workspace", folder));
    }
    // The folder has to exist before write_side copies into it. An empty folder path is refused
    // first, so no directory is made for it.
    if (folder.empty() || !make_directory_recursive(kiv_os_path_talloc(folder)))
        return fail(tprint("couldn't copy from % manifest to %", left_text, folder));
    // The left side is always a revision out of the chunks; only the right side can be the
    // workspace file.
    Diff_Side left = write_side(c, here.project, d->asset_id, d->left_shelf_id, folder);
    if (!left.failure.empty()) return fail(left.failure);

    // The right side has two paths because its users differ: right.path is the file name given to
    // an external tool, while the text diff can do without a file. They differ when the workspace
    // file is deleted or the workspace has no entry for the asset.
    Diff_Side right;
    // What the text diff reads for a workspace side; empty: an empty text.
    std::string_view right_text_path;
    if (has_right) {
        right = write_side(c, here.project, d->asset_id, d->right_shelf_id, folder);
        if (!right.failure.empty()) return fail(right.failure);
        right_text_path = right.path;
    } else if (Kiv_Workspace_File *f = kiv_workspace_get_with_asset_id(ws, here.project, d->asset_id)) {
        // A diff tool needs a real file to open, so a deleted file is stood in for by an empty
        // one. right_text_path stays empty, which gives the printed diff the same empty text
        // without reading that file.
        if (f->transient_data.status == Kiv_Workspace_File_Status::DEL) {
            right.path = kiv_workspace_create_temp_empty_file(ws);
            if (right.path.empty())
                return fail(
                    "couldn't create an empty file to use in diff since the workspace file is currently "
                    "deleted");
        } else {
            right.path = kiv_workspace_get_path_talloc(ws, f->relative_path);
            right_text_path = right.path;
        }
    } else {
        // The workspace holds no entry for this asset, so its path is worked out from the branch
        // at the current changelist. right_text_path stays empty here too, and the printed diff
        // compares the left revision with an empty text.
        std::string_view relative =
            kiv_build_true_relative_path_talloc(d->asset_id, here.project, here.branch, ws->current_cl_id, 0);
        right.path = kiv_workspace_get_path_talloc(ws, relative);
    }

    switch (d->diff_type) {
        case Kiv_Diff_Type::FROM_EXTERNAL_APP: {
            Process process;
            // The tool runs on its own; its copies stay for it and the next diff overwrites them.
            if (kiv_launch_diff_app(app->preferences, &process, left.path, right.path)) process_let_go(&process);
            break;
        }
        case Kiv_Diff_Type::FROM_CLI:
            print_text_diff(c, d->asset_id, left.path, right_text_path);
            // Printed: the copies are of no more use.
            (void)delete_file(kiv_os_path_talloc(left.path));  // best effort
            // Only a right side written from the chunks may be deleted. Without has_right this
            // path can be the user's own file in the workspace, and dropping the condition would
            // delete their work.
            if (has_right) (void)delete_file(kiv_os_path_talloc(right.path));
            break;
        case Kiv_Diff_Type::FROM_QUICK_DIFF:
        case Kiv_Diff_Type::FROM_PLUGIN: break;
    }
    return true;
}

// ---- The command-line diff ------------------------------------------------------

void kiv_client_queue_diff_cli(Kiv_Client *c, std::string_view path, std::span<const Kiv_Diff_Cli_Arg> args) {
    // Only stores the question; revisions and changelists are resolved when
    // kiv_queued_diff_cli_proc runs. The path and the arguments are copied into the request, so
    // the caller's span and view need not outlive this call.
    Kiv_Workspace *ws = c->workspace;
    Kiv_Queued_Request *q =
        kiv_queued_request_create(c, Kiv_Queued_Request_Type::DIFF_CLI, ws->project_id, ws->branch_id);
    q->proc = &kiv_queued_diff_cli_proc;
    // The folder is cut off in any letter case, when lower-casing keeps both
    // lengths so that the cut falls where it does in the given path.
    std::string lower_path(utf8_to_lower_unique(path));
    std::string_view lower_folder = utf8_to_lower_unique(ws->path);
    std::string_view relative = path;
    // If the workspace path is "C:/Work/", a given "c:/work/Src/a.txt" becomes "Src/a.txt",
    // keeping its own letter case. A path that doesn't start with the folder is kept whole, which
    // is what lets the user give a path already relative to the workspace.
    if (lower_path.size() == path.size() && lower_folder.size() == ws->path.size() &&
        std::string_view(lower_path).starts_with(lower_folder))
        relative = path.substr(lower_folder.size());
    q->data.diff_cli.relative_path = std::string(relative);
    q->data.diff_cli.args.assign(args.begin(), args.end());
}

// Walks back from the end, so it relies on revisions being stored with the oldest first. With
// revisions at changelists 3, 7 and 12, a cl_id of 9 gives the one at 7 and number 2, as revision
// numbers count from 1. When there is none the result is null and *number is left alone.
static const Kiv_Asset_Revision *newest_up_to(const Kiv_Asset &asset, u32 cl_id, s64 *number) {
    for (size_t i = asset.revisions.size(); i-- > 0;) {
        if (asset.revisions[i].cl_id <= cl_id) {
            if (number) *number = (s64)i + 1;
            return &asset.revisions[i];
        }
    }
    return nullptr;
}

// An optional sign and decimal digits, within 64 bits.
static bool parse_number(std::string_view text, s64 *out) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Refuses an empty text and a lone sign, neither of which has a digit. "-12" goes on from
    // index 1 and gives -12.
    if (i == text.size()) return false;
    s64 value = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        // The digits are added up as a positive value and the sign is applied at the end. The
        // value therefore never exceeds INT64_MAX and can be negated without overflow; a number
        // too large is refused and *out is not written.
        if (__builtin_mul_overflow(value, (s64)10, &value) ||
            __builtin_add_overflow(value, (s64)(text[i] - '0'), &value))
            return false;
    }
    *out = negative ? -value : value;
    return true;
}

// What stays the same for both arguments of one command. The pointers are borrowed and must not be
// null, as resolve_arg follows them unchecked; path is there for the messages.
struct Diff_Cli_Place {
    Kiv_Project *project;
    Kiv_Branch *branch;
    const Kiv_Asset *asset;
    std::string_view path;
};

// One argument against base b (a changelist id); false, logged, when it names nothing.
static bool resolve_arg(Kiv_Client *c, const Diff_Cli_Place &at, const Kiv_Diff_Cli_Arg &arg, u32 b,
                        Kiv_Shelf_Id *side) {
    std::string_view project = at.project->data.name, branch = at.branch->data.name;
    if (arg.type == Kiv_Diff_Cli_Arg_Type::CHANGELIST) {
        // The low 32 bits are the changelist id and the high 32 bits its revision:
        // 0x0000000200000005 is changelist 5, revision 2.
        u64 packed = kiv_string_to_shelf_id(at.project, *at.branch, c->workspace->current_cl_id, arg.value, true);
        Kiv_Shelf_Id parsed{(u32)packed, (u32)(packed >> 32)};
        // Text that gives no changelist as an expression is tried as a tag name. The expression
        // comes first, so it wins when a text could be read both ways.
        if (parsed.cl_id == 0) parsed = {kiv_project_get_cl_with_tag(at.project, arg.value), 0};
        // Still no changelist, and this is not an error: as the second argument, an id of 0 makes
        // the diff use the workspace file.
        if (parsed.cl_id == 0) {
            *side = parsed;
            return true;
        }
        // The changelist need not have touched this asset, so its newest revision up to there is
        // used. For an asset changed in 3 and 7, changelist 5 gives the revision from 3.
        const Kiv_Asset_Revision *r = newest_up_to(*at.asset, parsed.cl_id, nullptr);
        *side = r ? Kiv_Shelf_Id{r->cl_id, r->cl_revision} : Kiv_Shelf_Id{};
        return true;
    }
    s64 n = 0;
    if (!parse_number(arg.value, &n)) {
        log_error("Cannot diff % on %:%, % is not a valid delta for revision", at.path, project, branch, arg.value);
        return false;
    }
    // A sign makes the number a step from the base, so "+2" and "2" differ: two revisions after
    // the base, or revision 2 itself. Reading the first character is fine because parse_number has
    // refused an empty value.
    if (arg.value[0] == '-' || arg.value[0] == '+') {
        s64 k = 0;
        if (b == 0 || !newest_up_to(*at.asset, b, &k)) {
            log_info(
                "Cannot diff %, it is trying to use delta revision but there is no revision for changelist % on "
                "%:%",
                at.path, kiv_cl_id_tprint(b), project, branch);
            return false;
        }
        // With the base at revision 4, "-1" gives 3. As k is at least 1, the sum can only overflow
        // upwards; the wrapped n is then negative, and INT64_MAX sends it to the "does not exist"
        // message below.
        if (__builtin_add_overflow(k, n, &n)) n = n < 0 ? INT64_MAX : INT64_MIN;  // out of range either way
    }
    s64 count = (s64)at.asset->revisions.size();
    // Catches a plain 0 as well as a step back past the first revision, such as "-2" from revision
    // 2.
    if (n < 1) {
        log_error("Cannot diff % on %:%, % is not a valid revision", at.path, project, branch, n);
        return false;
    }
    if (n > count) {
        log_error("Cannot diff % on %:%, % revision does not exist (last one is %)", at.path, project, branch, n,
                  count);
        return false;
    }
    const Kiv_Asset_Revision &r = at.asset->revisions[(size_t)(n - 1)];
    *side = {r.cl_id, r.cl_revision};
    return true;
}

// Turns the path and arguments into two revision ids and queues an ordinary diff for them. It
// never waits: each way out returns true, and those without a diff note a failure.
bool kiv_queued_diff_cli_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Diff_Cli &d = q->data.diff_cli;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch here = kiv_client_get_branch(c);
    if (!here.project || !here.branch) {
        log_error("Cannot diff, no branch set on workspace %", ws->path);
        kiv_client_queue_note_failure(c);
        return true;
    }
    if (here.branch->load_state != Kiv_Branch_Load_State::LOADED)
        (void)kiv_branch_init(here.branch, here.project, ws->branch_path);  // logged
    // The lookup uses the lower-cased path, while the messages keep the path as it was typed.
    u32 asset_id = kiv_project_get_asset_id(here.project, utf8_to_lower_unique(d.relative_path), true);
    const Kiv_Asset *asset = asset_id ? kiv_asset_db_get(&here.branch->asset_db, asset_id) : nullptr;
    if (!asset) {
        log_info("File % has not yet been committed to %:%", d.relative_path, here.project->data.name,
                 here.branch->data.name);
        kiv_client_queue_note_failure(c);
        return true;
    }
    Diff_Cli_Place at{here.project, here.branch, asset, d.relative_path};
    // The revision the workspace has of this asset, or null. It is the left side when no argument
    // is given and the base for a first argument with a sign.
    const Kiv_Asset_Revision *w =
        kiv_asset_get_revision_for_workspace(*asset, ws->committed_cl_ids, ws->current_cl_id).revision;
    Kiv_Shelf_Id left, right;
    if (d.args.empty()) {
        if (!w) {
            log_info("File % does not have any revision before changelist % on %:%", d.relative_path,
                     kiv_cl_id_tprint(ws->current_cl_id), here.project->data.name, here.branch->data.name);
            kiv_client_queue_note_failure(c);
            return true;
        }
        left = {w->cl_id, w->cl_revision};
    } else {
        // Without a workspace revision the base is 0, which refuses a signed step but still allows
        // changelists and plain numbers. From revision 5, the arguments "-2" and "+1" give
        // revisions 3 and 4, since the second starts from the left side. With one argument, right
        // stays empty and means the workspace file.
        if (!resolve_arg(c, at, d.args[0], w ? w->cl_id : 0, &left)) {
            kiv_client_queue_note_failure(c);
            return true;
        }
        // The second counts from the first, whichever kind either is.
        if (d.args.size() >= 2 && !resolve_arg(c, at, d.args[1], left.cl_id, &right)) {
            kiv_client_queue_note_failure(c);
            return true;
        }
    }
    // Made while this procedure runs, so it runs next.
    Kiv_Queued_Request *diff = kiv_queued_request_create(c, Kiv_Queued_Request_Type::DIFF, 0, 0);
    diff->proc = &kiv_queued_diff_proc;
    // FROM_CLI makes the queued diff print its result and delete its copies. The 0 again makes it
    // begin with the download.
    diff->data.diff = Kiv_Queued_Diff{asset_id, left, right, 0, Kiv_Diff_Type::FROM_CLI};
    return true;
}
