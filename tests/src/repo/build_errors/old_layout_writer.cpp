// Old layouts are only read. Compiled by itself, once as it stands and once
// per form with a writer of an old layout, which must stop the build.
#include "repo/Kiv_Changelist.h"
#include "util/Kiv_Record_Forms.h"

KIV_FORM_BINARY_READER(Kiv_Changelist_Db__dv8)
KIV_FORM_TEXT_READER(Kiv_Changelist__dv7)
KIV_FORM_CSV_READER(Kiv_Asset_Change__dv8)

#ifdef WRITE_BINARY
KIV_FORM_BINARY(Kiv_Changelist_Db__dv8)
#endif
#ifdef WRITE_TEXT
KIV_FORM_TEXT_WRITER(Kiv_Changelist__dv7)
#endif
#ifdef WRITE_CSV
KIV_FORM_CSV_WRITER(Kiv_Asset_Change__dv8)
#endif
