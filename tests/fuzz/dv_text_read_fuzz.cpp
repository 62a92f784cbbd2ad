// Feeds arbitrary bytes to the text readers of representative records: nested
// records with csv arrays, arrays of records with leaf arrays, anonymous
// records and many-line strings, unions, csv strings, and csv items alone. A
// read must never crash, hang, leak or read outside its bytes; whatever reads
// back must write, read and write again to the same text.
#include <cstdlib>

#include "dv_text_records.h"

// Quiet: every malformed input would log.
static void no_logger(std::string_view, Kiv_Log_Level, void *) {}

template <class T> static void check(std::string_view text, bool force_csv = false) {
    T value{};
    s64 offset = 0;
    bool ok = read_text(text, &offset, &value, 0, false, force_csv);
    if (offset < 0 || offset > (s64)text.size()) abort();
    if (!ok) return;
    std::string written;
    write_text(written, value, "p", 0, force_csv);
    T again{};
    s64 r = 0;
    if (!read_text(std::string_view(written), &r, &again, 0, false, force_csv) || r != (s64)written.size()) abort();
    std::string twice;
    write_text(twice, again, "p", 0, force_csv);
    if (twice != written) abort();
}

template <class T> static void check_csv(std::string_view text) {
    T value{};
    s64 position = 0;
    bool ok = read_csv(text, &position, &value);
    if (position < 0 || position > (s64)text.size()) abort();
    if (!ok) return;
    std::string written;
    write_csv(written, value);
    T again{};
    s64 p = 0;
    if (!read_csv(std::string_view(written), &p, &again) || p != (s64)written.size()) abort();
    std::string twice;
    write_csv(twice, again);
    if (twice != written) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    context.logger = &no_logger;
    std::string_view text((const char *)data, size);
    check<Tx_Changelist>(text);
    check<Array<Tx_Workspace_Changelist_Save>>(text);
    check<Tx_Gui>(text);
    check<Array<Tx_Admin_Action>>(text);
    check<Tx_Workspace>(text);
    check<Tx_Tag_Db>(text);
    check<Tx_Lock_Db>(text);
    check<Array<Tx_Asset>>(text, true);
    check<Array<Array<u32>>>(text);
    check_csv<Tx_Asset>(text);
    check_csv<Tx_Asset_Change>(text);
    return 0;
}
