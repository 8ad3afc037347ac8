/*
 * Decodes the plain and trunking membership requests into one shared argument struct and encodes
 * their common reply.
 */
#include "codec/listing.hpp"

#include "codec/json_text.hpp"
#include "codec/reply_writer.hpp"
#include "codec/word_request.hpp"

namespace vsan::sim::codec {

result<members_args> parse_members(std::span<const uint8_t> payload)
{
    return detail::parse_word<members_args>(payload);
}

result<members_args> parse_trunk_members(std::span<const uint8_t> payload)
{
    return detail::parse_word<members_args>(payload);
}

bytes build_members_reply(const members_reply &r)
{
    detail::reply_writer w;
    // The count is taken from the entries themselves, so the two agree. Entries carry no lengths
    // of their own: 3 of them make a reply of 8 + 24 = 32 bytes.
    w.u32(r.status).u32(static_cast<uint32_t>(r.entries.size()));
    for (const member_entry &e : r.entries)
        w.raw(e.data(), e.size());
    return w.take();
}

bytes build_trunk_members_reply(const members_reply &r)
{
    return build_members_reply(r);
}

void show(json_text &out, const members_args &a)
{
    out.begin_object().key("vsan").number(a.vsan).end_object();
}

} // namespace vsan::sim::codec
