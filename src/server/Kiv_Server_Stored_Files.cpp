// Sections: refusals - what the admin log added - projects - branches - tags - the check.
#include "server/Kiv_Server_Stored_Files.h"

#include <map>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Repo_Paths.h"
#include "repo/Kiv_Stored_Loss.h"
#include "repo/Kiv_Tag_Db.h"

namespace {

// ---- Refusals -------------------------------------------------------------------

bool refuse(const Kiv_Server *server, const Kiv_Stored_Loss &loss) {
    switch (loss.kind) {
        case Kiv_Stored_Loss_Kind::UNREADABLE:
            log_error("Refusing to start the server at %: % %. Restore it from a backup.", server->path, loss.file,
                      file_exists(loss.file) ? "does not read whole" : "is missing");
            break;
        case Kiv_Stored_Loss_Kind::MISSING:
            log_error("Refusing to start the server at %: % is missing while %. Restore % from a backup.", server->path,
                      loss.file, loss.seen, loss.file);
            break;
        case Kiv_Stored_Loss_Kind::LOST:
        case Kiv_Stored_Loss_Kind::NONE:
            log_error("Refusing to start the server at %: %. % lost %; restore it from a backup.", server->path,
                      loss.seen, loss.file, loss.lost);
            break;
    }
    return false;
}

Kiv_Stored_Loss lost(std::string_view file, std::string_view seen, std::string_view what) {
    return {Kiv_Stored_Loss_Kind::LOST, std::string(file), std::string(seen), std::string(what)};
}

// ---- What the admin log added ---------------------------------------------------

// Every project and branch the log added, as its last edit left it: every
// change of them is written to the log before their files are saved.
struct Logged_Tag {
    u32 project_id = 0;
    std::string name;
    u32 cl_id = 0;  // 0: removed
};
struct Logged {
    std::map<u32, Kiv_Project_Data> projects;
    std::map<std::pair<u32, u32>, Kiv_Branch_Data> branches;  // by project and branch id
    Array<Logged_Tag> tags;                                   // in the log's order
};

Logged logged_projects_and_branches(std::span<const Kiv_Admin_Action> actions) {
    Logged logged;
    using T = Kiv_Admin_Action_Type;
    for (const Kiv_Admin_Action &a : actions) {
        if (a.type == T::PROJECT_ADD || a.type == T::PROJECT_EDIT) {
            const Kiv_Project_Data &d = a.type == T::PROJECT_ADD ? a.data.project_add : a.data.project_edit;
            if (a.type == T::PROJECT_ADD || logged.projects.count(d.id)) logged.projects[d.id] = d;
        } else if (a.type == T::BRANCH_ADD || a.type == T::BRANCH_EDIT) {
            const Kiv_Project_Branch_Data &d = a.type == T::BRANCH_ADD ? a.data.branch_add : a.data.branch_edit;
            const std::pair<u32, u32> key{d.project_id, d.branch_data.id};
            if (a.type == T::BRANCH_ADD || logged.branches.count(key)) logged.branches[key] = d.branch_data;
        } else if (a.type == T::TAG_ADD) {
            const Kiv_Project_Add_Tag &t = a.data.tag_add;
            logged.tags.push_back({t.project_id, t.tag_name, t.cl_id_has_tag});
        } else if (a.type == T::TAG_REMOVE) {
            logged.tags.push_back({a.data.tag_remove.project_id, a.data.tag_remove.tag_name, 0});
        }
    }
    return logged;
}

bool holds_any(std::string_view folder, std::span<const std::string_view> files) {
    for (std::string_view f : files)
        if (file_exists(tprint("%0%", folder, f))) return true;
    return false;
}

// The lowest folder of `folder` named by an id above `above` that holds one
// of the files; 0 when none does.
u32 stored_folder_above(std::string_view folder, u32 above, std::span<const std::string_view> files) {
    if (kiv_highest_id_folder(folder) <= above) return 0;
    Array<Directory_Entry> entries;
    if (!list_directory(folder, &entries)) return 0;
    u32 found = 0;
    for (const Directory_Entry &e : entries) {
        u32 id = 0;
        if (e.is_directory && kiv_id_of_folder_name(e.name, &id) && id > above && (found == 0 || id < found) &&
            holds_any(tprint("%0%/", folder, id), files))
            found = id;
    }
    return found;
}

// What a project's and a branch's folders hold once they were stored.
constexpr std::string_view PROJECT_FILES[] = {"branch.db", "cl.db"};
constexpr std::string_view BRANCH_FILES[] = {"branch_info", "asset.db", "lock.db"};

// ---- Projects -------------------------------------------------------------------

bool is_placeholder(const Kiv_Project &p) { return p.data.name.empty(); }

// What project.db lacks of the log's projects. One whose folder holds no
// index and no branches was cut short before project.db took it (its files
// are saved after): it is taken from the log. Any other is lost.
Kiv_Stored_Loss complete_projects(Kiv_Server *server, const Logged &logged, bool *changed) {
    Array<Kiv_Project> &projects = server->project_db.projects;
    const std::string project_db = kiv_project_db_path(server->path);
    for (const auto &[id, data] : logged.projects) {
        if (id == 0) continue;
        const std::string folder = kiv_project_folder(server->path, id);
        if (id <= projects.size() && !is_placeholder(projects[id - 1])) {
            if (!is_directory(folder))
                return {Kiv_Stored_Loss_Kind::MISSING,
                        folder,
                        std::string(tprint("project.db holds project % (id %)", data.name, id)),
                        {}};
            continue;
        }
        if (holds_any(folder, PROJECT_FILES))
            return lost(project_db,
                        tprint("admin_log.db added project % (id %) but project.db holds % projects", data.name, id,
                               projects.size()),
                        "the projects it held");
        log_warn(
            "project.db lacks project % (id %), whose making was cut short before it stored anything; it is taken "
            "from admin_log.db",
            data.name, id);
        Kiv_Project project;
        project.data = data;
        Kiv_Project *added = kiv_project_db_add(&server->project_db, std::move(project));
        if (added->path.empty()) added->path = folder;
        (void)kiv_project_load(added, folder);  // its files hold nothing
        *changed = true;
    }
    if (u32 id = stored_folder_above(server->path, (u32)projects.size(), PROJECT_FILES))
        return lost(project_db,
                    tprint("the folder % holds files of project % but project.db holds % projects",
                           kiv_project_folder(server->path, id), id, projects.size()),
                    "the projects it held");
    return {};
}

// ---- Branches -------------------------------------------------------------------

// The same for the branches of a project in branch.db: one whose folder
// holds none of its files and that no changelist names was cut short.
Kiv_Stored_Loss complete_branches(Kiv_Project *project, const Logged &logged, bool *changed) {
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    const std::string branch_db = kiv_branch_db_path(project->path);
    for (auto it = logged.branches.lower_bound({project->data.id, 0});
         it != logged.branches.end() && it->first.first == project->data.id; ++it) {
        const Kiv_Branch_Data &data = it->second;
        const u32 id = data.id;
        if (id == 0 || (id <= branches.size() && !branches[id - 1].data.name.empty())) continue;
        std::string folder(kiv_project_get_branch_path_talloc(project, id));
        bool named = false;
        for (const Kiv_Changelist_Entry &e : project->cl_db.cl_entries) named |= e.branch_id == id;
        if (named || holds_any(folder, BRANCH_FILES))
            return lost(branch_db,
                        tprint("admin_log.db added branch % (id %) of project % but branch.db holds % branches",
                               data.name, id, project->data.name, branches.size()),
                        "the branches it held");
        log_warn(
            "branch.db lacks branch % (id %) of project %, whose making was cut short before it stored anything; it "
            "is taken from admin_log.db",
            data.name, id, project->data.name);
        Kiv_Branch branch;
        branch.data = data;
        branch.info.head_cl_id = data.root_cl_id;
        kiv_project_add_branch(project, std::move(branch));
        *changed = true;
    }
    if (u32 id = stored_folder_above(project->path, (u32)branches.size(), BRANCH_FILES))
        return lost(branch_db,
                    tprint("the folder % holds files of branch % of project % but branch.db holds % branches",
                           kiv_project_get_branch_path_talloc(project, id), id, project->data.name, branches.size()),
                    "the branches it held");
    return {};
}

// ---- Tags -----------------------------------------------------------------------

// A project's tags are each written to the log before tag.db: a tag.db gone
// is made again from the log, as the clients' copies are (tags from before
// the log, of a folder upgraded from an older version, are not in it).
bool rebuild_missing_tags(Kiv_Project *project, const Logged &logged) {
    const std::string path = kiv_tag_db_path(project->path);
    if (file_exists(path)) return false;
    bool any = false;
    for (const Logged_Tag &t : logged.tags) {
        if (t.project_id != project->data.id) continue;
        (void)kiv_project_remove_tag(project, t.name);  // a tag moves, or goes
        if (t.cl_id != 0) kiv_project_add_tag(project, t.cl_id, t.name);
        any = true;
    }
    if (any)
        log_warn("% is missing; the tags of project % are taken from admin_log.db (% of them)", path,
                 project->data.name, project->tag_db.tags.size());
    return any;
}

}  // namespace

// ---- The check ------------------------------------------------------------------

bool kiv_server_folder_holds_data(std::string_view folder) {
    // Every start writes the admin log; the users and the vault are salted
    // with the uid. (Repository files alone may be laid down for a new server.)
    for (std::string_view f : {KIV_ADMIN_LOG_FILE, KIV_USER_DB_FILE, KIV_VAULT_FILE})
        if (file_exists(tprint("%0%", folder, f))) return true;
    return false;
}

bool kiv_server_check_stored_files(Kiv_Server *server) {
    const Kiv_Admin_Log &log = server->admin_log;
    Array<Kiv_Admin_Action> actions;
    const s64 whole = kiv_admin_log_read_whole_actions(&log, &actions);
    const s64 indexed = (s64)log.index.size();
    if (whole < indexed) {
        for (Kiv_Admin_Action &a : actions) dv_free(&a);
        return refuse(server, lost(kiv_server_get_path_talloc(server, KIV_ADMIN_LOG_FILE),
                                   tprint("its index holds % actions but only the first % read whole", indexed, whole),
                                   tprint("% actions", indexed - whole)));
    }
    const Logged logged = logged_projects_and_branches(actions);
    for (Kiv_Admin_Action &a : actions) dv_free(&a);

    if (!server->project_db.unreadable_file.empty())
        return refuse(server, {Kiv_Stored_Loss_Kind::UNREADABLE, server->project_db.unreadable_file, {}, {}});
    bool projects_changed = false;
    if (Kiv_Stored_Loss l = complete_projects(server, logged, &projects_changed); l.kind != Kiv_Stored_Loss_Kind::NONE)
        return refuse(server, l);
    Array<Kiv_Project *> branches_changed, tags_changed;
    for (Kiv_Project &project : server->project_db.projects) {
        if (is_placeholder(project)) continue;
        if (!project.unreadable_file.empty())
            return refuse(server, {Kiv_Stored_Loss_Kind::UNREADABLE, project.unreadable_file, {}, {}});
        bool changed = false;
        if (Kiv_Stored_Loss l = complete_branches(&project, logged, &changed); l.kind != Kiv_Stored_Loss_Kind::NONE)
            return refuse(server, l);
        if (changed) branches_changed.push_back(&project);
        if (rebuild_missing_tags(&project, logged)) tags_changed.push_back(&project);
        if (Kiv_Stored_Loss l = kiv_project_find_stored_loss(&project); l.kind != Kiv_Stored_Loss_Kind::NONE)
            return refuse(server, l);
    }
    // Written only once nothing is refused: a refused start changes no file.
    if (projects_changed) (void)kiv_project_db_save(&server->project_db, server->path);  // logged by the saver
    for (Kiv_Project *project : tags_changed) (void)kiv_project_save_tag_db(project);    // logged by the saver
    for (Kiv_Project *project : branches_changed) {
        (void)make_directory_recursive(project->path);
        (void)kiv_project_save_branch_db(project);  // logged by the saver
        for (Kiv_Branch &b : project->branch_db.branches) {
            std::string folder(kiv_project_get_branch_path_talloc(project, b.data.id));
            if (b.data.name.empty() || file_exists(kiv_branch_info_path(folder))) continue;
            (void)make_directory_recursive(folder);
            (void)kiv_branch_save(&b, folder);  // logged by the saver
        }
    }
    return true;
}
