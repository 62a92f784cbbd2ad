#include "repo/Kiv_Tag.h"

#include "util/Kiv_Record_Forms.h"

// ---- Forms ------------------------------------------------------------------------
// text, both ways: tag.db, whose tags are csv lines
KIV_FORM_TEXT(Kiv_Tag_Db)
KIV_FORM_CSV(Kiv_Tag)
