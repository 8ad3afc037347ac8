// The capture reader: what a writer's blocks read back as, and the errors of
// damaged, truncated and foreign files (each naming a byte offset).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/reader.hpp"
#include "capture_file.hpp"

using capture_test::capture_file;
using namespace vsan::capture;

namespace {

// The records of a file, with the bytes and the reader they point into.
struct outcome {
    // The reader lives on the heap, so its address stays the same when an outcome is moved, as are
    // the buffers of the moved vectors.
    std::vector<uint8_t> bytes;
    std::unique_ptr<reader> r;
    std::vector<record> records;
    std::optional<read_error> error;
};

outcome read_all(std::vector<uint8_t> bytes)
{
    outcome o;
    // The bytes move to their final home before the reader is built on them, because the records'
    // payload pointers lead into this buffer.
    o.bytes = std::move(bytes);
    o.r = std::make_unique<reader>(o.bytes);
    record rec;
    // The loop stops both at a proper end of file and at damage; only error() afterwards tells the
    // two apart. Records read before an error are kept.
    while (o.r->next(rec))
        o.records.push_back(rec);
    o.error = o.r->error();
    return o;
}

// A request and its reply on one session, a notification on another.
capture_file exchange()
{
    capture_file f;
    f.session("vsan lib session", "pid 4711 session 1");
    f.session("monitor", "pid 4711 session 2");
    header req = capture_test::request(1, 109, 7, 5);
    // Five payload bytes, matching the length given to request(): four letters and a terminating
    // zero, which lets the field test read the payload as a C string.
    f.add(0, 1'700'000'000'123'456'789ull, req, {'e', 'a', 's', 't', 0});
    // The reply starts as a copy, so it keeps the request's session, opcode and token, and only
    // what differs is set below.
    header rep = req;
    rep.kind = kind::reply;
    rep.direction = direction::from_manager;
    rep.payload_length = 8;
    rep.latency_ns = 42'000;
    // Stamped 42'000 ns after the request (498'789 - 456'789), in step with latency_ns.
    f.add(0, 1'700'000'000'123'498'789ull, rep, {0, 0, 0, 0, 0, 0, 0, 10});
    header note;
    note.kind = kind::notification;
    note.direction = direction::from_manager;
    note.session = 2;
    note.opcode = 0x00010001;
    note.payload_length = 12;
    // Interface numbers count from 0 in the order of the session() calls, so session 2 is
    // interface 1.
    f.add(1, 1'700'000'001'000'000'000ull, note, std::vector<uint8_t>(12, 0));
    return f;
}

// Little-endian blocks written by hand, as another writer would.
struct le_file {
    std::vector<uint8_t> bytes;
    // Shifting puts the lowest byte first whatever the host's own order: 28 becomes 1C 00 00 00.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u16(uint16_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
};

} // namespace

TEST(CaptureReader, ReadsEveryFieldOfWhatTheWriterWrote)
{
    outcome o = read_all(exchange().bytes);
    ASSERT_FALSE(o.error) << describe(*o.error);
    ASSERT_EQ(o.records.size(), 3u);

    const record &req = o.records[0];
    EXPECT_EQ(req.h.kind, kind::request);
    EXPECT_EQ(req.h.direction, direction::to_manager);
    EXPECT_EQ(req.h.opcode, 109u);
    EXPECT_EQ(req.h.token, 7u);
    EXPECT_EQ(req.h.pid, 4711u);
    EXPECT_EQ(req.h.thread, 4712u);
    EXPECT_EQ(req.h.dest[0], 0xFE);
    EXPECT_EQ(req.h.dest[3], 0x01);
    EXPECT_EQ(req.time_ns, 1'700'000'000'123'456'789ull);
    ASSERT_EQ(req.stored, 5u);
    // Building the string without a length relies on the zero stored as the fifth byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(req.payload)), "east");
    EXPECT_FALSE(req.cut());
    ASSERT_NE(req.session, nullptr);
    EXPECT_EQ(req.session->name, "vsan lib session");
    EXPECT_EQ(req.session->description, "pid 4711 session 1");

    const record &rep = o.records[1];
    EXPECT_EQ(rep.h.kind, kind::reply);
    EXPECT_EQ(rep.h.latency_ns, 42'000u);
    EXPECT_EQ(rep.payload[7], 10);
    EXPECT_EQ(o.records[2].session->name, "monitor");
    EXPECT_EQ(o.records[2].interface_id, 1u);
}

TEST(CaptureReader, ATruncatedFileShowsEveryWholeRecordThenNamesWhereItBreaks)
{
    const std::vector<uint8_t> whole = exchange().bytes;
    std::vector<size_t> ends; // where each block ends (the file is big-endian)
    // Each block carries its total length four bytes in, so adding that to the block's start gives
    // its end, which is also the next block's start.
    for (size_t at = 0; at < whole.size(); at = ends.back())
        ends.push_back(at + vsan::wire::load_be32(whole.data() + at + 4));
    const size_t headers = 3; // section header, two interfaces
    // Tries each proper prefix of at least one byte. The empty file has its own message and is
    // covered by the foreign-file test.
    for (size_t n = 1; n < whole.size(); n++) {
        outcome o = read_all(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
        size_t blocks = 0;
        // Counts the blocks that lie wholly within the first n bytes.
        while (blocks < ends.size() && ends[blocks] <= n)
            blocks++;
        // The comparison comes before the subtraction because both are unsigned: with 2 whole
        // blocks, 2 - 3 would wrap to a huge number instead of giving 0 records.
        EXPECT_EQ(o.records.size(), blocks > headers ? blocks - headers : 0) << "cut at " << n;
        // A cut exactly at a block's end leaves a shorter but well-formed file, so no error is
        // expected there.
        if (blocks > 0 && ends[blocks - 1] == n) {
            EXPECT_FALSE(o.error) << "cut at " << n;
        } else {
            ASSERT_TRUE(o.error) << "cut at " << n;
            // The error names the start of the block that was cut, not the place of the cut. That
            // is the end of the last whole block, or 0 when not even the section header is
            // complete.
            EXPECT_EQ(o.error->offset, blocks ? ends[blocks - 1] : 0) << "cut at " << n;
        }
    }
}

TEST(CaptureReader, FlippedBitsGiveRecordsOrAnErrorNeverAReadOutside)
{
    const std::vector<uint8_t> whole = exchange().bytes;
    for (size_t i = 0; i < whole.size(); i++)
        for (int bit : {0, 7}) {
            std::vector<uint8_t> bytes = whole;
            bytes[i] ^= static_cast<uint8_t>(1u << bit);
            outcome o = read_all(bytes);
            for (const record &r : o.records) {
                // The bounds are those of o.bytes, not of the local vector, since read_all took
                // its own copy and the payloads point into that one.
                ASSERT_GE(r.payload, o.bytes.data());
                ASSERT_LE(r.payload + r.stored, o.bytes.data() + o.bytes.size());
            }
            if (o.error)
                EXPECT_LE(o.error->offset, bytes.size());
        }
}

TEST(CaptureReader, ForeignFilesAreRefusedByName)
{
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;
        uint64_t offset;
    } cases[] = {
        {"empty", {}, "empty file", 0},
        {"classic pcap", {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0}, "classic pcap", 0},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "not a pcapng file", 0},
    };
    for (const auto &c : cases) {
        outcome o = read_all(c.bytes);
        ASSERT_TRUE(o.error) << c.what;
        // Only a part of the message has to match, so its wording can grow around the phrase.
        EXPECT_NE(o.error->message.find(c.message), std::string::npos) << c.what << ": " << o.error->message;
        EXPECT_EQ(o.error->offset, c.offset) << c.what;
    }

    // A pcapng of another link type (Ethernet) fails at its first packet.
    capture_file f;
    f.session("eth0");
    // The interface block was written last, so stepping back by its size finds its start. The two
    // strings must equal what session("eth0") wrote, or the patch below hits the wrong bytes.
    const size_t idb = f.bytes.size() - vsan::capture::pcapng::idb_size("eth0", "pid 1 session 1");
    // The link type follows the block's type and length, hence byte 8. It is two bytes, big-endian
    // here, so 0 and 1 make link type 1.
    f.bytes[idb + 8] = 0;
    f.bytes[idb + 9] = 1;
    const size_t packet = f.bytes.size();
    f.add(0, 1, capture_test::request(1, 109, 1, 0), {});
    outcome o = read_all(f.bytes);
    ASSERT_TRUE(o.error);
    // The error points at the packet's interface number, which also sits after the four-byte type
    // and the four-byte length.
    EXPECT_EQ(o.error->offset, packet + 8);
    EXPECT_EQ(describe(*o.error), "byte " + std::to_string(packet + 8) +
                                      ": interface 0 has link type 1, not a libvsan capture (147)");
}

TEST(CaptureReader, ARecordHeaderItCannotReadIsAnErrorAtTheRecord)
{
    capture_file f;
    f.session("s");
    const size_t packet = f.bytes.size();
    f.add(0, 1, capture_test::request(1, 109, 1, 0), {});
    // A packet block has seven 32-bit words before its data (type, length, interface, two for the
    // time, two for the sizes), so the record header begins at byte 28.
    f.bytes[packet + 28 + off::version] = 9;
    outcome o = read_all(f.bytes);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->offset, packet + 28);
    EXPECT_EQ(o.error->message, "record version is not 1");
}

TEST(CaptureReader, ReadsLittleEndianSectionsAndMicrosecondTimes)
{
    le_file f;
    // section header: type, length 28, magic, 1.0, length -1, length
    f.u32(0x0A0D0D0A);
    f.u32(28);
    f.u32(0x1A2B3C4D);
    f.u16(1);
    f.u16(0);
    // The 64-bit section length goes out as two words of all ones, meaning -1: length not
    // specified.
    f.u32(0xFFFFFFFF);
    f.u32(0xFFFFFFFF);
    f.u32(28);
    // interface: link type 147, no options (microseconds)
    f.u32(1);
    f.u32(20);
    f.u16(147);
    f.u16(0);
    f.u32(0);
    f.u32(20);
    // packet: a record header only
    uint8_t rec[header_size];
    // The encoded record header is copied in as it is; only the blocks around it are
    // little-endian.
    encode_header(capture_test::request(3, 110, 9, 0), rec);
    f.u32(6);
    // 28 bytes before the data and 4 for the repeated length make 32. No padding is written, so
    // header_size has to be a multiple of four.
    f.u32(32 + header_size);
    f.u32(0);
    f.u32(0);
    f.u32(1'500'000); // 1.5 s in microseconds
    f.u32(header_size);
    f.u32(header_size);
    f.bytes.insert(f.bytes.end(), rec, rec + header_size);
    f.u32(32 + header_size);

    outcome o = read_all(f.bytes);
    ASSERT_FALSE(o.error) << describe(*o.error);
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(o.records[0].h.opcode, 110u);
    EXPECT_EQ(o.records[0].h.session, 3u);
    // Without a resolution option the unit is the microsecond: 1'500'000 times 1000 gives the
    // nanoseconds.
    EXPECT_EQ(o.records[0].time_ns, 1'500'000'000u);
    // An interface without a name option still gives the record a session, with an empty name.
    EXPECT_EQ(o.records[0].session->name, "");
}

TEST(CaptureReader, AnotherSectionStartsItsOwnInterfaces)
{
    capture_file f;
    f.session("first");
    f.section();
    f.session("second");
    // Interface 0 exists in both sections. The packet follows the second section header, so it
    // must resolve to "second".
    f.add(0, 1, capture_test::request(1, 109, 1, 0), {});
    outcome o = read_all(f.bytes);
    ASSERT_FALSE(o.error) << describe(*o.error);
    ASSERT_EQ(o.records.size(), 1u);
    // Sections are counted from 0, so the second one is 1.
    EXPECT_EQ(o.records[0].section, 1u);
    EXPECT_EQ(o.records[0].session->name, "second");
}
