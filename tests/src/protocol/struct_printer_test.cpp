// Message records as log text: the per-record entry, the content of a tagged
// union, and records and enumerations printed through "%" into log lines.
#include <gtest/gtest.h>

#include "Base/Log.h"
#include "protocol/Kiv_Struct_Printer.h"

#include "test_support.h"

// Declares a small message whose type selects one member of its data, and checks how such records
// turn into log text. Text comes from kiv_struct_tprint for one record, from
// kiv_union_content_tprint for the selected member, and from % in tprint and the log calls. The
// returned views point into temporary storage, so they must be used before reset_temporary_storage
// runs.
DV_ENUM(Sp_Type, u8, (SHUTTING_DOWN, 1), (UPLOAD_ASSET, 2), (HEARTBEAT, 128))
DV_RECORD(Sp_Shutting_Down)
DV_RECORD(Sp_Transfer, (u32, transfer_id, "dv"), (u64, transfer_size, "dv"))
// clang-format off
DV_RECORD(Sp_Upload_Asset,
    (u32, shelve_id, "dv"),
    (Array<Sp_Transfer>, upload_transfers, "dv"),
    (Array<u8>, bytes, ("dv", "NoPrint")))
// clang-format on
DV_RECORD(Sp_Heartbeat, (Bool8, is_debugging, "dv"))
DV_UNION(Sp_Data, (Sp_Shutting_Down, shutting_down), (Sp_Upload_Asset, upload_asset), (Sp_Heartbeat, heartbeat))
DV_RECORD(Sp_Message, (u64, id, "dv"), (Sp_Type, type, "dv"), (Sp_Data, data, "dv,union:type"), (f64, time_created, ()))

namespace {

// Fills two members of data at once, so a printer choosing the wrong one would show the other's
// values. The 70000 bytes belong to a field marked NoPrint and must leave no trace in the text.
Sp_Message upload_message() {
    Sp_Message m;
    m.id = 3;
    m.type = Sp_Type::UPLOAD_ASSET;
    m.data.upload_asset.shelve_id = 7;
    m.data.upload_asset.upload_transfers = {{1, 10}};
    m.data.upload_asset.bytes.assign(70000, 0x5A);
    m.data.heartbeat.is_debugging = true;
    return m;
}

TEST(Struct_Printer_Entry, TextLivesInTemporaryStorage) {
    reset_temporary_storage();
    s64 before = temporary_storage_in_use();
    Sp_Message m = upload_message();
    std::string_view t = kiv_struct_tprint(m.data.upload_asset);
    EXPECT_EQ(t, "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }");
    EXPECT_GE(temporary_storage_in_use() - before, (s64)t.size());
    // A nested use keeps the outer text intact.
    std::string_view outer =
        tprint("[%] [%]", kiv_struct_tprint(Sp_Heartbeat{true}), kiv_struct_tprint(Sp_Shutting_Down{}));
    EXPECT_EQ(outer, "[{ is_debugging: true; }] [{ }]");
    EXPECT_EQ(t, "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }");
    reset_temporary_storage();
}

TEST(Struct_Printer_Entry, ContentOfEachAlternative) {
    Sp_Message m = upload_message();
    struct Content_Case {
        u8 type;
        std::string_view content;
    };
    // A type without a member gives an empty text, unlike type 1, whose record has no fields but
    // still prints as { }.
    const Content_Case cases[] = {
        {1, "{ }"},
        {2, "{ shelve_id: 7; upload_transfers: [ { transfer_id: 1; transfer_size: 10; } ]; }"},
        {128, "{ is_debugging: true; }"},
        {0, ""},
        {3, ""},
        {127, ""},
        {255, ""},
    };
    for (const Content_Case &c : cases) {
        m.type = (Sp_Type)c.type;
        EXPECT_EQ(kiv_union_content_tprint(m), c.content) << (int)c.type;
    }
    reset_temporary_storage();
}

TEST(Struct_Printer_Entry, LogLinesOfRecords) {
    Log_Capture capture;
    Sp_Message m = upload_message();
    // The field has no dv tag but is printed all the same: only NoPrint keeps a field out of the
    // log.
    m.time_created = 1.5;
    kiv_log(Kiv_Log_Level::INFO, "Request: %", m);
    // A named value prints its name, while 9 has none and prints as the number.
    log_warn("% then %", Sp_Type::HEARTBEAT, (Sp_Type)9);
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0],
              "Request: { id: 3; type: UPLOAD_ASSET; data: { shelve_id: 7; upload_transfers: [ { transfer_id: 1; "
              "transfer_size: 10; } ]; }; "
              "time_created: 1.5; }");
    EXPECT_EQ(capture.lines[1], "HEARTBEAT then 9");
}

}  // namespace
