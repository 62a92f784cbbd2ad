/*
 * Proves that the stored content of a changelist revision still matches its records: the
 * compressed blocks of each manifest entry are read from a chunk file, decompressed and hashed,
 * and the digest is compared with the checksum in the revision's change. A Kiv_Integrity_Check
 * owns the read buffer, decompressor and hash state, so it must be initialised before a check and
 * freed afterwards. The first fault ends a check, is logged with its reason, and hands back the
 * asset being looked at. To walk a whole project, kiv_integrity_check_begin gathers the ids that
 * cl.db does not cover, and kiv_integrity_next_cl_id then steps through everything to visit.
 */
#include "server/Kiv_Integrity.h"

#include <cstring>
#include <lz4.h>
#include <xxhash.h>

#include "Platform/Platform_File.h"
#include "repo/Kiv_Asset_Path_Check.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Log.h"

// A block length at or above this must already lie in the buffer.
constexpr s64 UNBUFFERED_BLOCK_LIMIT = 0x100000;

// Allocates what checks share, so that one Kiv_Integrity_Check can serve many changelists in a
// row. Each init needs a matching kiv_integrity_check_free.
void kiv_integrity_check_init(Kiv_Integrity_Check *c) {
    c->buffer.resize((size_t)KIV_INTEGRITY_BUFFER_SIZE);
    c->decompressor = kiv_decompressor_alloc(KIV_CONTENT_BLOCK_KIB, KIV_CONTENT_RING_BLOCKS, heap_allocator());
    c->hash_state = XXH64_createState();
    // -1 stands for no open chunk file.
    c->chunk = -1;
}

void kiv_integrity_check_free(Kiv_Integrity_Check *c) {
    file_close(&c->file);
    // Swapping with an empty temporary releases the memory at once, which clearing the array need
    // not do.
    Array<u8>().swap(c->buffer);
    kiv_decompressor_free(&c->decompressor);
    if (c->hash_state) XXH64_freeState((XXH64_state_t *)c->hash_state);
    // Cleared so that a check started after the free trips the assertion in
    // kiv_project_check_integrity.
    c->hash_state = nullptr;
}

namespace {

// The state of one check. The buffer position, the open file and the decoder live in the shared
// Kiv_Integrity_Check; the ids and the path kept here serve mainly the messages and the failed
// asset id.
struct Check_Run {
    Kiv_Project *project = nullptr;
    Kiv_Integrity_Check *c = nullptr;
    u64 connection_id = 0;
    u32 cl_id = 0, requested_revision = 0, revision = 0;
    u32 asset_id = 0;  // the manifest entry being read
    std::string path;  // of the open chunk file

    // Logs the reason, closes the chunk file and returns FAILED, so that every fault in run can be
    // written as one return statement. It does not set asset_id; whoever blames an asset sets that
    // first.
    template <class... A> Kiv_Changelist_Integrity fail(std::string_view format, const A &...args) {
        std::string reason = sprint(format, args...);
        std::string_view shelf = kiv_shelf_id_tprint(cl_id, requested_revision);
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "[FAILED] % failed integrity check: %", shelf, reason);
        file_close(&c->file);
        return Kiv_Changelist_Integrity::FAILED;
    }

    // False with the reason when the chunk file gave nothing more.
    bool refill(std::string *reason) {
        const s64 capacity = (s64)c->buffer.size();
        // Refuses to refill while more than half of the buffer is unread, so at least half of the
        // capacity is free for the read below.
        if (c->buffer_count > capacity / 2) {
            *reason = sprint("Couldn't reset buffer to read from chunk file %", path);
            return false;
        }
        // Moves the unread bytes to the front. A block cut off at the end of the buffer thus
        // becomes contiguous with the bytes read next; memmove is needed because the two ranges
        // may overlap.
        memmove(c->buffer.data(), c->buffer.data() + c->buffer_offset, (size_t)c->buffer_count);
        c->buffer_offset = 0;
        s64 got = file_read(c->file, c->buffer.data() + c->buffer_count, capacity - c->buffer_count);
        if (got <= 0) {
            *reason = sprint("Couldn't read from chunk file %", path);
            return false;
        }
        c->buffer_count += got;
        return true;
    }

    // Reads and decodes one block of the current entry into the hash. False
    // with the reason on any fault.
    bool block(const Kiv_Changelist_Manifest_Entry &e, s64 *remaining, std::string *reason) {
        std::string_view asset = kiv_asset_id_tprint(asset_id);
        // Each block starts with a four-byte length, which may itself be split across two reads.
        if (c->buffer_count < 4) {
            if (!refill(reason)) return false;
            if (c->buffer_count < 4) {
                *reason = sprint("Couldn't read the compressed block size for % from chunk file %", asset, path);
                return false;
            }
        }
        const u8 *p = c->buffer.data() + c->buffer_offset;
        // The length is little-endian: bytes 10 02 00 00 (hex) give 0x210, or 528. A set top bit
        // makes it negative, which the test for less than 1 below rejects along with zero.
        s32 length = (s32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
        c->buffer_offset += 4;
        c->buffer_count -= 4;
        // The entry's size counts compressed bytes including the length fields, so fewer than four
        // left means that this length belongs to something else.
        if (*remaining < 4) {
            *reason = sprint(
                "% was supposed to have % bytes, but we read more than that while trying to read compressed block size",
                asset, e.size);
            return false;
        }
        if (length < 1) {
            *reason = sprint("Read corrupted compressed size block with % bytes for % from chunk file %", length, asset,
                             path);
            return false;
        }
        if (c->buffer_count < length) {
            // Tested before the refill, so a corrupt length, say 0x7FFFFFFF, is reported as
            // corruption instead of as a failed read.
            if (length >= UNBUFFERED_BLOCK_LIMIT) {
                *reason = sprint("Read corrupted compressed size block with % bytes for % from chunk file %", length,
                                 asset, path);
                return false;
            }
            if (!refill(reason)) return false;
            if (c->buffer_count < length) {
                *reason = sprint("Couldn't read the compressed block with % bytes for % from chunk file %", length,
                                 asset, path);
                return false;
            }
        }
        // A block may refer back to earlier blocks of the same entry, so blocks must be decoded in
        // file order and none may be skipped.
        Kiv_Decompressed d = kiv_decompress(&c->decompressor, c->buffer.data() + c->buffer_offset, length);
        if (!d.ok) {
            *reason = sprint("Couldn't decompress block read for % from chunk file %", asset, path);
            return false;
        }
        c->buffer_offset += length;
        c->buffer_count -= length;
        *remaining -= (s64)length + 4;
        // An entry has to end exactly on a block boundary. With a size of 1000, a block of 600
        // uses 604 and leaves 396; a next block of 392 brings it to 0, while one of 393 fails
        // here.
        if (*remaining < 0) {
            *reason = sprint(
                "% was supposed to have % bytes, but we read more than that while trying to read compressed block",
                asset, e.size);
            return false;
        }
        // The hash runs over the decompressed bytes, so the digest does not depend on how the
        // content was split into blocks.
        XXH64_update((XXH64_state_t *)c->hash_state, d.bytes.data(), d.bytes.size());
        return true;
    }

    Kiv_Changelist_Integrity run() {
        // Asked before kiv_project_get_cl, so that a changelist file without an entry in cl.db
        // gets a message of its own instead of being reported as not existing.
        if (!kiv_project_get_cl_entry(project, cl_id) &&
            file_exists(kiv_project_get_cl_path_talloc(project, cl_id, KIV_CL_FILE)))
            return fail("It is stored in % but % holds no entry for it",
                        kiv_project_get_cl_path_talloc(project, cl_id, ""), kiv_cl_db_path(project->path));
        Kiv_Changelist *cl = kiv_project_get_cl(project, cl_id);
        if (!cl) return fail("Tried to check it but the changelist does not exist");

        const bool committed = cl->state == Kiv_Changelist_State::COMMITTED;
        const Kiv_Branch *branch = kiv_project_get_branch_by_id(project, cl->branch_id);
        if (!branch || branch->data.name.empty())
            return fail("Its branch % is not among the branches of %", cl->branch_id,
                        kiv_branch_db_path(project->path));
        revision = requested_revision;
        // Revision 0 asks for the current one: the committed revision of a committed changelist,
        // otherwise the newest. A shelf with three revisions is thus checked at revision 3.
        if (revision == 0) revision = committed ? cl->committed_revision.revision : cl->num_revisions;
        const Kiv_Changelist_Revision *r = nullptr;
        // The committed revision is held in the changelist itself; any other has to be fetched,
        // which can fail.
        if (committed && revision != 0 && revision == cl->committed_revision.revision)
            r = &cl->committed_revision;
        else
            r = kiv_project_get_cl_revision(project, cl, revision);
        if (!r) return fail("Couldn't load changelist revision");
        // Its paths lost, the revision names whatever the ids are given to next.
        if (u32 lost = kiv_revision_asset_without_path(project, *r)) {
            // Set before fail, since kiv_project_check_integrity reads the failed asset from here
            // afterwards.
            asset_id = lost;
            return fail("% has no path among the project's asset paths", kiv_asset_id_tprint(lost));
        }

        // A change with content that no manifest entry proves is lost content.
        auto has_content = [](const Kiv_Asset_Change &ch) {
            return ch.size > 0 && (ch.type == Kiv_Asset_Change_Type::ADD || ch.type == Kiv_Asset_Change_Type::MOD);
        };
        const Kiv_Asset_Change *first_with_content = nullptr;
        for (const Kiv_Asset_Change &ch : r->changes)
            if (ch.size > 0) {
                // One such change is enough: it decides whether a missing manifest is a fault, and
                // it serves as the example in that message.
                first_with_content = &ch;
                break;
            }

        // A revision folder without a manifest file has no stored content.
        const bool manifest_exists =
            file_exists(kiv_project_get_cl_revision_path_talloc(project, cl_id, revision, KIV_MANIFEST_FILE));
        const Kiv_Changelist_Manifest *m =
            manifest_exists ? kiv_project_load_manifest(project, cl_id, revision) : nullptr;
        if (!m) {
            if (first_with_content)
                return fail(
                    "Couldn't load manifest, but this changelist had changes which should have been saved (e.g. %)",
                    kiv_asset_id_tprint(first_with_content->asset_id));
            return Kiv_Changelist_Integrity::PASSED;
        }

        // The check object may come from an earlier changelist, so its buffer, position and file
        // are reset before the first entry is read.
        c->buffer_count = 0;
        c->buffer_offset = 0;
        c->chunk = -1;
        c->file_offset = 0;
        file_close(&c->file);
        s64 cursor = 0;
        const s64 num_changes = (s64)r->changes.size();
        // One mark per change, by index, set once its content has matched; the last loop looks for
        // changes left unmarked.
        Array<bool> proved((size_t)num_changes, false);

        for (const Kiv_Changelist_Manifest_Entry &e : m->entries) {
            asset_id = e.asset_id;
            // Entries that follow each other in the same chunk share the open file and the bytes
            // already read ahead.
            if (e.chunk != c->chunk) {
                file_close(&c->file);
                c->chunk = e.chunk;
                path = std::string(kiv_project_get_manifest_chunk_path_talloc(project, cl_id, revision, e.chunk));
                // Bytes read ahead from another file say nothing about this one.
                c->buffer_count = 0;
                c->buffer_offset = 0;
                c->file_offset = 0;
                if (!file_open(&c->file, path, File_Mode::READ)) return fail("Couldn't open chunk file %", path);
            }
            // file_offset is where the previous entry ended, not where the file handle stands,
            // which is further on because of read-ahead. After an entry at 0 with size 1000, one
            // at 1000 continues from the buffer, while one at 4096 seeks and drops it.
            if (c->file_offset != e.offset) {
                c->file_offset = e.offset;
                c->buffer_count = 0;
                c->buffer_offset = 0;
                if (e.offset < 0 || !file_seek(c->file, e.offset))
                    return fail("Couldn't set position to % on chunk file %", e.offset, path);
            }

            // The hash starts afresh for each entry, because every change has a checksum of its
            // own.
            XXH64_reset((XXH64_state_t *)c->hash_state, KIV_CONTENT_CHECKSUM_SEED);
            // Each asset is a stream of its own: it may refer to nothing before it.
            LZ4_setStreamDecode(c->decompressor.lz4, nullptr, 0);
            // The ring position goes back to its start together with the decoder's history, as the
            // two describe the same stream.
            c->decompressor.ring_buffer_offset = 0;
            s64 remaining = e.size;
            std::string reason;
            // An entry of size 0 reads no block, and its digest is that of empty input. The reason
            // is passed as an argument to "%", so that a percent sign in a path is not taken for a
            // placeholder.
            while (remaining > 0)
                if (!block(e, &remaining, &reason)) return fail("%", reason);
            u64 digest = XXH64_digest((XXH64_state_t *)c->hash_state);

            // The change of the asset, looked for from the cursor on and then
            // before it, so that manifest order never fails an intact revision.
            s64 found = -1;
            // When manifest and changes share an order, each search ends at once. With changes 5,
            // 7, 9 and manifest order 5, 9, 7, asset 9 moves the cursor to 3, and 7 is then found
            // by the second loop.
            for (s64 i = cursor; i < num_changes && found < 0; i++)
                if (r->changes[(size_t)i].asset_id == e.asset_id) found = i;
            for (s64 i = 0; i < cursor && found < 0; i++)
                if (r->changes[(size_t)i].asset_id == e.asset_id) found = i;
            if (found < 0)
                return fail(
                    "Checksum for % failed. Computed % but couldn't find any entry for it in the changelist revision",
                    kiv_asset_id_tprint(e.asset_id), digest);
            // The cursor only moves forward; a match found before it leaves it where it is.
            if (found >= cursor) cursor = found + 1;
            const Kiv_Asset_Change &change = r->changes[(size_t)found];
            if (change.checksum != digest)
                return fail("Checksum for % failed. Expected % and computed %", kiv_asset_id_tprint(e.asset_id),
                            change.checksum, digest);
            proved[(size_t)found] = true;
            c->file_offset += e.size;
        }
        // From here on no manifest entry is being read, so no asset is to blame until the loop
        // below finds one.
        asset_id = 0;
        file_close(&c->file);

        // The loop over the manifest proves only what the manifest lists. This one goes the other
        // way and finds added or modified content that it leaves out.
        for (s64 i = 0; i < num_changes; i++) {
            const Kiv_Asset_Change &ch = r->changes[(size_t)i];
            if (has_content(ch) && !proved[(size_t)i]) {
                asset_id = ch.asset_id;
                return fail("% has % bytes of content but the manifest has no entry for it",
                            kiv_asset_id_tprint(ch.asset_id), ch.size);
            }
        }

        std::string_view shelf = kiv_shelf_id_tprint(cl_id, revision);
        kiv_log_conn(connection_id, Kiv_Log_Level::INFO, "[  OK  ] % passed integrity check", shelf);
        return Kiv_Changelist_Integrity::PASSED;
    }
};

}  // namespace

// Checks the revision named by check->shelf_id, where a cl_revision of 0 lets the run choose.
// failed_asset_id is 0 on a pass, and also on a failure that concerns no single asset, such as an
// unknown branch.
void kiv_project_check_integrity(Kiv_Project *project, Kiv_Integrity_Check *check, u64 connection_id,
                                 Kiv_Changelist_Integrity *result, u32 *failed_asset_id) {
    assert_and_break(check->hash_state != nullptr && !check->buffer.empty());
    Check_Run run;
    run.project = project;
    run.c = check;
    run.connection_id = connection_id;
    run.cl_id = check->shelf_id.cl_id;
    run.requested_revision = check->shelf_id.cl_revision;
    *result = run.run();
    *failed_asset_id = *result == Kiv_Changelist_Integrity::PASSED ? 0 : run.asset_id;
    // Whatever way the run ended, no file stays open and no chunk counts as current for the next
    // check.
    file_close(&check->file);
    check->chunk = -1;
}

// ---- Which changelists a check visits ---------------------------------------------

void kiv_integrity_check_begin(Kiv_Integrity_Check *check, Kiv_Project *project) {
    // Entries sit at index id - 1, so ids above the entry count have no slot: with 12 entries, the
    // stored changelists from 13 up are collected here. kiv_integrity_next_cl_id depends on this
    // list.
    check->unindexed_cl_ids = kiv_project_stored_cl_ids_above(project, (u32)project->cl_db.cl_entries.size());
    // The branches' asset.db and lock.db are read (and made anew, with a
    // line, when they do not read whole), so the check covers them too.
    for (Kiv_Branch &b : project->branch_db.branches)
        if (!b.data.name.empty())
            (void)kiv_branch_init(&b, project, kiv_project_get_branch_path_talloc(project, b.data.id));
}

// The next id to check at or after from, or 0 when none is left; a caller continues with the
// returned id plus one. Entries of cl.db come first, then the stored ids beyond them.
u32 kiv_integrity_next_cl_id(const Kiv_Project *project, const Kiv_Integrity_Check &check, u32 from) {
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    // Ids start at 1, so a from of 0 begins there too. Entries with a commit id are visited, and
    // so are slots whose cl_id is not their position plus one; other uncommitted entries are
    // passed over.
    for (u32 id = std::max(from, 1u); id <= entries.size(); id++)
        if (entries[id - 1].commit_id != 0 || entries[id - 1].cl_id != id) return id;
    // The entry count is compared again because cl.db may have grown since the list was made; an
    // id that has an entry by now was already judged by the loop above.
    for (u32 id : check.unindexed_cl_ids)
        if (id >= from && id > entries.size()) return id;
    return 0;
}
