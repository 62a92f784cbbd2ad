#include "repo/Kiv_Asset.h"

#include "util/Kiv_Record_Forms.h"

// ---- Forms ------------------------------------------------------------------------
// binary, both ways: inside revisions, shelve requests and project syncs
KIV_FORM_BINARY(Array<Kiv_Asset_Change>)
KIV_FORM_BINARY(Array<Kiv_Asset_Rename>)
KIV_FORM_BINARY(Array<Kiv_Asset_Path>)
KIV_FORM_BINARY(Array<Kiv_Merge>)
KIV_FORM_BINARY(Kiv_Asset_Change_Type)
KIV_FORM_BINARY(Kiv_Content_Type)
// text, both ways: asset_path.db, asset.db (the record, then the csv array)
KIV_FORM_TEXT(Kiv_Asset_Path_Db)
KIV_FORM_TEXT(Kiv_Asset_Db)
KIV_FORM_TEXT(Array<Kiv_Asset>)
// csv, both ways: the lines of those arrays and of a revision's lists
KIV_FORM_CSV(Kiv_Asset_Path)
KIV_FORM_CSV(Kiv_Asset)
KIV_FORM_CSV(Kiv_Asset_Rename)
KIV_FORM_CSV(Kiv_Asset_Change)
KIV_FORM_CSV(Kiv_Merge)
// csv, read only: the changes of revisions of data versions 7 and 8
KIV_FORM_CSV_READER(Kiv_Asset_Change__dv7)
KIV_FORM_CSV_READER(Kiv_Asset_Change__dv8)
