// The MVSAN index table: lowest-free-first indices, both translations, both
// removals, the database rules and memory exhaustion.  Each case runs in a
// process of its own, so each starts with max_vsans 0 and no table.
#include <map>
#include <vector>

#include "platform_test.hpp"

namespace {

class MvsanTest : public PlatformTest {
protected:
    // Checks that the table of size n is consistent and holds exactly
    // `held` (index -> VSAN id): both translations agree, and the free
    // indices are handed out lowest first until the table is full.  Fills
    // the table as a side effect.
    static void expect_table(uint32_t n, std::map<int32_t, uint32_t> held)
    {
        for (int32_t i = 0; i < static_cast<int32_t>(n); i++) {
            auto it = held.find(i);
            if (it == held.end()) {
                EXPECT_EQ(get_vsan_for_mvsan(i), -1) << "index " << i;
            } else {
                EXPECT_EQ(get_vsan_for_mvsan(i), static_cast<int32_t>(it->second)) << "index " << i;
                EXPECT_EQ(get_mvsan_for_vsan(it->second), i) << "index " << i;
            }
        }
        uint32_t next_vsan = 0x10000;
        for (int32_t i = 0; i < static_cast<int32_t>(n); i++) {
            if (held.count(i))
                continue;
            EXPECT_EQ(mvsan_table_vsan_add(next_vsan), i);
            EXPECT_EQ(get_vsan_for_mvsan(i), static_cast<int32_t>(next_vsan));
            next_vsan++;
        }
        EXPECT_EQ(mvsan_table_vsan_add(next_vsan), -1) << "table should be full";
    }
};

TEST_F(MvsanTest, AddsHandOutTheLowestFreeIndexAndTranslateBothWays)
{
    EXPECT_EQ(max_vsans, 0u);
    EXPECT_EQ(mvsan_table_vsan_add(100), 0);
    EXPECT_EQ(mvsan_table_vsan_add(7), 1);
    EXPECT_EQ(mvsan_table_vsan_add(4095), 2);
    EXPECT_EQ(max_vsans, 4096u);

    EXPECT_EQ(get_mvsan_for_vsan(100), 0);
    EXPECT_EQ(get_mvsan_for_vsan(7), 1);
    EXPECT_EQ(get_mvsan_for_vsan(4095), 2);
    EXPECT_EQ(get_mvsan_for_vsan(8), -1);
    EXPECT_EQ(get_vsan_for_mvsan(0), 100);
    EXPECT_EQ(get_vsan_for_mvsan(1), 7);
    EXPECT_EQ(get_vsan_for_mvsan(2), 4095);
    EXPECT_EQ(fp().pdb_calls, 1);
}

TEST_F(MvsanTest, FreedIndicesComeBackLowestFirst)
{
    max_vsans = 5;
    for (uint32_t v : {10u, 11u, 12u, 13u})
        mvsan_table_vsan_add(v);

    EXPECT_EQ(mvsan_vsan_remove(11), 0u);
    EXPECT_EQ(mvsan_table_vsan_add(20), 1);

    // Given back highest first, they still come back lowest first, and
    // before the never-used index 4.
    EXPECT_EQ(mvsan_table_mvsan_remove(3), 0u);
    EXPECT_EQ(mvsan_vsan_remove(12), 0u);
    EXPECT_EQ(mvsan_table_mvsan_remove(0), 0u);
    EXPECT_EQ(mvsan_table_vsan_add(30), 0);
    EXPECT_EQ(mvsan_table_vsan_add(31), 2);
    EXPECT_EQ(mvsan_table_vsan_add(32), 3);
    expect_table(5, {{0, 30}, {1, 20}, {2, 31}, {3, 32}});
}

TEST_F(MvsanTest, AnIndexGivenBackBeforeAHigherOneStillComesBackFirst)
{
    max_vsans = 4;
    for (uint32_t v : {10u, 11u, 12u})
        mvsan_table_vsan_add(v);

    // Lowest first: a free list that takes given-back indices at its head
    // (or its tail) would hand out 2 (or 3) next.
    EXPECT_EQ(mvsan_vsan_remove(10), 0u);
    EXPECT_EQ(mvsan_table_mvsan_remove(2), 0u);
    EXPECT_EQ(mvsan_table_vsan_add(20), 0);
    EXPECT_EQ(mvsan_table_vsan_add(21), 2);
    EXPECT_EQ(mvsan_table_vsan_add(22), 3);
    expect_table(4, {{0, 20}, {1, 11}, {2, 21}, {3, 22}});
}

TEST_F(MvsanTest, FullTableRefusesUntilAnIndexIsGivenBack)
{
    max_vsans = 3;
    for (uint32_t v : {1u, 2u, 3u})
        mvsan_table_vsan_add(v);

    failmalloc::fail_nth(0); // count only
    EXPECT_EQ(mvsan_table_vsan_add(4), -1);
    EXPECT_EQ(failmalloc::count(), 0);
    EXPECT_EQ(get_mvsan_for_vsan(4), -1);

    EXPECT_EQ(mvsan_vsan_remove(2), 0u);
    EXPECT_EQ(mvsan_table_vsan_add(4), 1);
    EXPECT_EQ(mvsan_table_vsan_add(5), -1);
    expect_table(3, {{0, 1}, {1, 4}, {2, 3}});
}

TEST_F(MvsanTest, RemovingByVsanFreesItsIndex)
{
    max_vsans = 3;
    mvsan_table_vsan_add(40);
    mvsan_table_vsan_add(41);

    EXPECT_EQ(mvsan_vsan_remove(40), 0u);
    EXPECT_EQ(get_mvsan_for_vsan(40), -1);
    EXPECT_EQ(get_vsan_for_mvsan(0), -1);
    EXPECT_EQ(mvsan_vsan_remove(40), VSAN_ERR_FAILURE);
    EXPECT_EQ(mvsan_vsan_remove(99), VSAN_ERR_FAILURE);
    expect_table(3, {{1, 41}});
}

TEST_F(MvsanTest, RemovingByIndexFreesItAndRefusesBadIndices)
{
    max_vsans = 3;
    mvsan_table_vsan_add(50);
    mvsan_table_vsan_add(51);

    for (int32_t bad : {-1, 3, 2, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(mvsan_table_mvsan_remove(bad), VSAN_ERR_FAILURE) << bad;
        EXPECT_EQ(get_vsan_for_mvsan(bad), -1) << bad;
    }
    EXPECT_EQ(mvsan_table_mvsan_remove(1), 0u);
    EXPECT_EQ(get_mvsan_for_vsan(51), -1);
    EXPECT_EQ(mvsan_table_mvsan_remove(1), VSAN_ERR_FAILURE);
    expect_table(3, {{0, 50}});
}

TEST_F(MvsanTest, IndexChecksUseTheSizeTheTableWasBuiltWith)
{
    max_vsans = 2;
    mvsan_table_vsan_add(60);
    max_vsans = 1000; // a later store does not grow the table
    EXPECT_EQ(get_vsan_for_mvsan(2), -1);
    EXPECT_EQ(get_vsan_for_mvsan(999), -1);
    EXPECT_EQ(mvsan_table_mvsan_remove(2), VSAN_ERR_FAILURE);
    expect_table(2, {{0, 60}});
    EXPECT_EQ(fp().pdb_calls, 0);
}

TEST_F(MvsanTest, AddingAVsanThatHoldsAnIndexAnswersThatIndex)
{
    max_vsans = 2;
    EXPECT_EQ(mvsan_table_vsan_add(70), 0);
    failmalloc::fail_nth(0);
    EXPECT_EQ(mvsan_table_vsan_add(70), 0);
    EXPECT_EQ(failmalloc::count(), 0);
    EXPECT_EQ(mvsan_table_vsan_add(71), 1);
    // Full: the holder is still answered.
    EXPECT_EQ(mvsan_table_vsan_add(70), 0);

    // One removal gives the index back entirely.
    EXPECT_EQ(mvsan_vsan_remove(70), 0u);
    EXPECT_EQ(get_mvsan_for_vsan(70), -1);
    EXPECT_EQ(mvsan_vsan_remove(70), VSAN_ERR_FAILURE);
    expect_table(2, {{1, 71}});
}

TEST_F(MvsanTest, CallerStoredCountIsUsedAndTheDatabaseNeverRead)
{
    max_vsans = 4;
    expect_table(4, {});
    EXPECT_EQ(fp().pdb_calls, 0);
    EXPECT_EQ(max_vsans, 4u);
}

TEST_F(MvsanTest, CountFromTheDatabaseIsReadOnce)
{
    fp().pdb_value = 3;
    EXPECT_EQ(get_vsan_for_mvsan(0), -1);
    EXPECT_EQ(fp().pdb_calls, 1);
    EXPECT_EQ(max_vsans, 3u);
    expect_table(3, {});
    mvsan_vsan_remove(0x10000);
    mvsan_table_mvsan_remove(1);
    get_mvsan_for_vsan(1);
    EXPECT_EQ(fp().pdb_calls, 1);
}

// Every operation on a table that was never set up, with the number of
// database reads it must have made.
void expect_not_set_up(int pdb_calls_before)
{
    EXPECT_EQ(mvsan_table_vsan_add(1), -1);
    EXPECT_EQ(get_mvsan_for_vsan(1), -1);
    EXPECT_EQ(get_vsan_for_mvsan(0), -1);
    EXPECT_EQ(mvsan_vsan_remove(1), VSAN_ERR_FAILURE);
    EXPECT_EQ(mvsan_table_mvsan_remove(0), VSAN_ERR_FAILURE);
    EXPECT_EQ(fake::fp().pdb_calls, pdb_calls_before + 5) << "each operation asks again";
    EXPECT_EQ(max_vsans, 0u);
}

TEST_F(MvsanTest, FailedDatabaseReadIsRetriedByEveryOperation)
{
    fp().pdb_result = -1;
    expect_not_set_up(0);
    fp().pdb_result = 0;
    fp().pdb_value = 2;
    EXPECT_EQ(mvsan_table_vsan_add(9), 0);
    EXPECT_EQ(fp().pdb_calls, 6);
    expect_table(2, {{0, 9}});
    EXPECT_EQ(fp().pdb_calls, 6);
}

TEST_F(MvsanTest, FailedReadThatWroteACountLeavesNoCountBehind)
{
    fp().pdb_result = 3;
    fp().pdb_writes_on_failure = true;
    fp().pdb_value = 8;
    expect_not_set_up(0);
    fp().pdb_result = 0;
    fp().pdb_value = 2;
    expect_table(2, {});
}

TEST_F(MvsanTest, ReportedCountOfZeroBuildsNothingUntilARealCountArrives)
{
    fp().pdb_value = 0;
    expect_not_set_up(0);
    fp().pdb_value = 3;
    EXPECT_EQ(mvsan_table_vsan_add(5), 0);
    expect_table(3, {{0, 5}});
    EXPECT_EQ(fp().pdb_calls, 6);
}

TEST_F(MvsanTest, ReportedCountBeyondSignedIndicesIsTreatedAsAFailedRead)
{
    fp().pdb_value = 0x80000000u;
    failmalloc::fail_nth(0);
    expect_not_set_up(0);
    EXPECT_EQ(failmalloc::count(), 0) << "no table may be allocated for it";
    fp().pdb_value = 2;
    expect_table(2, {});
}

TEST_F(MvsanTest, StoredCountBeyondSignedIndicesLeavesTheTableUnbuilt)
{
    // Nothing is built for either count, so both fit in one process.
    for (uint32_t stored : {0x80000000u, 0xFFFFFFFFu}) {
        max_vsans = stored;
        failmalloc::fail_nth(0);
        EXPECT_EQ(mvsan_table_vsan_add(1), -1) << stored;
        EXPECT_EQ(get_mvsan_for_vsan(1), -1) << stored;
        EXPECT_EQ(get_vsan_for_mvsan(0), -1) << stored;
        EXPECT_EQ(mvsan_vsan_remove(1), VSAN_ERR_FAILURE) << stored;
        EXPECT_EQ(mvsan_table_mvsan_remove(0), VSAN_ERR_FAILURE) << stored;
        EXPECT_EQ(failmalloc::count(), 0) << stored;
        failmalloc::disarm();
        EXPECT_EQ(fp().pdb_calls, 0) << stored;
        EXPECT_EQ(max_vsans, stored);
    }
}

TEST_F(MvsanTest, LargestSignedCountIsStillServed)
{
    // The table for 0x7FFFFFFF indices is attempted; failing its first
    // allocation keeps the test from building it.
    max_vsans = 0x7FFFFFFFu;
    failmalloc::fail_nth(1);
    EXPECT_EQ(mvsan_table_vsan_add(1), -1);
    EXPECT_EQ(failmalloc::count(), 1);
}

// Set-up with n = 3 makes 4 allocations: the array, then one cell per
// index.  Each operation whose set-up fails at any of them answers as on a
// table never set up, and the next operation builds the table again.
TEST_F(MvsanTest, SetUpThatRunsOutOfMemoryIsRetriedAndThenComplete)
{
    constexpr uint32_t n = 3;
    fp().pdb_value = n;
    struct op {
        const char *name;
        bool (*fails)();
    } ops[] = {
        {"add", [] { return mvsan_table_vsan_add(80) == -1; }},
        {"get_mvsan", [] { return get_mvsan_for_vsan(80) == -1; }},
        {"get_vsan", [] { return get_vsan_for_mvsan(0) == -1; }},
        {"remove_vsan", [] { return mvsan_vsan_remove(80) == VSAN_ERR_FAILURE; }},
        {"remove_mvsan", [] { return mvsan_table_mvsan_remove(0) == VSAN_ERR_FAILURE; }},
    };
    for (const auto &o : ops) {
        for (int nth = 1; nth <= static_cast<int>(n) + 1; nth++) {
            failmalloc::fail_nth(nth);
            EXPECT_TRUE(o.fails()) << o.name << " failing allocation " << nth;
            EXPECT_EQ(failmalloc::count(), nth) << o.name << ": allocations stop at the failure";
            failmalloc::disarm();
        }
    }
    // The count was read once; only the table is built again.
    EXPECT_EQ(fp().pdb_calls, 1);

    failmalloc::fail_nth(0);
    EXPECT_EQ(mvsan_table_vsan_add(80), 0);
    EXPECT_EQ(failmalloc::count(), static_cast<int>(n) + 2); // array, cells, the VSAN's cell
    failmalloc::disarm();
    expect_table(n, {{0, 80}});
}

TEST_F(MvsanTest, AddThatRunsOutOfMemoryChangesNothing)
{
    max_vsans = 3;
    mvsan_table_vsan_add(90);

    failmalloc::fail_nth(1);
    EXPECT_EQ(mvsan_table_vsan_add(91), -1);
    EXPECT_EQ(failmalloc::count(), 1);
    failmalloc::disarm();

    EXPECT_EQ(get_mvsan_for_vsan(91), -1);
    EXPECT_EQ(get_vsan_for_mvsan(1), -1);
    EXPECT_EQ(mvsan_table_vsan_add(91), 1);
    expect_table(3, {{0, 90}, {1, 91}});
}

TEST(MvsanCmp, OrdersIndexCellsAsUnsignedNumbers)
{
    struct { uint32_t a, b; int want; } cases[] = {
        {0, 0, 0}, {0, 1, -1}, {1, 0, 1}, {5, 5, 0},
        {0, 0x80000000u, -1}, {0x80000000u, 0x7FFFFFFFu, 1}, {0xFFFFFFFFu, 0, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mvsan_cmp(&c.a, &c.b), c.want) << c.a << " vs " << c.b;
}

} // namespace
