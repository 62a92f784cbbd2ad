#pragma once
// The integrity check proves the stored content of one changelist revision:
// every asset of its manifest is read back from its chunk file block by
// block, each block decoded, and the checksum of the decoded bytes compared
// with the one its change recorded when it was shelved. Every change with
// content must have been proved that way, so a lost manifest entry fails too.
#include "protocol/Kiv_Command_Responses.h"
#include "repo/Kiv_Project.h"
#include "util/Kiv_Compression.h"

constexpr s64 KIV_INTEGRITY_BUFFER_SIZE = 2 * 1024 * 1024;

// One check under way (the server core keeps one per project under check).
// The reading state is reset by every call; buffer, decompressor and hash
// state are made once, so checking needs no allocation per block or asset.
struct Kiv_Integrity_Check {
    u64 connection_id = 0;  // who asked; 0 for the start-up check
    u32 user_id = 0;
    u32 project_id = 0;
    Kiv_Shelf_Id shelf_id;  // revision 0: the committed one, else the newest
    s64 num_cls_to_check = 0;
    s64 num_checked = 0;
    s64 num_passed = 0;

    Array<u8> buffer;  // chunk bytes read ahead
    s64 buffer_offset = 0;
    s64 buffer_count = 0;
    Kiv_Decompressor decompressor;
    void *hash_state = nullptr;  // XXH64 state
    s64 chunk = -1;              // the open chunk file's number
    File file;
    s64 file_offset = 0;  // where the next entry is expected in the open chunk
    // Changelists stored in the folder above the ones cl.db holds.
    Array<u32> unindexed_cl_ids;
};

void kiv_integrity_check_init(Kiv_Integrity_Check *check);
void kiv_integrity_check_free(Kiv_Integrity_Check *check);

// Checks the revision that check->shelf_id names. Logs one line (OK or
// FAILED with the reason), except for a revision without manifest and without
// content, which passes silently. failed_asset_id is the asset at which the
// check stopped, 0 when it passed or stopped before any asset. No chunk file
// stays open.
void kiv_project_check_integrity(Kiv_Project *project, Kiv_Integrity_Check *check, u64 connection_id,
                                 Kiv_Changelist_Integrity *result, u32 *failed_asset_id);

// Before a check of the project visits its changelists: finds those stored
// without an entry in cl.db and reads the branches' asset and lock files.
void kiv_integrity_check_begin(Kiv_Integrity_Check *check, Kiv_Project *project);
// The next changelist from `from` on that a check visits, 0 when none is
// left: a committed one, or one stored in the folder whose entry cl.db
// lacks, so that a lost index fails the check rather than leaving nothing
// to check. (An entry that is not at its id is visited, for its caller to
// refuse.)
u32 kiv_integrity_next_cl_id(const Kiv_Project *project, const Kiv_Integrity_Check &check, u32 from);
