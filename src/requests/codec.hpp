// Steps shared by the request builders and reply decoders of every family.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "mem.hpp"
#include "vsan.h"
#include "wire/be.hpp"
#include "wire/bitmap.hpp"
#include "wire/tlv.hpp"

namespace vsan::requests {

// Allocates a request payload of len bytes and hands it out through
// (buf, len_out).  A length that did not fit in 32 bits (nullopt), or no
// memory, leaves a null buffer and length 0.  Returns the buffer.
inline uint8_t *start_payload(std::optional<uint32_t> len, void **buf, uint32_t *len_out) noexcept
{
    void *p = len ? alloc_bytes(*len) : nullptr;
    *buf = p;
    *len_out = p ? *len : 0;
    return static_cast<uint8_t *>(p);
}

// As start_payload, for the requests whose length output keeps the computed
// length when only the allocation fails; a length that did not fit still
// leaves length 0.
inline uint8_t *start_payload_keep_len(std::optional<uint32_t> len, void **buf, uint32_t *len_out) noexcept
{
    void *p = len ? alloc_bytes(*len) : nullptr;
    *buf = p;
    *len_out = len.value_or(0);
    return static_cast<uint8_t *>(p);
}

// A request of one big-endian word (a VSAN id or a port value).
inline uint8_t *word_payload(uint32_t word, void **buf, uint32_t *len_out) noexcept
{
    uint8_t *p = start_payload(4u, buf, len_out);
    if (p)
        wire::store_be32(p, word);
    return p;
}

// Bytes of a NUL-terminated name before its terminator.
inline uint64_t name_len(const char *name) noexcept
{
    return std::strlen(name);
}

// The first word of a reply, the status of most requests; VSAN_ERR_FAILURE
// when the reply is shorter than the word.
inline uint32_t status_word(const void *payload, uint32_t size) noexcept
{
    return wire::reader(payload, size).u32(0).value_or(VSAN_ERR_FAILURE);
}

// The status word that opens most replies, for decoders that read on only
// when it is 0: nullopt to read on, otherwise the result to return at once
// (the manager's status, or VSAN_ERR_FAILURE when the word is missing).
inline std::optional<uint32_t> unless_status_ok(const wire::reader &r) noexcept
{
    auto status = r.u32(0);
    if (!status)
        return VSAN_ERR_FAILURE;
    if (*status != 0)
        return *status;
    return std::nullopt;
}

// A reply of a status word and one more word, which is stored in *word
// whatever the status says; VSAN_ERR_FAILURE (nothing stored) when the
// reply is shorter than the two words.
inline uint32_t status_and_word(const void *payload, uint32_t size, uint32_t *word) noexcept
{
    wire::reader r(payload, size);
    auto status = r.u32(0);
    auto second = r.u32(4);
    if (!status || !second)
        return VSAN_ERR_FAILURE;
    *word = *second;
    return *status;
}

} // namespace vsan::requests
