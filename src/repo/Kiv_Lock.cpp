#include "repo/Kiv_Lock.h"

#include "util/Kiv_Record_Forms.h"

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: lock.db and the lock messages
KIV_FORM_BINARY(Kiv_Lock_Array)
KIV_FORM_BINARY(Kiv_Lock)
KIV_FORM_BINARY(Kiv_Lock_Request_Type)
// text, written only: the copy of lock.db that convert makes
KIV_FORM_TEXT_WRITER(Kiv_Lock_Array)
// csv, both ways: the requests of a lock in that copy
KIV_FORM_CSV(Kiv_Lock_Request)
