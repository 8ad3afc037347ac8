// Lifecycle and diagnostic requests: what the library builds, the
// simulator parses back; what the simulator builds, the library decodes.
#include "codec_test.hpp"

using namespace codec_test;

namespace {

struct named_case {
    uint32_t vsan;
    std::string name;
    uint32_t word;
};

const std::vector<named_case> &named_cases()
{
    // The set is built once and handed out by reference, so both loops over it and the traces see
    // stable strings. No name may hold a NUL, because the builders receive it through c_str() and
    // would lose the rest. The 0xFF byte is not valid UTF-8, so names must pass through as raw
    // bytes.
    static const std::vector<named_case> cases{
        {10, "east", 0},
        {4094, "", 0xFFFFFFFFu},
        {0, std::string(300, 'x'), 7},
        {0xFFFFFFFFu, "caf\xc3\xa9 \xff", 0x80000000u},
    };
    return cases;
}

} // namespace

TEST(SimCodecLifecycle, ParsesWhatTheLibraryBuilds)
{
    for (const auto &c : named_cases()) {
        SCOPED_TRACE(c.name);
        void *buf = nullptr;
        uint32_t len = 0;
        vsan_create_build_mts(c.vsan, c.name.c_str(), c.word, &buf, &len);
        auto create = parse(codec::parse_create, take(buf, len));
        // ASSERT rather than EXPECT, since the next line dereferences the result, which holds a
        // value only when the parse succeeded.
        ASSERT_TRUE(create.ok()) << create.error();
        // The extra parentheses keep the macro from splitting the braced list at its commas. The
        // fields are ordered VSAN, word, name, while the builder takes the name second.
        EXPECT_EQ(*create, (codec::create_args{c.vsan, c.word, c.name}));

        uint32_t unused = 0;
        vsan_name_to_id_build_mts(c.name.c_str(), &unused, &buf, &len);
        auto lookup = parse(codec::parse_name_to_id, take(buf, len));
        ASSERT_TRUE(lookup.ok()) << lookup.error();
        EXPECT_EQ(lookup->name, c.name);

        vsan_remove_build_mts(c.vsan, &buf, &len);
        auto remove = parse(codec::parse_remove, take(buf, len));
        ASSERT_TRUE(remove.ok()) << remove.error();
        EXPECT_EQ(remove->vsan, c.vsan);

        is_vsan_active_build_mts(c.vsan, &buf, &len);
        auto state = parse(codec::parse_state, take(buf, len));
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_EQ(state->vsan, c.vsan);
    }
}

TEST(SimCodecLifecycle, LibraryDecodesTheReplies)
{
    for (uint32_t status : {0u, 0x1234u, VSAN_ERR_NOT_FOUND}) {
        exact create(codec::build_create_reply({status}));
        EXPECT_EQ(vsan_create_parse_reply(0, "", 0, create.data(), create.size()), status);
        exact remove(codec::build_remove_reply({status}));
        EXPECT_EQ(vsan_remove_parse_reply(0, remove.data(), remove.size()), status);

        exact lookup(codec::build_name_to_id_reply({status, 4093}));
        uint32_t vsan = 0;
        EXPECT_EQ(vsan_name_to_id_parse_reply("", &vsan, lookup.data(), lookup.size()), status);
        // The id is expected for the non-zero statuses too: the decoder delivers the reply's
        // second word whatever the first one says.
        EXPECT_EQ(vsan, 4093u);

        exact state(codec::build_state_reply({status}));
        EXPECT_EQ(is_vsan_active_parse_reply(0, state.data(), state.size()), status);
    }
}

TEST(SimCodecDiag, RequestsAndTextReplies)
{
    void *buf = nullptr;
    uint32_t len = 0;
    char *unused = nullptr;
    vsan_ascii_gen_build_mts(&unused, &buf, &len);
    EXPECT_TRUE(parse(codec::parse_ascii, take(buf, len)).ok());
    vsan_show_debug_flags_build_mts(&unused, &buf, &len);
    EXPECT_TRUE(parse(codec::parse_debug_flags, take(buf, len)).ok());

    for (const std::string &t : {std::string(), std::string("flags: 0x3\nmore"), std::string(5000, 'a')}) {
        exact ascii(codec::build_ascii_reply({0, t}));
        char *got = nullptr;
        ASSERT_EQ(vsan_ascii_gen_parse_reply(&got, ascii.data(), ascii.size()), 0u);
        EXPECT_EQ(std::string(got), t);
        std::free(got);

        // Unlike the text reply above, this one is built from the text alone, without a status.
        exact flags(codec::build_debug_flags_reply({t}));
        ASSERT_EQ(vsan_show_debug_flags_parse_reply(&got, flags.data(), flags.size()), 0u);
        EXPECT_EQ(std::string(got), t);
        // The decoder allocates the text and the caller frees it, here and above, before got is
        // used for the next reply.
        std::free(got);
    }
    // A text with a NUL inside is cut there, so its length word still
    // matches what the library copies.
    exact cut(codec::build_ascii_reply({0, std::string("ab\0cd", 5)}));
    char *got = nullptr;
    ASSERT_EQ(vsan_ascii_gen_parse_reply(&got, cut.data(), cut.size()), 0u);
    EXPECT_STREQ(got, "ab");
    std::free(got);
    // The explicit length 5 is needed because a string built from the bare literal would stop at
    // the NUL. The expected bytes are status 0, length 2, then "ab" with its terminator: 4 + 4 + 3
    // = 11 bytes, the length word not counting the terminator.
    EXPECT_EQ(codec::build_ascii_reply({0, std::string("ab\0cd", 5)}), cat(words({0, 2}), text("ab")));
}
