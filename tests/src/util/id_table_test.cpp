#include <gtest/gtest.h>
#include <map>
#include <string>

#include "util/Kiv_Id_Table.h"

namespace {

using Table = Kiv_Id_Table<std::string>;

// Long enough to live on the heap, so that a record lost or destroyed twice
// shows under the sanitizers.
std::string text(u32 id) { return "the record of id number " + std::to_string(id) + " of this table"; }

void expect_same(const Table &t, const std::map<u32, std::string> &model, const std::string &what) {
    ASSERT_EQ(t.size(), model.size()) << what;
    std::map<u32, std::string> seen;
    for (const auto &[id, value] : t) EXPECT_TRUE(seen.emplace(id, value).second) << what << ": " << id << " twice";
    EXPECT_EQ(seen, model) << what;
    for (const auto &[id, value] : model) {
        auto it = t.find(id);
        ASSERT_TRUE(it != t.end()) << what << ": " << id;
        EXPECT_EQ(it->second, value) << what;
    }
}

// Ids in order, backwards, around far ones (a damaged file's), and ids
// erased and given again: the table answers as a map does throughout.
TEST(Id_Table, FindsWhatAMapFinds) {
    struct Case {
        const char *what;
        std::vector<u32> ids;
    };
    std::vector<u32> upward, downward, scattered;
    for (u32 id = 1; id <= 5000; id++) upward.push_back(id);
    for (u32 id = 5000; id >= 1; id--) downward.push_back(id);
    for (u32 id = 1; id <= 3000; id++) scattered.push_back(id * 7919 % 20011 + 1);
    const Case cases[] = {
        {"upward", upward},
        {"downward", downward},
        {"scattered", scattered},
        {"far ones among near ones", {4000000000u, 3, 1, 2, 4294967295u, 90000, 4, 5000000, 6}},
    };
    for (const Case &c : cases) {
        Table t;
        std::map<u32, std::string> model;
        for (u32 id : c.ids) {
            EXPECT_EQ(t.try_emplace(id, text(id)).second, model.emplace(id, text(id)).second) << c.what;
            EXPECT_FALSE(t.try_emplace(id, "not taken").second) << c.what;
        }
        expect_same(t, model, c.what);
        EXPECT_EQ(t.count(123456789u), 0u);
        EXPECT_TRUE(t.find(7777777u) == t.end());
        // Every third goes; half of those come back with a new value.
        size_t k = 0;
        for (u32 id : c.ids) {
            if (k++ % 3 != 0) continue;
            EXPECT_EQ(t.erase(id), 1u) << c.what;
            EXPECT_EQ(t.erase(id), 0u) << c.what;
            model.erase(id);
        }
        k = 0;
        for (u32 id : c.ids) {
            if (k++ % 6 != 0) continue;
            t[id] = "again " + text(id);
            model[id] = "again " + text(id);
        }
        expect_same(t, model, std::string(c.what) + " after erasing");
        Table copy = t;
        expect_same(copy, model, std::string(c.what) + " copied");
        Table moved = std::move(copy);
        expect_same(moved, model, std::string(c.what) + " moved");
        EXPECT_TRUE(copy.empty());
    }
}

TEST(Id_Table, RecordsStayWhereTheyAreWhileOthersComeAndGo) {
    Table t;
    std::string *first = &t.try_emplace(1, text(1)).first->second;
    for (u32 id = 2; id < 10000; id++) t.try_emplace(id, text(id));
    for (u32 id = 2; id < 10000; id += 2) t.erase(id);
    for (u32 id = 20000; id < 25000; id++) t.try_emplace(id, text(id));
    EXPECT_EQ(first, &t.at(1));
    EXPECT_EQ(*first, text(1));
}

// Pieces read apart and joined: disjoint ones are taken whole, one that
// shares an id keeps that record and gives the rest.
TEST(Id_Table, MergeTakesWhatIsNotThereYet) {
    Table a, b, c;
    std::map<u32, std::string> model;
    for (u32 id = 1; id <= 1500; id++) a.try_emplace(id, text(id)), model[id] = text(id);
    for (u32 id = 1501; id <= 4000; id++) b.try_emplace(id, text(id)), model[id] = text(id);
    b.erase(2000);
    model.erase(2000);
    a.merge(b);
    EXPECT_TRUE(b.empty());
    expect_same(a, model, "disjoint");
    a.try_emplace(2000, text(2000));  // into a place the merged piece left free
    model[2000] = text(2000);
    c.try_emplace(10, "kept in c");
    c.try_emplace(5000, text(5000));
    model[5000] = text(5000);
    a.merge(c);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c.at(10), "kept in c");
    expect_same(a, model, "sharing one id");
}

}  // namespace
