// The Stats panel's decisions: which bandwidth samples its charts show and
// in what order, the transfers still outstanding, and the time texts.
#include <gtest/gtest.h>

#include "gui/Kiv_Gui_Stats_Panel.h"

namespace {

// Every position of the ring's index: the chart is the 119 complete samples
// oldest first, never the one being filled, and the current rate is the
// newest complete one.
TEST(Gui_Stats_Panel, TheChartTakesTheCompleteSamplesOldestFirstAtEveryIndex) {
    f32 ring[KIV_BANDWIDTH_SAMPLE_COUNT];
    for (s64 n = 0; n < KIV_BANDWIDTH_SAMPLE_COUNT; n++) {
        // Sample i was filled (n - i) mod 120 seconds ago: the one at n is being filled.
        for (s64 i = 0; i < KIV_BANDWIDTH_SAMPLE_COUNT; i++)
            ring[i] = (f32)((n - i + KIV_BANDWIDTH_SAMPLE_COUNT) % KIV_BANDWIDTH_SAMPLE_COUNT);
        Kiv_Gui_Stats_Chart chart = kiv_gui_stats_chart(ring, n);
        for (s64 k = 0; k < KIV_GUI_STATS_CHART_SAMPLES; k++)
            ASSERT_EQ(chart.samples[k], (f32)(KIV_GUI_STATS_CHART_SAMPLES - k)) << "index " << n << " sample " << k;
        EXPECT_EQ(chart.current, 1.0f) << "index " << n;
    }
}

TEST(Gui_Stats_Panel, CountsOnlyUploadingShelvesAndADownloadingGet) {
    Array<Kiv_Changelist_Shelve> shelves;
    Kiv_Changelist_Get get;
    Kiv_Changelist_Shelve &uploading = shelves.emplace_back();
    uploading.state = Kiv_Changelist_Shelve_State::UPLOADING;
    uploading.transfers.resize(5);
    uploading.index_ack = 2;
    Kiv_Changelist_Shelve &other = shelves.emplace_back();
    other.state = Kiv_Changelist_Shelve_State::SHELVING;
    other.transfers.resize(7);
    get.state = Kiv_Changelist_Get_State::DOWNLOADING;
    get.transfers.resize(4);
    get.index_ack = 1;
    Kiv_Gui_Stats_Transfers t = kiv_gui_stats_transfers(shelves, get);
    EXPECT_EQ(t.uploads, 3);
    EXPECT_EQ(t.downloads, 3);

    get.state = Kiv_Changelist_Get_State::COPYING;
    shelves.clear();
    t = kiv_gui_stats_transfers(shelves, get);
    EXPECT_EQ(t.uploads, 0);
    EXPECT_EQ(t.downloads, 0);
}

TEST(Gui_Stats_Panel, MillisecondsHaveTwoDecimalsWithoutTrailingZeros) {
    struct Case {
        f64 seconds;
        const char *text;
    };
    const Case cases[] = {{1.0 / 60.0, "16.67"}, {0.0025, "2.5"},     {0.001, "1"}, {0, "0"},
                          {0.000001, "0"},       {1.23456, "1234.56"}};
    for (const Case &c : cases) EXPECT_EQ(kiv_gui_stats_ms_tprint(c.seconds), c.text) << c.seconds;
}

}  // namespace
