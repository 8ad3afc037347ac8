/*
 * Checks the library's calls for the VSAN membership of iSCSI devices: the default bitmap, reading
 * a device's list (opcode 141), replacing it (142) and decoding the notification that a list has
 * changed. Requests run against a fake platform, which answers with queued replies, records what
 * was sent and can fail a receive or a release. Builders and reply parsers are also called
 * directly, to reach sizes and failures that a whole call hides. Output bitmaps mostly start
 * dirty, with length 7 and 512 bytes of 0xFF, so that untouched, emptied and filled results can be
 * told apart.
 */
#include <string>

#include "membership_support.hpp"

namespace {

using fake::words;
using membership::dirty_bitmap;
using membership::heap_payload;
using membership::is_empty_512;
using membership::pattern_bits;
using membership::reply_released_with;
using membership::take;

constexpr uint32_t kSession = 0x33;

// Takes the whole array whatever the length word says, so a write beyond that length is noticed
// too.
fake::bytes bits_of(const vsan_bitmap &b) { return fake::bytes(b.bits, b.bits + sizeof b.bits); }

vsan_bitmap default_bitmap()
{
    vsan_bitmap b;
    EXPECT_EQ(vsan_get_iscsi_default_vsan_membership(&b), 0u);
    return b;
}

// A caller's name buffer of exactly the name and its NUL, on the heap so
// that a write past it trips the sanitizers.
class name_buffer {
public:
    // The size counts the NUL, and memcpy copies it along: "abc" makes a buffer of 4 bytes.
    explicit name_buffer(const std::string &s) : n_(s.size() + 1), p_(new char[s.size() + 1])
    {
        std::memcpy(p_.get(), s.c_str(), n_);
    }
    char *get() { return p_.get(); }
    // Returns the full buffer, not the string up to its first NUL, so bytes left behind a shorter
    // name can be checked.
    fake::bytes bytes() const { return fake::bytes(p_.get(), p_.get() + n_); }

private:
    size_t n_;
    std::unique_ptr<char[]> p_;
};

class IscsiTest : public PlatformTest {};

// ---- default membership ------------------------------------------------------------

TEST_F(IscsiTest, DefaultMembershipIsVsanOneAlone)
{
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_iscsi_default_vsan_membership(&b), 0u);
    fake::bytes expected(512, 0);
    // Bits count from the top of each byte, so VSAN 1 is 0x80 shifted right by one, 0x40, in byte
    // 0.
    expected[0] = 0x40;
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(bits_of(b), expected);
    // The default is answered by the library itself; no request goes out.
    EXPECT_TRUE(fp().sends.empty());
}

// ---- 141: read a device's list ------------------------------------------------------

TEST_F(IscsiTest, GetListSendsTheNameAndTakesBackBitmapAndName)
{
    // A full reply is a zero status, the length word 512, the bitmap and a name with its NUL. The
    // name differs from the one sent, which shows that the caller's buffer is written and not just
    // compared.
    reply(words({0, 512}) + pattern_bits() + text_bytes("xyz"));
    name_buffer name("abc");
    vsan_bitmap b = dirty_bitmap();
    EXPECT_EQ(vsan_get_iscsidevice_vsan_list(kSession, name.get(), &b), 0u);
    EXPECT_EQ(last_send().opcode, 141u);
    EXPECT_EQ(last_send().payload, (fake::bytes{0x61, 0x62, 0x63, 0x00}));
    EXPECT_TRUE(reply_released_with(kSession));
    EXPECT_EQ(b.len, 512u);
    EXPECT_EQ(bits_of(b), pattern_bits());
    EXPECT_EQ(name.bytes(), text_bytes("xyz"));
}

// A failed receive writes nothing; a failed release of the reply reports
// the transport but keeps what the decoder already wrote.
TEST_F(IscsiTest, GetListTransportFailuresAndTheOutputsTheyLeave)
{
    {
        // Fails the receive, so the parser has nothing to work on and the outputs keep their dirty
        // values.
        fp().recv_errnos = {EIO};
        name_buffer name("abc");
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_iscsidevice_vsan_list(kSession, name.get(), &b), VSAN_ERR_RECV);
        EXPECT_EQ(b.len, 7u);
        EXPECT_EQ(bits_of(b), fake::bytes(512, 0xFF));
        EXPECT_EQ(name.bytes(), text_bytes("abc"));
    }
    {
        reply(words({0, 512}) + pattern_bits() + text_bytes("xyz"));
        fp().drop_results = {0, -1}; // the sent request, then the reply
        name_buffer name("abc");
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_iscsidevice_vsan_list(kSession, name.get(), &b), VSAN_ERR_TRANSPORT);
        EXPECT_EQ(b.len, 512u);
        EXPECT_EQ(bits_of(b), pattern_bits());
        EXPECT_EQ(name.bytes(), text_bytes("xyz"));
    }
}

// Without memory the builder stores a null buffer but still the size it wanted, 4 bytes for "abc"
// and its NUL. The whole call turns that into VSAN_ERR_FAILURE and sends nothing.
TEST_F(IscsiTest, GetListBuilderKeepsTheLengthWithoutMemory)
{
    vsan_bitmap b = dirty_bitmap();
    // Starts as a pointer that is not null, so the null found later must have been stored by the
    // builder.
    void *buf = &b;
    uint32_t len = 0;
    failmalloc::fail_nth(1);
    vsan_get_iscsidevice_vsan_list_build_mts("abc", &b, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 4u);
    failmalloc::fail_nth(1);
    name_buffer name("abc");
    EXPECT_EQ(vsan_get_iscsidevice_vsan_list(kSession, name.get(), &b), VSAN_ERR_FAILURE);
    failmalloc::disarm();
    EXPECT_TRUE(fp().sends.empty());
    EXPECT_EQ(b.len, 7u);
}

TEST_F(IscsiTest, GetListShortOrStatusReplyTouchesNothing)
{
    // Three bytes hold no status word, which is a failure of its own. A status other than 0 is
    // returned unchanged, and in the last case the valid bitmap and name behind it are ignored.
    const std::pair<fake::bytes, uint32_t> cases[] = {
        {fake::bytes{0, 0, 0}, VSAN_ERR_FAILURE},
        {words({0x40190002}), 0x40190002u},
        {words({0x71, 512}) + pattern_bits() + text_bytes("xyz"), 0x71u},
    };
    for (const auto &[bytes, result] : cases) {
        heap_payload p(bytes);
        name_buffer name("abc");
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_iscsidevice_vsan_list_parse_reply(name.get(), &b, p.data(), p.size()), result);
        EXPECT_EQ(b.len, 7u);
        EXPECT_EQ(bits_of(b), fake::bytes(512, 0xFF));
        EXPECT_EQ(name.bytes(), text_bytes("abc"));
    }
}

// With status 0, every malformed reply leaves the bitmap empty (length 512)
// and the caller's name as it was.
TEST_F(IscsiTest, GetListMalformedRepliesEmptyTheBitmapAndKeepTheName)
{
    // A status, a length of 512 and the bitmap take 520 bytes, and a terminated name has to
    // follow. The last case brings "abcd", which needs 5 bytes where the caller's buffer has 4.
    const std::pair<const char *, fake::bytes> cases[] = {
        {"status alone", words({0})},
        {"7 bytes", words({0}) + fake::bytes{0, 0, 2}},
        {"length 256", words({0, 256}) + pattern_bits() + text_bytes("abc")},
        {"519 bytes", words({0, 512}) + fake::bytes(511, 1)},
        {"no name at all (520 bytes)", words({0, 512}) + pattern_bits()},
        {"name not terminated", words({0, 512}) + pattern_bits() + text_bytes("ab", false)},
        {"name longer than the one sent", words({0, 512}) + pattern_bits() + text_bytes("abcd")},
    };
    for (const auto &[what, bytes] : cases) {
        heap_payload p(bytes);
        name_buffer name("abc");
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_iscsidevice_vsan_list_parse_reply(name.get(), &b, p.data(), p.size()),
                  VSAN_ERR_FAILURE)
            << what;
        EXPECT_TRUE(is_empty_512(b)) << what;
        EXPECT_EQ(name.bytes(), text_bytes("abc")) << what;
    }
}

// The name already in the buffer sets the limit for the one that replaces it. A shorter one writes
// its characters and a NUL and no more: "q" over "abc" leaves q, NUL, c, NUL.
TEST_F(IscsiTest, GetListCopiesANameWithinTheOneSent)
{
    struct Case {
        std::string reply_name;
        fake::bytes buffer_after;
    };
    const Case cases[] = {
        {"abc", text_bytes("abc")},
        {"xyz", text_bytes("xyz")},
        {"q", fake::bytes{'q', 0, 'c', 0}}, // the rest of the buffer stays
        {"", fake::bytes{0, 'b', 'c', 0}},
    };
    for (const auto &c : cases) {
        // The byte 0xEE after the name's NUL checks that trailing data is tolerated.
        heap_payload p(words({0, 512}) + pattern_bits() + text_bytes(c.reply_name) + fake::bytes{0xEE});
        name_buffer name("abc");
        vsan_bitmap b = dirty_bitmap();
        EXPECT_EQ(vsan_get_iscsidevice_vsan_list_parse_reply(name.get(), &b, p.data(), p.size()), 0u)
            << c.reply_name;
        EXPECT_EQ(name.bytes(), c.buffer_after) << c.reply_name;
        EXPECT_EQ(bits_of(b), pattern_bits()) << c.reply_name;
    }
}

// ---- 142: replace a device's list ---------------------------------------------------

TEST_F(IscsiTest, SetListSendsNameWordLengthAndBitmap)
{
    reply(words({0}));
    vsan_bitmap b = default_bitmap();
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list(kSession, "abc", 7, &b), 0u);
    EXPECT_EQ(last_send().opcode, 142u);
    EXPECT_TRUE(reply_released_with(kSession));
    fake::bytes bits(512, 0);
    bits[0] = 0x40;
    const auto &sent = last_send().payload;
    // 4 bytes of name with its NUL, 4 of the caller's word, 4 of length and 512 of bitmap make
    // 524.
    ASSERT_EQ(sent.size(), 524u);
    EXPECT_EQ(sent, text_bytes("abc") + words({7, 512}) + bits);
}

// The length word decides how much of the bitmap is sent: with 2 the message has 11 bytes, namely
// 1 for the empty name's NUL, 4, 4 and 2.
TEST_F(IscsiTest, SetListSendsOnlyTheBitmapsLength)
{
    vsan_bitmap b = dirty_bitmap();
    b.len = 2;
    void *buf = nullptr;
    uint32_t len = 0;
    vsan_set_iscsidevice_vsan_list_build_mts("", 0x01020304, &b, &buf, &len);
    EXPECT_EQ(take(buf, len), fake::bytes{0} + words({0x01020304, 2}) + fake::bytes({0xFF, 0xFF}));
}

// A bitmap has 512 bytes, so a length of 513 would read past them. The builder refuses with a null
// buffer and length 0, unlike the case without memory, where the length stays.
TEST_F(IscsiTest, SetListRefusesABitmapLongerThanItsBytes)
{
    vsan_bitmap b = dirty_bitmap();
    b.len = 513;
    void *buf = &b;
    // Starts at 99, so the 0 expected below has to be written by the builder.
    uint32_t len = 99;
    vsan_set_iscsidevice_vsan_list_build_mts("abc", 7, &b, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list(kSession, "abc", 7, &b), VSAN_ERR_FAILURE);
    EXPECT_TRUE(fp().sends.empty());
}

TEST_F(IscsiTest, SetListBuilderKeepsTheLengthWithoutMemory)
{
    vsan_bitmap b = default_bitmap();
    void *buf = &b;
    uint32_t len = 0;
    failmalloc::fail_nth(1);
    vsan_set_iscsidevice_vsan_list_build_mts("abc", 7, &b, &buf, &len);
    EXPECT_EQ(buf, nullptr);
    // The size is stored even though no buffer could be had, so a null buffer with a length means
    // lack of memory here.
    EXPECT_EQ(len, 524u);
}

TEST_F(IscsiTest, SetListReplyIsItsFirstWord)
{
    vsan_bitmap b = default_bitmap();
    heap_payload short_reply(fake::bytes{0, 0, 0});
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list_parse_reply("abc", 7, &b, short_reply.data(), short_reply.size()),
              VSAN_ERR_FAILURE);
    // Nine more bytes follow the status and are ignored; this reply carries nothing else the
    // parser wants.
    heap_payload status(words({0x40190099, 0, 0}) + fake::bytes{1});
    EXPECT_EQ(vsan_set_iscsidevice_vsan_list_parse_reply("abc", 7, &b, status.data(), status.size()),
              0x40190099u);
}

// ---- list-changed notification ------------------------------------------------------

class ListChangedTest : public PlatformTest {
protected:
    // What one decoding leaves behind. name points into the message and is no copy, so it may be
    // used only while that message exists.
    struct decoded {
        char *name;
        uint32_t list_word;
        vsan_bitmap bitmap;
    };
    // Decodes msg with a caller bitmap of length word caller_len whose
    // bytes are all 0xFF, and a list word that was never written.
    decoded decode(const heap_payload &msg, uint32_t caller_len)
    {
        // Static because the returned struct may still point to it, if the decoder stores no name.
        // It differs from null, so a stored null can be recognised.
        static char unset[] = "unset";
        decoded d{unset, 0xDEADBEEF, dirty_bitmap()};
        // The bitmap's length is an input here: it tells the decoder how many bytes to copy, and
        // the decoder leaves it as it is.
        d.bitmap.len = caller_len;
        parse_iscsi_vsan_list_changed_notification(msg.data(), msg.size(), &d.name, &d.list_word, &d.bitmap);
        return d;
    }
};

TEST_F(ListChangedTest, CopiesAsManyBytesAsTheCallersLengthWord)
{
    // The message's own length word (3) is not looked at.
    heap_payload msg(text_bytes("dev") + words({0x0A0B0C0D, 3}) + pattern_bits());
    decoded d = decode(msg, 512);
    EXPECT_EQ(d.name, static_cast<const char *>(msg.data()));
    EXPECT_EQ(d.list_word, 0x0A0B0C0Du);
    EXPECT_EQ(d.bitmap.len, 512u);
    EXPECT_EQ(bits_of(d.bitmap), pattern_bits());

    // Length 0 switches off the bitmap alone; the name and the word are still delivered.
    d = decode(msg, 0);
    EXPECT_EQ(d.name, static_cast<const char *>(msg.data()));
    EXPECT_EQ(d.list_word, 0x0A0B0C0Du);
    EXPECT_EQ(bits_of(d.bitmap), fake::bytes(512, 0xFF));

    d = decode(msg, 4);
    fake::bytes expected(512, 0xFF);
    // The first 4 bytes come from the message, and the other 508 keep the caller's 0xFF.
    std::copy_n(pattern_bits().begin(), 4, expected.begin());
    EXPECT_EQ(bits_of(d.bitmap), expected);
    EXPECT_EQ(d.bitmap.len, 4u);

    d = decode(msg, 600); // never more than the 512 bytes a bitmap has
    EXPECT_EQ(bits_of(d.bitmap), pattern_bits());
    EXPECT_EQ(d.bitmap.len, 600u);
}

// Without a NUL inside the message there is no end of the name and so no place for what follows
// it. The decoder stores a null name and stops, for an empty message too.
TEST_F(ListChangedTest, UnterminatedNameWritesNothingButTheNullName)
{
    for (const fake::bytes &bytes : {fake::bytes{}, text_bytes("dev", false)}) {
        heap_payload msg(bytes);
        decoded d = decode(msg, 512);
        EXPECT_EQ(d.name, nullptr);
        EXPECT_EQ(d.list_word, 0xDEADBEEFu);
        EXPECT_EQ(bits_of(d.bitmap), fake::bytes(512, 0xFF));
    }
}

// Fields are stored in order as far as the message holds them whole. Three of the word's four
// bytes do not count, and 511 bytes of bitmap are not copied when the caller asks for 512.
TEST_F(ListChangedTest, ShortMessagesStoreOnlyWhatLiesInside)
{
    struct Case {
        const char *what;
        fake::bytes msg;
        // Whether the message holds the complete list word; if not, the caller's 0xDEADBEEF has to
        // survive.
        bool word_stored;
    };
    const Case cases[] = {
        {"name alone", text_bytes("dev"), false},
        {"part of the word", text_bytes("dev") + fake::bytes{0, 0, 1}, false},
        {"word, no length", text_bytes("dev") + words({5}), true},
        {"length, no bitmap", text_bytes("dev") + words({5, 512}), true},
        {"bitmap one byte short", text_bytes("dev") + words({5, 512}) + fake::bytes(511, 0), true},
    };
    for (const auto &c : cases) {
        heap_payload msg(c.msg);
        decoded d = decode(msg, 512);
        EXPECT_EQ(d.name, static_cast<const char *>(msg.data())) << c.what;
        EXPECT_EQ(d.list_word, c.word_stored ? 5u : 0xDEADBEEFu) << c.what;
        EXPECT_EQ(bits_of(d.bitmap), fake::bytes(512, 0xFF)) << c.what; // never a partial bitmap
    }
}

} // namespace
