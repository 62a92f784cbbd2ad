#include "repo/Kiv_Project.h"

#include "util/Kiv_Record_Forms.h"

void kiv_project_note_unreadable(Kiv_Project *project, std::string_view path) {
    if (project->unreadable_file.empty()) project->unreadable_file = std::string(path);
}

Kiv_Project_Data convert(Kiv_Project_Data__dv8 &&old) {
    Kiv_Project_Data data;
    data.id = old.id;
    data.state = old.state;
    data.name = std::move(old.name);
    data.permissions = old.permissions;
    return data;
}

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: project requests and admin-log actions
KIV_FORM_BINARY(Kiv_Project_Data)
KIV_FORM_BINARY(Kiv_Project_State)
// binary, read only: the project actions of a data-version-8 admin log
KIV_FORM_BINARY_READER(Kiv_Project_Data__dv8)
// text, both ways: project.db
KIV_FORM_TEXT(Array<Kiv_Project_Data>)
// text, read only: project.db of data version 8
KIV_FORM_TEXT_READER(Array<Kiv_Project_Data__dv8>)
