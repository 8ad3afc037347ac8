// The names and texts of statuses: the library's codes and the host
// manager's words, in one table.  vsan-simd keeps its own copy of the
// names (sim/server/status_words.cpp), which a test holds to this one.
#include <cstdio>
#include <cstring>

#include "vsan.h"
#include "vsan_host.h"

// libvsan's own texts, from the libvsan.so of the process.  A weak
// reference: the platform library must not need the library it serves
// (libvsan.so takes the platform from the process in the same way).
extern "C" __attribute__((weak)) const char *vsan_strerror(uint32_t status);

namespace {

// What a library code reads as in a process that carries no libvsan.so.
constexpr const char *kNoLibraryText = "library status (libvsan.so is not loaded)";

struct status_entry {
    uint32_t word;
    const char *name;
    const char *text; // null: the library's own text (vsan_strerror)
};

constexpr status_entry kStatuses[] = {
    {VSAN_OK, "ok", nullptr},
    {VSAN_ERR_NOT_FOUND, "not_found", nullptr},
    {VSAN_ERR_FAILURE, "failure", nullptr},
    {VSAN_ERR_RECV, "recv", nullptr},
    {VSAN_ERR_TRANSPORT, "transport", nullptr},
    {VSAN_HOST_STATUS_VSAN_ID_INVALID, "vsan_id_invalid", "VSAN id out of range"},
    {VSAN_HOST_STATUS_VSAN_NOT_FOUND, "vsan_not_found", "no such VSAN"},
    {VSAN_HOST_STATUS_VSAN_EXISTS, "vsan_exists", "VSAN already exists"},
    {VSAN_HOST_STATUS_NAME_IN_USE, "name_in_use", "name used by another VSAN"},
    {VSAN_HOST_STATUS_NAME_INVALID, "name_invalid", "invalid name"},
    {VSAN_HOST_STATUS_ATTR_NOT_FOUND, "attr_not_found", "no such attribute"},
    {VSAN_HOST_STATUS_ATTR_BAD_LENGTH, "attr_bad_length", "attribute value of the wrong length"},
    {VSAN_HOST_STATUS_ATTR_REQUIRED, "attr_required", "attribute cannot be removed"},
    {VSAN_HOST_STATUS_ATTR_SPACE_FULL, "attr_space_full", "no room for more attributes"},
    {VSAN_HOST_STATUS_PORT_NOT_FOUND, "port_not_found", "no such port"},
    {VSAN_HOST_STATUS_PORT_ID_INVALID, "port_id_invalid", "invalid port id"},
    {VSAN_HOST_STATUS_REPLY_TOO_LARGE, "reply_too_large", "reply too large for one message"},
    {VSAN_HOST_STATUS_MALFORMED, "malformed", "malformed request"},
    {VSAN_HOST_STATUS_UNKNOWN_OPCODE, "unknown_opcode", "unknown request opcode"},
    {VSAN_HOST_STATUS_NO_MEMORY, "no_memory", "manager out of memory"},
    {VSAN_HOST_STATUS_STATE_WRITE_FAILED, "state_write_failed", "change could not be saved"},
    {VSAN_HOST_STATUS_VDC_UNKNOWN, "vdc_unknown", "no such VDC"},
    {VSAN_HOST_STATUS_TABLE_FULL, "table_full", "no room for another port or device"},
    {VSAN_HOST_STATUS_ATTR_READ_ONLY, "attr_read_only", "attribute is read-only"},
    {VSAN_HOST_STATUS_HANDLER_FAILED, "handler_failed", "scripted handler failed"},
};

const status_entry *find_word(uint32_t word) noexcept
{
    for (const auto &e : kStatuses)
        if (e.word == word)
            return &e;
    return nullptr;
}

} // namespace

extern "C" {

const char *vsan_host_status_name(uint32_t status)
{
    const status_entry *e = find_word(status);
    return e ? e->name : nullptr;
}

const char *vsan_host_strerror(uint32_t status)
{
    if (const status_entry *e = find_word(status)) {
        if (e->text)
            return e->text;
        return vsan_strerror ? vsan_strerror(status) : kNoLibraryText;
    }
    thread_local char unknown[sizeof "unknown status 0x12345678"];
    (void)std::snprintf(unknown, sizeof unknown, "unknown status 0x%08x", static_cast<unsigned>(status));
    return unknown;
}

int vsan_host_status_from_name(const char *name, uint32_t *status)
{
    if (name == nullptr || status == nullptr)
        return -1;
    for (const auto &e : kStatuses) {
        if (std::strcmp(e.name, name) == 0) {
            *status = e.word;
            return 0;
        }
    }
    return -1;
}

} // extern "C"
