#include "repo/Kiv_Flags.h"

#include "util/Kiv_Record_Forms.h"

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: inside project data, revisions and build-flag requests
// (text: only as elements of project.db and of revisions)
KIV_FORM_BINARY(Kiv_Build_Flag_Entry)
KIV_FORM_BINARY(Array<Kiv_Build_Flag_Entry>)
KIV_FORM_BINARY(Array<Kiv_Build_Flag>)
KIV_FORM_BINARY(Kiv_Build_Flag_State)
