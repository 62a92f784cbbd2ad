#pragma once
// Whether a project's stored files agree with each other, as the server
// reads them before it starts: a file that lost what another still names
// would have the server answer from less than it stored, and give the lost
// ids out again over what still holds them.
#include "repo/Kiv_Project.h"

enum class Kiv_Stored_Loss_Kind : u8 {
    NONE,
    UNREADABLE,  // the file is there but does not read whole
    MISSING,     // the file is gone while another names what it held
    LOST,        // the file reads, but holds less than another names
};

struct Kiv_Stored_Loss {
    Kiv_Stored_Loss_Kind kind = Kiv_Stored_Loss_Kind::NONE;
    std::string file;  // the file or folder that lost it
    // MISSING: what names the file ("cl.db holds changelist 3 of project alpha
    // as committed"); LOST: what shows the loss.
    std::string seen;
    std::string lost;  // LOST: what the file lost ("the changelists it held")
};

// The first loss among the project's files as the server loaded them: a
// file that did not read whole, the branch heads and the changelist folders
// against cl.db, cl.db's commits against branch.db and the changelists'
// own files, and the asset ids that stored changelists name against the
// asset paths. Each changelist's file (and a shelf's newest revision) is
// read once and let go again.
Kiv_Stored_Loss kiv_project_find_stored_loss(Kiv_Project *project);
