/*
 * Builds range configuration change messages byte by byte and checks what the decoders return,
 * store and leave alone. A message is a fixed part from single_head or range_head followed by
 * attribute records from rec, and its first word picks the form: zero for single, nonzero for
 * range. An outputs object starts out filled with marker values, passes itself to the decoders and
 * can then tell whether anything was written. The parameterized tests repeat the attribute walk
 * behind both forms, because the records start at byte 24 in one and at byte 2588 in the other.
 */
#include <array>
#include <cstdlib>
#include <vector>

#include "notify_message.hpp"

namespace {

// Marks an output that no decoder has stored to. Zero would not do, since it is a legitimate
// result for several outputs.
constexpr uint32_t kUnset = 0xA5A5A5A5u;
constexpr uint32_t kState = VSAN_ATTR_STATE;
constexpr uint32_t kMedia = VSAN_ATTR_MEDIA_TYPE;

// 512 bytes that differ from every other bitmap's, so that a bitmap copied
// from the wrong offset shows.
fake::bytes pattern(uint32_t k)
{
    // The multiplier is odd and both it and the start depend on k: k = 1 gives 37, 40, 43 and so
    // on, k = 2 gives 74, 79, 84. A copy that starts a few bytes early or late therefore differs
    // as well.
    fake::bytes b(VSAN_BITMAP_BYTES);
    for (uint32_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i * (2 * k + 1) + 37 * k);
    return b;
}

// Six words, 24 bytes, with the attribute count last. The four values in the middle are all
// different, so a decoder that mixes up two words is caught.
fake::bytes single_head(uint32_t count)
{
    return fake::words({0, 0x1001, 0x1002, 0x1003, 0x5C5C, count});
}

// Range form: five bitmap records whose own length words are not 512.
fake::bytes range_head(uint32_t is_range, uint32_t count)
{
    // The size is 4 + 5 * (4 + 512) + 4 = 2588 bytes. The bits of record k start at byte 8 + 516 *
    // (k - 1), so at 8 for the first and 2072 for the fifth, and the count sits at 2584.
    fake::bytes b = fake::words({is_range});
    for (uint32_t k = 1; k <= 5; k++)
        b = b + fake::words({0xBAD00000u | k}) + pattern(k);
    return b + fake::words({count});
}

// An attribute record is an id word, a length word and then the value, with no padding. A value
// whose length is not a multiple of four leaves the next record at an unaligned offset.
fake::bytes rec(uint32_t id, const fake::bytes &value)
{
    return fake::words({id, static_cast<uint32_t>(value.size())}) + value;
}

fake::bytes word_value(uint32_t id, uint32_t v) { return rec(id, fake::words({v})); }

vsan_bitmap unset_bitmap()
{
    vsan_bitmap b;
    b.len = kUnset;
    std::memset(b.bits, 0xEE, sizeof b.bits);
    return b;
}

// Compares the whole object with a fresh marker, so a changed length or a single changed bitmap
// byte is enough to make it false.
bool is_unset(const vsan_bitmap &b)
{
    const vsan_bitmap unset = unset_bitmap();
    return std::memcmp(&b, &unset, sizeof b) == 0;
}

fake::bytes bits_of(const vsan_bitmap &b) { return fake::bytes(b.bits, b.bits + sizeof b.bits); }

// Every output of every decoder, preset to kUnset, and one call of each.
struct outputs {
    uint32_t is_range = kUnset, w1 = kUnset, w2 = kUnset, w3 = kUnset, state_change = kUnset;
    vsan_bitmap b1 = unset_bitmap(), b2 = unset_bitmap(), b3 = unset_bitmap();
    vsan_bitmap s1 = unset_bitmap(), s2 = unset_bitmap();
    // The pointer marker is 1 rather than null because null is what a successful empty list
    // stores. It must never be dereferenced.
    uint32_t *ids = reinterpret_cast<uint32_t *>(uintptr_t{0x1}), count = kUnset;
    std::array<uint8_t, 16> value{};
    uint32_t value_len = kUnset, state = kUnset, media = kUnset;

    outputs() { value.fill(0xEE); }

    uint32_t info(const message &m)
    {
        return vsan_range_config_change_get_info(m.data(), m.size(), &is_range, &b1, &w1, &w2, &w3, &b2, &b3);
    }
    uint32_t state_chg(const message &m)
    {
        return vsan_range_config_change_get_state_change(m.data(), m.size(), &state_change, &s1, &s2);
    }
    uint32_t list(const message &m)
    {
        return vsan_range_config_change_get_attribute_list(m.data(), m.size(), &ids, &count);
    }
    uint32_t values(const message &m, uint32_t id)
    {
        return vsan_range_config_change_get_attr_values(m.data(), m.size(), id, value.data(), &value_len);
    }
    uint32_t bounded(const message &m, uint32_t id, uint32_t capacity)
    {
        return vsan_range_config_change_get_attr_values_bounded(m.data(), m.size(), id, value.data(), capacity,
                                                                &value_len);
    }
    uint32_t state_value(const message &m)
    {
        return vsan_range_config_change_get_state_value(m.data(), m.size(), &state);
    }
    uint32_t media_value(const message &m)
    {
        return vsan_range_config_change_get_mediatype_value(m.data(), m.size(), &media);
    }

    // Compares against a newly built object for the members whose marker is not plain kUnset. A
    // member added to this struct must be added here too, or a stray write to it goes unseen.
    bool untouched() const
    {
        outputs fresh;
        return is_range == kUnset && w1 == kUnset && w2 == kUnset && w3 == kUnset && state_change == kUnset &&
               is_unset(b1) && is_unset(b2) && is_unset(b3) && is_unset(s1) && is_unset(s2) && ids == fresh.ids &&
               count == kUnset && value == fresh.value && value_len == kUnset && state == kUnset &&
               media == kUnset;
    }
    // Call this only after list has returned 0, since before that ids is a marker and count is
    // huge. An empty list is fine: null plus zero gives an empty vector.
    std::vector<uint32_t> id_list() const { return std::vector<uint32_t>(ids, ids + count); }
};

class RangeConfig : public ::testing::Test {
protected:
    // An armed allocation failure would otherwise carry over into whichever test runs next,
    // including when an ASSERT leaves the test early.
    void TearDown() override { failmalloc::disarm(); }
};

// ---- form check --------------------------------------------------------

TEST_F(RangeConfig, MessageShorterThanItsFormFailsInEveryDecoder)
{
    // The range cuts are the first word alone, 24 bytes, which would satisfy the single form, and
    // 2587, one byte short of the full 2588. For the single form 23 is one short of 24, and 3 does
    // not even hold the first word.
    const fake::bytes single = single_head(0);
    const fake::bytes range = range_head(1, 0);
    // The message, and the first word that the info decoder still reports.
    const std::pair<fake::bytes, uint32_t> cases[] = {
        {prefix(single, 0), kUnset}, {prefix(single, 3), kUnset}, {prefix(single, 23), 0},
        {prefix(range, 4), 1},       {prefix(range, 24), 1},      {prefix(range, 2587), 1},
    };
    for (const auto &[b, first] : cases) {
        message m(b);
        outputs o;
        EXPECT_EQ(o.state_chg(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.list(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.values(m, kState), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.bounded(m, kState, 16), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.state_value(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.media_value(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_TRUE(o.untouched()) << b.size();

        // The info decoder runs last because it may store is_range even when it fails, which would
        // spoil the check above. Resetting that one member afterwards lets untouched cover the
        // remaining outputs.
        EXPECT_EQ(o.info(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.is_range, first) << b.size();
        o.is_range = kUnset;
        EXPECT_TRUE(o.untouched()) << b.size();
    }
}

TEST_F(RangeConfig, InfoStoresIsRangeBeforeTheLengthCheck)
{
    // Ten bytes hold the first word but no complete form. The 5 also shows that the word is handed
    // over as it stands and not reduced to 0 or 1.
    message m(fake::words({5}) + fake::bytes{0, 0, 0, 0, 0, 0});
    outputs o;
    EXPECT_EQ(o.info(m), VSAN_ERR_FAILURE);
    EXPECT_EQ(o.is_range, 5u);
    o.is_range = kUnset;
    EXPECT_TRUE(o.untouched());
}

TEST_F(RangeConfig, FixedPartAloneDecodesInEveryDecoder)
{
    // A count of zero makes the fixed part a complete message. The lookups then report not found
    // rather than failure, which keeps a missing attribute apart from a malformed message.
    for (const auto &b : {single_head(0), range_head(1, 0), range_head(0xFFFFFFFFu, 0)}) {
        message m(b);
        outputs o;
        EXPECT_EQ(o.info(m), 0u) << b.size();
        EXPECT_EQ(o.state_chg(m), 0u) << b.size();
        ASSERT_EQ(o.list(m), 0u) << b.size();
        // Null here was written by the decoder, because the marker is not null.
        EXPECT_EQ(o.ids, nullptr);
        EXPECT_EQ(o.count, 0u);
        EXPECT_EQ(o.values(m, kState), VSAN_ERR_NOT_FOUND);
        EXPECT_EQ(o.bounded(m, kState, 16), VSAN_ERR_NOT_FOUND);
        EXPECT_EQ(o.state_value(m), VSAN_ERR_NOT_FOUND);
        EXPECT_EQ(o.media_value(m), VSAN_ERR_NOT_FOUND);
        EXPECT_EQ(o.value_len, kUnset);
        EXPECT_EQ(o.state, kUnset);
        EXPECT_EQ(o.media, kUnset);
    }
}

// ---- info and state change ---------------------------------------------

TEST_F(RangeConfig, SingleFormHandsOverItsWordsAndLeavesTheBitmaps)
{
    message m(single_head(0));
    outputs o;
    ASSERT_EQ(o.info(m), 0u);
    ASSERT_EQ(o.state_chg(m), 0u);
    EXPECT_EQ(o.is_range, 0u);
    EXPECT_EQ(o.w1, 0x1001u);
    EXPECT_EQ(o.w2, 0x1002u);
    EXPECT_EQ(o.w3, 0x1003u);
    EXPECT_EQ(o.state_change, 0x5C5Cu);
    for (const auto *b : {&o.b1, &o.b2, &o.b3, &o.s1, &o.s2})
        EXPECT_TRUE(is_unset(*b));
}

TEST_F(RangeConfig, RangeFormCopiesEachBitmapFromItsOffsetAndLeavesTheWords)
{
    for (uint32_t is_range : {1u, 0xFFFFFFFFu}) {
        message m(range_head(is_range, 0));
        outputs o;
        ASSERT_EQ(o.info(m), 0u);
        ASSERT_EQ(o.state_chg(m), 0u);
        EXPECT_EQ(o.is_range, is_range);
        // Records 1 to 3 come out of the info decoder and 4 and 5 out of the state change decoder,
        // so the array lists the destinations in message order.
        const vsan_bitmap *got[] = {&o.b1, &o.b2, &o.b3, &o.s1, &o.s2};
        for (uint32_t k = 1; k <= 5; k++) {
            // The length is 512 although the record's own word says 0xBAD00001 for k = 1: the
            // decoder sets it and does not take it from the message.
            EXPECT_EQ(got[k - 1]->len, 512u) << k;
            EXPECT_EQ(bits_of(*got[k - 1]), pattern(k)) << k;
        }
        EXPECT_EQ(o.w1, kUnset);
        EXPECT_EQ(o.w2, kUnset);
        EXPECT_EQ(o.w3, kUnset);
        EXPECT_EQ(o.state_change, kUnset);
    }
}

// ---- attribute walk ------------------------------------------------------

class RangeConfigAttrs : public RangeConfig, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The fixed part of the form under test (0 single, otherwise range).
    static fake::bytes head(uint32_t count)
    {
        return GetParam() == 0 ? single_head(count) : range_head(GetParam(), count);
    }
};

// Both 1 and 0xFFFFFFFF stand for the range form, so a decoder that compared the first word with 1
// would fail here.
INSTANTIATE_TEST_SUITE_P(Forms, RangeConfigAttrs, ::testing::Values(0u, 1u, 0xFFFFFFFFu));

TEST_P(RangeConfigAttrs, ListsIdsInMessageOrderWithDuplicates)
{
    // The 3-byte value makes the first record 11 bytes long, so the following ones start at odd
    // offsets. The second record with id 7 has an empty value and must still be listed.
    message m(head(5) + rec(7, {1, 2, 3}) + word_value(kMedia, 1) + rec(7, {}) + word_value(kState, 1) +
              rec(0xFFFFFFFFu, {9}));
    outputs o;
    ASSERT_EQ(o.list(m), 0u);
    EXPECT_EQ(o.id_list(), (std::vector<uint32_t>{7, kMedia, 7, kState, 0xFFFFFFFFu}));
    // The id array belongs to the caller once list succeeds with a nonzero count, and is released
    // with free.
    std::free(o.ids);
}

TEST_P(RangeConfigAttrs, FirstRecordWithTheIdCounts)
{
    message m(head(4) + rec(9, {0xAA}) + word_value(kMedia, 0x01020304) + word_value(kMedia, 0x0A0B0C0D) +
              rec(9, {0xBB, 0xBB}));
    outputs o;
    ASSERT_EQ(o.media_value(m), 0u);
    EXPECT_EQ(o.media, 0x01020304u);
    ASSERT_EQ(o.values(m, 9), 0u);
    EXPECT_EQ(o.value_len, 1u);
    EXPECT_EQ(o.value[0], 0xAA);
    EXPECT_EQ(o.value[1], 0xEE) << "only the value's length is copied";
    EXPECT_EQ(o.state_value(m), VSAN_ERR_NOT_FOUND);
    EXPECT_EQ(o.state, kUnset);
}

TEST_P(RangeConfigAttrs, RecordsPastTheCountAreNotLookedAt)
{
    // The count, not the message size, ends the walk: the state record is intact but lies after
    // the one record that was announced.
    message m(head(1) + rec(9, {1}) + word_value(kState, 1));
    outputs o;
    EXPECT_EQ(o.state_value(m), VSAN_ERR_NOT_FOUND);
    ASSERT_EQ(o.list(m), 0u);
    EXPECT_EQ(o.id_list(), std::vector<uint32_t>{9});
    std::free(o.ids);
}

TEST_P(RangeConfigAttrs, ZeroLengthValueIsFoundAndCopiesNothing)
{
    message m(head(1) + rec(9, {}));
    outputs o;
    ASSERT_EQ(o.values(m, 9), 0u);
    EXPECT_EQ(o.value_len, 0u);
    // The buffer still holds its 0xEE fill, so finding an empty value does not clear it.
    EXPECT_EQ(o.value, outputs().value);
}

// Records that do not lie wholly inside the message: every attribute decoder
// fails without reading past the end (the message is exactly its size).
TEST_P(RangeConfigAttrs, RecordsRunningPastTheMessageFail)
{
    const fake::bytes good = word_value(9, 0x12345678);
    // Id 3 occurs in none of these records, so the lookups have to walk on until they meet the
    // broken one. In the last entry the second record's end, taken in 32 bits, is its start + 8 +
    // 0xFFFFFFF0, which is 8 bytes back and lands on the first record again.
    const fake::bytes tails[] = {
        head(1),                                       // no record at all
        head(1) + prefix(good, 4),                     // half a head
        head(1) + prefix(good, 7),                     // head one byte short
        head(1) + prefix(good, 11),                    // value one byte short
        head(2) + good,                                // count larger than the records
        head(0xFFFFFFFFu) + good + good,               // huge count
        head(1) + fake::words({9, 0xFFFFFFFFu, 0}),    // L that wraps a 32-bit sum
        head(1) + fake::words({9, 0xFFFFFFF8u, 0}),    // head + L wraps to 0
        head(2) + fake::words({9, 0}) + fake::words({9, 0xFFFFFFF0u}) + fake::bytes(8, 0),
    };
    for (const auto &b : tails) {
        message m(b);
        outputs o;
        EXPECT_EQ(o.list(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.values(m, 3), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.bounded(m, 3, 16), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.state_value(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_EQ(o.media_value(m), VSAN_ERR_FAILURE) << b.size();
        EXPECT_TRUE(o.untouched()) << b.size();
    }
}

// The record that carries the requested id is itself cut short: it must be
// refused as a whole, never matched and then copied from past the end.
TEST_P(RangeConfigAttrs, RequestedIdInARecordRunningPastTheMessageFails)
{
    const fake::bytes state = word_value(kState, 1);
    // With 7 bytes the length word is incomplete, with 8 the head is whole but none of the 4 value
    // bytes are there, and with 11 the last value byte is missing.
    for (size_t n : {size_t{7}, size_t{8}, size_t{11}}) {
        message m(head(1) + prefix(state, n));
        outputs o;
        EXPECT_EQ(o.values(m, kState), VSAN_ERR_FAILURE) << n;
        EXPECT_EQ(o.bounded(m, kState, 16), VSAN_ERR_FAILURE) << n;
        EXPECT_EQ(o.state_value(m), VSAN_ERR_FAILURE) << n;
        EXPECT_TRUE(o.untouched()) << n;
    }
}

TEST_P(RangeConfigAttrs, IdFoundBeforeABrokenRecordStillDecodes)
{
    // The state record claims 100 bytes and has none, and the third record is absent. A lookup
    // stops at its match and so never sees this damage, while list has to walk the full count and
    // fails.
    message m(head(3) + word_value(kMedia, VSAN_MEDIA_FC) + fake::words({kState, 100}));
    outputs o;
    ASSERT_EQ(o.media_value(m), 0u);
    EXPECT_EQ(o.media, VSAN_MEDIA_FC);
    ASSERT_EQ(o.values(m, kMedia), 0u);
    EXPECT_EQ(o.value_len, 4u);
    EXPECT_EQ(o.state_value(m), VSAN_ERR_FAILURE);
    EXPECT_EQ(o.list(m), VSAN_ERR_FAILURE);
    EXPECT_EQ(o.state, kUnset);
}

// ---- state and media type values ---------------------------------------

TEST_P(RangeConfigAttrs, StateAndMediaTypeValuesMustBeFourBytes)
{
    using decoder = uint32_t (*)(const void *, uint32_t, uint32_t *);
    struct {
        uint32_t id;
        decoder fn;
    } kinds[] = {{kState, vsan_range_config_change_get_state_value},
                 {kMedia, vsan_range_config_change_get_mediatype_value}};
    for (auto k : kinds) {
        // The lengths lie on both sides of four. A wrong length is a failure, not a reason to
        // search on, so the valid second record with the same id is not used.
        for (size_t n : {size_t{0}, size_t{2}, size_t{3}, size_t{5}, size_t{8}}) {
            // The first record is refused even though a 4-byte one follows.
            message m(head(2) + rec(k.id, fake::bytes(n, 0x77)) + word_value(k.id, 1));
            uint32_t out = kUnset;
            EXPECT_EQ(k.fn(m.data(), m.size(), &out), VSAN_ERR_FAILURE) << k.id << " " << n;
            EXPECT_EQ(out, kUnset);
        }
        // The value has its top and bottom bits set and must come back unchanged: the decoder does
        // not restrict it to known states or media types.
        message m(head(1) + word_value(k.id, 0x80000001u));
        uint32_t out = kUnset;
        ASSERT_EQ(k.fn(m.data(), m.size(), &out), 0u);
        EXPECT_EQ(out, 0x80000001u);
    }
}

// ---- id array ------------------------------------------------------------

TEST_P(RangeConfigAttrs, IdArrayAllocationFailureWritesNothing)
{
    message m(head(2) + word_value(kState, 1) + word_value(kMedia, 1));
    outputs o;
    // Armed only after the message and the outputs exist, so that the first allocation counted is
    // the decoder's own.
    failmalloc::fail_nth(1);
    EXPECT_EQ(o.list(m), VSAN_ERR_FAILURE);
    EXPECT_EQ(failmalloc::count(), 1) << "the id array is the one allocation";
    EXPECT_TRUE(o.untouched());
}

TEST_P(RangeConfigAttrs, EmptyListAllocatesNothing)
{
    message m(head(0));
    outputs o;
    // If the decoder asked for a zero-sized array, the armed failure would hit it and the count
    // would be 1.
    failmalloc::fail_nth(1);
    ASSERT_EQ(o.list(m), 0u);
    EXPECT_EQ(failmalloc::count(), 0);
    EXPECT_EQ(o.ids, nullptr);
    EXPECT_EQ(o.count, 0u);
}

// ---- capacity-taking value copy ----------------------------------------

TEST_P(RangeConfigAttrs, BoundedCopyChecksTheCapacity)
{
    // Capacity 6 is an exact fit and 5 is one byte too small. The second record with id 9 would
    // fit in 5 bytes, yet it must not be taken in place of the first.
    const fake::bytes value = {1, 2, 3, 4, 5, 6};
    message m(head(2) + rec(9, value) + rec(9, {0xFF}));
    {
        outputs o;
        ASSERT_EQ(o.bounded(m, 9, 6), 0u);
        EXPECT_EQ(o.value_len, 6u);
        EXPECT_EQ(fake::bytes(o.value.begin(), o.value.begin() + 6), value);
        EXPECT_EQ(o.value[6], 0xEE);
    }
    // Too little room is the one failure here that still stores the length, so a caller can learn
    // the size it needs from it.
    for (uint32_t capacity : {0u, 5u}) {
        outputs o;
        EXPECT_EQ(o.bounded(m, 9, capacity), VSAN_ERR_FAILURE);
        EXPECT_EQ(o.value_len, 6u) << "the length is handed back";
        EXPECT_EQ(o.value, outputs().value) << "nothing is copied";
    }
    outputs o;
    // An absent id leaves the length alone too, which distinguishes it from the case of too little
    // room.
    EXPECT_EQ(o.bounded(m, 4, 16), VSAN_ERR_NOT_FOUND);
    EXPECT_TRUE(o.untouched());
}

TEST_P(RangeConfigAttrs, BoundedCopyOfAnEmptyValueFitsNoRoom)
{
    message m(head(1) + rec(9, {}));
    outputs o;
    // A length of 0 does not exceed a capacity of 0, so this succeeds and is not treated as a
    // missing buffer.
    ASSERT_EQ(o.bounded(m, 9, 0), 0u);
    EXPECT_EQ(o.value_len, 0u);
}

} // namespace
