#pragma once
// What the file system said of a tracked workspace file when its checksum was
// last computed: the records of ws_files.db, each stored as its 48-byte image.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "repo/Kiv_Content_Type.h"
#include "Platform/Platform_Time.h"

// A bit set: MANUAL is set by the user, IN_FILE when the no-commit keyword
// was found in the content.
DV_ENUM(Kiv_No_Commit, u8, (NONE, 0), (MANUAL, 2), (IN_FILE, 4))

DV_RECORD(Kiv_Workspace_File_Fs_Data,
    (Dideri_Time, time, "dv"),  // last write
    (s64, size, "dv"),
    (u64, checksum, "dv"),  // 0 on a non-empty file: still to be computed
    (Kiv_Content_Type, content, "dv"),
    (Kiv_No_Commit, no_commit, "dv"))
DV_LAYOUT(Kiv_Workspace_File_Fs_Data, 40, (time, 0), (size, 16), (checksum, 24), (content, 32), (no_commit, 33))

DV_RECORD(Kiv_Workspace_File_Db_Fs_Data,
    (u32, asset_id, "dv"),
    (Kiv_Workspace_File_Fs_Data, fs_data, "dv"))
DV_LAYOUT(Kiv_Workspace_File_Db_Fs_Data, 48, (asset_id, 0), (fs_data, 8))
