/*
 * Writes asset content to disk, either out of the project's manifest chunks or as a plain byte
 * copy between the workspace and its temp folder. A manifest copy first finds the asset's manifest
 * entry and the change record of the same revision; the entry says where the bytes are stored, the
 * record what size and checksum they must have. Writes go through a Replacement_File, which is
 * committed only after the content was fully written (and, for chunk data, checked) and abandoned
 * otherwise. The workspace variant resolves a file's path and hands over to the path variant,
 * while saving and restoring local copies rests on the plain copy.
 */
#include "workspace/Kiv_Manifest_Copy.h"

#include <xxhash.h>

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Chunk.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Peer_Paths.h"
#include "workspace/Kiv_Temp_Paths.h"

namespace {

// 4 MiB per read, shared by the checksum pass over an existing file and the plain copy, so memory
// use stays bounded however large the file is.
constexpr s64 PLAIN_COPY_BUFFER_BYTES = 4194304;

// A replaced file keeps the mode it had, as writing it in place would.
u32 permissions_of(std::string_view os_path) {
    File_Info info;
    // The mask keeps only the read, write and execute bits; set-id and sticky bits are not carried
    // over. 0666 is the mode for a path with no regular file at it.
    if (get_file_info(os_path, &info, true) && info.is_regular) return info.permissions & 0777;
    return 0666;
}

// The committed revision is stored in the changelist itself, so asking for it needs no lookup;
// other revisions, and those of a changelist not committed, go through the project. The result may
// point into cl and is then valid only as long as cl is. Null means the revision could not be had.
const Kiv_Changelist_Revision *revision_of(Kiv_Project *project, Kiv_Changelist *cl, u32 revision) {
    if (cl->state == Kiv_Changelist_State::COMMITTED && revision == cl->committed_revision.revision)
        return &cl->committed_revision;
    return kiv_project_get_cl_revision(project, cl, revision);
}

// The file at os_path holds exactly this content (XXH64 of its bytes, as
// the chunks are proven).
bool file_holds(std::string_view os_path, s64 size, u64 checksum) {
    File_Info info;
    // The size comparison comes first because it settles most mismatches without reading a byte.
    if (!get_file_info(os_path, &info, true) || !info.is_regular || info.size != size) return false;
    File in;
    if (!file_open(&in, os_path, File_Mode::READ)) return false;
    XXH64_state_t *hash = XXH64_createState();
    // The digest depends on the seed as well as the bytes: with another seed than the one behind
    // the recorded checksums, a matching file would be rejected.
    XXH64_reset(hash, KIV_CONTENT_CHECKSUM_SEED);
    // At least one byte, since a zero-length read could not tell the end of the file from an empty
    // buffer. Size 0 gives 1 byte, size 100 gives 100, and 10485760 is capped at 4194304 and read
    // in several rounds.
    Array<u8> buffer((size_t)std::min<s64>(std::max<s64>(size, 1), PLAIN_COPY_BUFFER_BYTES));
    s64 total = 0;
    for (;;) {
        s64 got = file_read(in, buffer.data(), (s64)buffer.size());
        if (got <= 0) {
            // -1 can equal no file size, so a read error fails the final comparison even if the
            // bytes hashed so far were right.
            if (got < 0) total = -1;
            break;
        }
        XXH64_update(hash, buffer.data(), (size_t)got);
        total += got;
    }
    const u64 digest = XXH64_digest(hash);
    XXH64_freeState(hash);
    file_close(&in);
    // The total is compared again because the file may have grown or shrunk since its size was
    // queried.
    return total == size && digest == checksum;
}

// Linear search; the first record of the asset wins, and null means the revision did not touch it.
// The pointer reaches into the revision's own list.
const Kiv_Asset_Change *change_of(const Kiv_Changelist_Revision *revision, u32 asset_id) {
    for (const Kiv_Asset_Change &change : revision->changes)
        if (change.asset_id == asset_id) return &change;
    return nullptr;
}

// Turns a failed content check into the tail of the log line. A new Kiv_Content_Result value needs
// a case here, or its failure is logged with an empty reason.
std::string_view reason_of(Kiv_Content_Result result, std::string_view chunk_path, const Kiv_Asset_Change &change,
                           const Kiv_Content_Check &check) {
    switch (result) {
        case Kiv_Content_Result::OK: return {};
        case Kiv_Content_Result::SEEK_FAILED: return tprint("couldn't go to offset in manifest chunk %", chunk_path);
        case Kiv_Content_Result::READ_FAILED:
            // A block size still at 0 means the read stopped at the size in front of a block;
            // otherwise the size was known and the block's own bytes came up short.
            if (check.block_size == 0)
                return tprint("couldn't read from % the size of the next compressed block to decompress (read % bytes)",
                              chunk_path, check.bytes_read);
            return tprint("couldn't read from % the compressed block of size % (read %)", chunk_path, check.block_size,
                          check.bytes_read);
        case Kiv_Content_Result::CORRUPT_BLOCK:
            return tprint("found in % a compressed block of a size that cannot be read", chunk_path);
        case Kiv_Content_Result::DECOMPRESS_FAILED:
        case Kiv_Content_Result::WRITE_FAILED:
            return tprint("couldn't decompress the block retrieved from %", chunk_path);
        case Kiv_Content_Result::SIZE_MISMATCH:
        case Kiv_Content_Result::CHECKSUM_MISMATCH:
            return tprint(
                "its content in % (% bytes, checksum %) is not what its changelist revision records (% bytes, "
                "checksum %)",
                chunk_path, check.decoded_size, check.checksum, change.size, change.checksum);
    }
    return {};
}

}  // namespace

// Returns true once path holds the asset's content as of shelf_id. The lookups come before the
// destination is opened, so a missing record or entry leaves it untouched.
bool kiv_copy_from_manifest_to_path(Kiv_Ws_Client *client, u32 asset_id, Kiv_Shelf_Id shelf_id, std::string_view path) {
    std::string_view asset_text = kiv_asset_id_tprint(asset_id);
    std::string_view shelf_text = kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
    auto fail = [&](std::string_view reason) {
        log_error("Failed to copy % from % to %, %", asset_text, shelf_text, path, reason);
        return false;
    };
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) return fail("didn't have a branch set");

    // Revision 0 loads no manifest, so the entry stays null and only a change record of size 0 can
    // still succeed.
    const Kiv_Changelist_Manifest_Entry *entry =
        shelf_id.cl_revision == 0
            ? nullptr
            : kiv_manifest_get_entry(kiv_project_load_manifest(project, shelf_id.cl_id, shelf_id.cl_revision),
                                     asset_id);
    // The revision's change record says what the content must be; without it
    // nothing could prove what the chunks hold.
    Kiv_Changelist *cl = kiv_project_get_cl(project, shelf_id.cl_id);
    // Without an entry this is not yet a failure of its own: the asset may simply be empty, which
    // only the change record can tell. Hence the two wordings here and below.
    if (!cl)
        return fail(entry ? "couldn't load its changelist to check its content against"
                          : "didn't have a manifest entry for it and couldn't load its changelist to check");
    const Kiv_Changelist_Revision *revision = revision_of(project, cl, shelf_id.cl_revision);
    if (!revision)
        return fail(entry ? "couldn't load its changelist revision to check its content against"
                          : "didn't have a manifest entry for it and couldn't load its changelist revision to check");
    const Kiv_Asset_Change *change = change_of(revision, asset_id);
    if (!change)
        return fail(entry ? "its changelist revision has no change of it to check its content against"
                          : "didn't have a manifest entry for it");
    // A missing entry is accepted for empty content only: size 0 goes on to write an empty file,
    // size 12 fails here. Past the empty case below, entry is therefore never null.
    if (!entry && change->size != 0) return fail("didn't have a manifest entry for it");

    std::string_view os_path = kiv_os_path_talloc(path);
    Replacement_File out;
    if (change->size == 0) {
        // Empty content is stored as nothing at all.
        if (!replacement_file_open(&out, os_path, permissions_of(os_path))) return fail("couldn't create empty file");
        if (!replacement_file_commit(&out)) return fail(tprint("couldn't replace % with the empty file", path));
        log_debug("Copied % from % to %", asset_text, shelf_text, path);
        return true;
    }

    std::string_view chunk_path =
        kiv_project_get_manifest_chunk_path_talloc(project, shelf_id.cl_id, shelf_id.cl_revision, entry->chunk);
    File chunk;
    // Opened before the destination, so a missing chunk fails without a replacement having been
    // started.
    if (!file_open(&chunk, kiv_os_path_talloc(chunk_path), File_Mode::READ))
        return fail(tprint("couldn't open chunk file %", chunk_path));
    if (!replacement_file_open(&out, os_path, permissions_of(os_path))) {
        file_close(&chunk);
        // Already there (a read-only folder, a full disk): only what it
        // holds, not its size alone, makes it the asset.
        if (file_holds(os_path, change->size, change->checksum)) {
            log_warn(
                "Couldn't open % to copy % from % to %, but it does exist and has the expected size, so maybe it "
                "is the asset we're looking for",
                path, asset_text, shelf_text, path);
            return true;
        }
        return fail(tprint("couldn't open %", path));
    }
    Kiv_Content_Reader reader;
    kiv_content_reader_init(&reader);
    // Content goes into the replacement while it is being checked, so a failed check can leave
    // partial or wrong bytes there; abandoning it keeps them from being committed.
    Kiv_Content_Check check =
        kiv_content_read(&reader, chunk, entry->offset, entry->size, change->size, change->checksum, &out.file);
    kiv_content_reader_free(&reader);
    file_close(&chunk);
    if (check.result != Kiv_Content_Result::OK) {
        replacement_file_abandon(&out);
        return fail(reason_of(check.result, chunk_path, *change, check));
    }
#ifdef KIV_TEST_COMMANDS
    // Sits between the finished check and the commit: the new content is complete but not yet in
    // place.
    test_hold_at("workspace_copy_replace");
#endif
    if (!replacement_file_commit(&out)) return fail(tprint("couldn't replace % with the copy", path));
    log_debug("Copied % from % to %", asset_text, shelf_text, path);
    return true;
}

// file must not be null. Its asset id selects the content and its relative path the destination,
// which is refused when it would lead outside the workspace.
bool kiv_copy_from_manifest_to_workspace(Kiv_Ws_Client *client, const Kiv_Workspace_File *file, Kiv_Shelf_Id shelf_id) {
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) {
        log_error("Failed to copy % from % to workspace, didn't have a branch set", file->asset_id,
                  kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision));
        return false;
    }
    std::string_view path;
    if (!kiv_workspace_get_checked_path_talloc(client->workspace, file->relative_path, &path)) {
        log_error("Failed to copy % from % to workspace, its path '%' would not stay inside the workspace",
                  file->asset_id, kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision), file->relative_path);
        return false;
    }
    return kiv_copy_from_manifest_to_path(client, file->asset_id, shelf_id, path);
}

bool kiv_copy_local_to_temp(Kiv_Ws_Client *client, const Kiv_Workspace_File *file, bool is_merge, bool restore) {
    Kiv_Workspace *ws = client->workspace;
    Kiv_Project *project = kiv_ws_client_project(client);
    if (!project || !kiv_ws_client_branch(client, project)) {
        log_error("Failed to save local copy of % in temp folder, we currently don't have a branch set.",
                  file->relative_path);
        return false;
    }
    std::string_view ws_path;
    std::string_view temp_path = kiv_workspace_get_temp_local_path_talloc(ws, file, is_merge, "");
    if (!kiv_workspace_get_checked_path_talloc(ws, file->relative_path, &ws_path) || temp_path.empty()) {
        log_error("Failed to save local copy of % in temp folder, its name makes no safe path", file->relative_path);
        return false;
    }
    if (restore) {
        // No saved copy means nothing to put back; that counts as success and leaves the workspace
        // file alone.
        if (!file_exists(kiv_os_path_talloc(temp_path))) return true;
        if (!kiv_copy_file(temp_path, ws_path)) return false;
    }
    // A file absent from the workspace has nothing to save, which is no error. The temp folder is
    // created only after this test.
    if (!file_exists(ws_path)) return true;
    if (!make_directory(kiv_os_path_talloc(ws->temp_path))) {
        log_error("Failed to save local copy of % in temp folder, couldn't create %", file->relative_path,
                  ws->temp_path);
        return false;
    }
    return kiv_copy_file(ws_path, temp_path);
}

// Copies bytes without any checksum, unlike the manifest copy. The source is opened first, so a
// missing one leaves the destination as it was.
bool kiv_copy_file(std::string_view source, std::string_view destination) {
    File in;
    if (!file_open(&in, kiv_os_path_talloc(source), File_Mode::READ)) {
        log_error("Failed to copy file, couldn't open source file %", source);
        return false;
    }
    Replacement_File out;
    // The mode is taken from the source here, not from the file being replaced.
    if (!replacement_file_open(&out, kiv_os_path_talloc(destination), permissions_of(kiv_os_path_talloc(source)))) {
        log_error("Failed to copy file, couldn't open destination file %", destination);
        file_close(&in);
        return false;
    }
    Array<u8> buffer((size_t)PLAIN_COPY_BUFFER_BYTES);
    bool ok = true;
    for (;;) {
        s64 got = file_read(in, buffer.data(), (s64)buffer.size());
        // An empty source ends the loop at once with ok still true, and the commit then yields an
        // empty destination.
        if (got == 0) break;
        if (got < 0) {
            log_error("Failed to copy file, couldn't read from %", source);
            ok = false;
            break;
        }
        if (!file_write(out.file, buffer.data(), got)) {
            log_error("Failed to copy file, couldn't write to %", destination);
            ok = false;
            break;
        }
    }
    // The source is closed on both outcomes before the replacement is either abandoned or
    // committed.
    file_close(&in);
    if (!ok) {
        replacement_file_abandon(&out);
        return false;
    }
    if (!replacement_file_commit(&out)) {
        log_error("Failed to copy file, couldn't write to %", destination);
        return false;
    }
    return true;
}
