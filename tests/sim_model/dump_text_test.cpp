// The dump written in pieces: the same state as the dump of the seed's
// schema, whatever the size of the pieces; a change between pieces starts
// it again; past its limit it stops.
#include <cstring>

#include "model/value_json.hpp"
#include "model_fixture.hpp"

namespace {

using progress = vsan::sim::answer_job::progress;

// Everything a database can hold: globals of two VDCs, ports, devices,
// timers, texts and names that are not UTF-8, and every form of value.
const char *full_seed = R"({
  "vsans": [
    {"id": 5, "name": {"hex": "fffe"}, "state": 1, "media": 3,
     "attributes": {"10": {"str": "a \"quoted\" \\ text"}, "11": {"u32": 7}, "12": {"hex": "00ff10"}, "100": {"u32": 1}}},
    {"id": 4094, "name": "caf\u00e9", "attributes": {"9": {"hex": "0102030405"}}},
    {"id": 1, "name": "one"}
  ],
  "globals": {"1": {"20": {"u32": 4}}, "2": {"21": {"str": "second"}}},
  "ports": [{"port": 4096, "vsan": 5, "trunking_arg": 9, "trunk": [1, 5, 4094]}, {"port": 7, "vsan": 1}],
  "iscsi": [{"name": "iqn.a", "list_word": 3, "vsans": [1, 5]}, {"name": {"hex": "69716e80"}, "vsans": [4094]}],
  "fctimers": [{"selector": 1, "vsan": 5, "value": 100}, {"selector": 0, "vsan": 1, "value": 7}],
  "texts": {"debug_flags": "flags\nline two\t", "ascii": {"hex": "41ff42"}}
})";

std::string dump_in_pieces(vsan::sim::model &m, std::size_t piece, std::size_t limit = SIZE_MAX)
{
    auto job = m.start_dump(limit);
    progress p;
    while ((p = job->step(piece)) == progress::more) {
    }
    EXPECT_EQ(p, progress::done);
    return job->take();
}

TEST_F(ModelTest, TheDumpInPiecesIsTheDumpOfTheSeedsSchema)
{
    start(full_seed);
    json whole = control({{"op", "dump"}});
    for (std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(json::parse(dump_in_pieces(*m, piece)), whole);
    }
    start("{}");
    EXPECT_EQ(json::parse(dump_in_pieces(*m, 1)), control({{"op", "dump"}}));
}

TEST_F(ModelTest, AChangeBetweenPiecesStartsTheDumpAgain)
{
    start(full_seed);
    auto job = m->start_dump(SIZE_MAX);
    ASSERT_EQ(job->step(1), progress::more);
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_create_build_mts(30, "thirty", 0, &buf, &len);
    ASSERT_EQ(send(110, buf, len).status, 0u);
    progress p;
    while ((p = job->step(1)) == progress::more) {
    }
    ASSERT_EQ(p, progress::done);
    EXPECT_EQ(json::parse(job->take()), control({{"op", "dump"}})) << "the dump shows the database at one moment";
}

TEST_F(ModelTest, ADumpPastItsLimitStops)
{
    start(full_seed);
    std::size_t size = dump_in_pieces(*m, 1 << 20).size();
    auto job = m->start_dump(size - 1);
    progress p;
    while ((p = job->step(16)) == progress::more) {
    }
    EXPECT_EQ(p, progress::too_large);
    EXPECT_EQ(dump_in_pieces(*m, 16, size).size(), size);
}

} // namespace

// Which names and texts are shown as themselves and which as hex.
TEST(Utf8Ok, TakesWellFormedUtf8Only)
{
    struct {
        const char *bytes;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc3", false},              // cut short
        {"\xe2\x82", false},          // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a lone continuation byte
        {"\xc3\x28", false},          // no continuation byte
        {"\xff", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vsan::sim::utf8_ok(c.bytes), c.ok) << vsan::sim::to_hex(reinterpret_cast<const uint8_t *>(c.bytes),
                                                                           std::strlen(c.bytes));
}
