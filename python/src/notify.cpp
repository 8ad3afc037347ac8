// Notifications: the library's decoders for the four kinds the manager
// sends, and the stream a subscribed client reads them from.
#include "family.hpp"

#include <cstring>

namespace vsan_py {

namespace {

// check raises on a bad status before the tuple is built, so the zeros the words start with never
// pass for message content.
py::object decode_vsan_deleted(const uint8_t *data, uint32_t size)
{
    uint32_t w1 = 0, w2 = 0, w3 = 0;
    check(vsan_deleted_get_info(data, size, &w1, &w2, &w3));
    return make("VsanDeleted", py::make_tuple(w1, w2, w3));
}

// The message's word is reduced to a truth value: 0 gives False, 1 or 7 gives True.
py::object decode_fctimer(const uint8_t *data, uint32_t size)
{
    uint32_t flag = 0;
    check(vsan_fctimer_get_info(data, size, &flag));
    return make("FcTimerChanged", py::bool_(flag != 0));
}

// A 4-byte attribute read by its own decoder, or None when the message
// does not carry it as a 4-byte value.
template <uint32_t (*read)(const void *, uint32_t, uint32_t *)>
py::object word_attribute(const uint8_t *data, uint32_t size, py::object (*wrap)(uint32_t))
{
    uint32_t word = 0;
    // A failing status is not passed to check here, because a missing attribute is a normal case.
    // The explicit py::object gives both arms of the conditional one type.
    return read(data, size, &word) == VSAN_OK ? wrap(word) : py::object(py::none());
}

// Reads the same payload several times, with one library getter for each part: the words and
// bitmaps, the state change, the attribute ids, then each value. A failure in any of these raises
// and no partial object is returned; only the last two reads, state and media, may fail quietly
// and become None.
py::object decode_range_config(const uint8_t *data, uint32_t size)
{
    uint32_t is_range = 0, w1 = 0, w2 = 0, w3 = 0, state_change = 0;
    vsan_bitmap i1{}, i2{}, i3{}, s1{}, s2{};
    check(vsan_range_config_change_get_info(data, size, &is_range, &i1, &w1, &w2, &w3, &i2, &i3));
    check(vsan_range_config_change_get_state_change(data, size, &state_change, &s1, &s2));
    // The loop below reads ids.ptr on every pass, so ids has to stay in scope until the last value
    // has been fetched.
    owned<uint32_t> ids;
    uint32_t count = 0;
    check(vsan_range_config_change_get_attribute_list(data, size, &ids.ptr, &count));

    py::tuple id_list(count);
    py::dict attributes;
    // A value carried in the message cannot be longer than the message, so one buffer of that size
    // serves every attribute. The getter is also told this size as its limit.
    std::vector<uint8_t> value(size);
    for (uint32_t i = 0; i < count; ++i) {
        id_list[i] = py::int_(ids.ptr[i]);
        py::int_ id(ids.ptr[i]);
        // The getter looks values up by id, not by position, so asking again for a repeated id
        // would add nothing. The ids 1, 4, 1 give the list (1, 4, 1) but a dictionary with only
        // the keys 1 and 4.
        if (attributes.contains(id))
            continue;
        uint32_t len = 0;
        check(vsan_range_config_change_get_attr_values_bounded(data, size, ids.ptr[i], value.data(), size, &len));
        // Only the first len bytes belong to this attribute; the rest of the buffer may still hold
        // an earlier, longer value.
        attributes[id] = bytes_of(value.data(), len);
    }
    py::object state = word_attribute<vsan_range_config_change_get_state_value>(data, size, state_of);
    py::object media = word_attribute<vsan_range_config_change_get_mediatype_value>(data, size, media_of);
    py::none none;
    // The two forms fill different fields of the same type and set the others to None: without a
    // range, the three words and the state change; with one, the VSAN sets from the bitmaps. The
    // arguments are positional, nine in both calls, so a new field has to go into both at the same
    // place.
    if (is_range == 0)
        return make("RangeConfigChange", is_range, py::make_tuple(w1, w2, w3), state_change, none, none, id_list,
                    attributes, state, media);
    return make("RangeConfigChange", is_range, none, none,
                py::make_tuple(vsans_of(i1.bits), vsans_of(i2.bits), vsans_of(i3.bits)),
                py::make_tuple(vsans_of(s1.bits), vsans_of(s2.bits)), id_list, attributes, state, media);
}

// The library's parser returns no status, so success is judged from what it leaves behind: first
// the name pointer, then the message size.
py::object decode_iscsi_list(const uint8_t *data, uint32_t size)
{
    char *name = nullptr;
    uint32_t list_word = 0;
    vsan_bitmap vsans{};
    // This parser gets its bitmap with the length already set, unlike the bitmaps in
    // decode_range_config, which start out all zero.
    vsans.len = VSAN_BITMAP_BYTES;
    parse_iscsi_vsan_list_changed_notification(data, size, &name, &list_word, &vsans);
    if (!name)
        throw status_error{VSAN_ERR_FAILURE, "the device name is not terminated within the message", false};
    // The decoder has no status: what it could not store, the message lacks.
    size_t after_name = std::strlen(name) + 1;
    // Without this test a cut message would show up as list word 0 and an empty VSAN set. The name
    // disk1 takes 6 bytes with its terminator, so such a message needs at least 14 bytes plus the
    // bitmap.
    if (size < after_name + 8 + VSAN_BITMAP_BYTES)
        check(VSAN_ERR_FAILURE, "the message is too short for its list word and bitmap");
    // after_name counts the terminator, which is not part of the text.
    return make("IscsiListChanged", text_of(name, after_name - 1), list_word, vsans_of(vsans.bits));
}

// The only mapping from kind to decoder, used for received notifications and for
// decode_notification alike. nullptr means an unknown kind, and kind_of relies on that to reject
// numbers. A new kind needs a case here and, to be usable by name, an entry in the table of
// kind_of.
reply_decoder notification_decoder(uint32_t kind)
{
    switch (kind) {
    case VSAN_HOST_NOTIFY_VSAN_DELETED:
        return decode_vsan_deleted;
    case VSAN_HOST_NOTIFY_FCTIMER:
        return decode_fctimer;
    case VSAN_HOST_NOTIFY_RANGE_CONFIG:
        return decode_range_config;
    case VSAN_HOST_NOTIFY_ISCSI_LIST:
        return decode_iscsi_list;
    default:
        return nullptr;
    }
}

// Accepts a name or a number and returns only values for which notification_decoder has a decoder,
// so decode_notification can call the result without a null test.
uint32_t kind_of(py::handle kind)
{
    // A string is settled entirely in this branch, by exact and case-sensitive comparison. Text
    // such as "1" is therefore an unknown kind and is not read as a number.
    if (PyUnicode_Check(kind.ptr())) {
        static const std::pair<const char *, uint32_t> names[] = {
            {"vsan_deleted", VSAN_HOST_NOTIFY_VSAN_DELETED},
            {"fctimer", VSAN_HOST_NOTIFY_FCTIMER},
            {"range_config", VSAN_HOST_NOTIFY_RANGE_CONFIG},
            {"iscsi_list", VSAN_HOST_NOTIFY_ISCSI_LIST}};
        std::string text = kind.cast<std::string>();
        for (const auto &[name, value] : names)
            if (text == name)
                return value;
        throw py::value_error("unknown notification kind " + std::string(py::repr(kind)));
    }
    uint32_t value = arg_u32(kind, "kind");
    if (!notification_decoder(value))
        throw py::value_error("unknown notification kind " + std::to_string(value));
    return value;
}

py::object decode_received(received &note)
{
    py::object out;
    // A kind without a decoder is handed on as raw bytes instead of raising, so a stream keeps
    // going when the manager sends something new.
    if (reply_decoder decode = notification_decoder(note.opcode()))
        out = decode(note.data(), note.size());
    else
        out = make("UnknownNotification", note.opcode(), bytes_of(note.data(), note.size()));
    // Released only after decoding, because data() is read from the held message. If the decoder
    // throws, the destructor of received releases it instead.
    note.release();
    return out;
}

// What client.notifications() returns: an iterator until its deadline, a
// context manager, and a descriptor for event loops.
class notification_stream {
public:
    // Holding the Python object keeps the client alive while client_ points into it, even if the
    // caller drops its own reference.
    notification_stream(py::object owner, std::optional<double> timeout)
        : owner_(std::move(owner)), client_(owner_.cast<client *>())
    {
        // Written as a negated comparison so that NaN is refused too, since NaN >= 0 is false.
        // Infinity passes, and deadline_of treats it as no limit.
        if (timeout && !(*timeout >= 0))
            throw py::value_error("timeout must be None or a number of seconds >= 0");
        // Fixed before subscribing, so the time the subscription takes counts against the timeout.
        // A client that is already subscribed returns from subscribe() at once.
        deadline_ = deadline_of(timeout);
        client_->subscribe();
    }

    // The deadline is one for the whole iteration, not one for each item: with a timeout of 5
    // seconds, a call made 3 seconds in waits at most 2.
    py::object next()
    {
        std::optional<double> left;
        if (deadline_) {
            left = std::chrono::duration<double>(*deadline_ - std::chrono::steady_clock::now()).count();
            // Past the deadline the wait becomes 0 and is not skipped, so a notification that has
            // already arrived is still delivered before the iteration ends.
            if (*left < 0)
                left = 0.0;
        }
        py::object note = wait(left);
        // None stands for both a passed deadline and a closed stream; either one ends the
        // iteration.
        if (note.is_none())
            throw py::stop_iteration();
        return note;
    }

    // The timeout is this call's own and ignores the stream's deadline, so wait() and poll() go on
    // working after iteration has ended by time.
    py::object wait(std::optional<double> timeout)
    {
        if (closed_)
            return py::none();
        std::optional<received> note = client_->next_notification(timeout);
        return note ? decode_received(*note) : py::object(py::none());
    }

    // Sets only the stream's flag, which wait() reads on entry. The client and its subscription
    // are left alone, so another stream can be opened on it.
    void close() { closed_ = true; }
    int fileno() { return client_->notification_fd(); }

private:
    // Must stay declared before client_, whose initialiser reads it; members are initialised in
    // the order of declaration.
    py::object owner_;
    client *client_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool closed_ = false;
};

} // namespace

void add_notify(py::module_ &m, client_class &c)
{
    // No constructor is exposed, so Python code gets a stream only from Client.notifications,
    // which subscribes first.
    py::class_<notification_stream>(m, "Notifications",
                                    "The notifications a subscribed client receives: iterate over it\n"
                                    "(until the timeout given to Client.notifications), use it in a\n"
                                    "with block, or watch fileno() in an event loop and call poll().")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &notification_stream::next)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](notification_stream &self, const py::args &) { self.close(); })
        .def("close", &notification_stream::close,
             "close() -> None\n\nEnds the iteration; the client stays subscribed.")
        .def("wait", &notification_stream::wait, py::arg("timeout") = py::none(),
             "wait(timeout: float | None = None) -> Notification | None\n\n"
             "The next notification, or None when timeout seconds pass first.")
        .def(
            "poll", [](notification_stream &self) { return self.wait(0.0); },
            "poll() -> Notification | None\n\n"
            "The next notification that has already arrived, or None; never waits.")
        .def("fileno", &notification_stream::fileno,
             "fileno() -> int\n\n"
             "A descriptor that polls readable when a notification may be waiting\n"
             "(for loop.add_reader; then call poll() until it returns None).");

    // self is taken as a Python object, not as client &, because the stream needs a reference it
    // can hold.
    c.def(
        "notifications",
        [](py::object self, std::optional<double> timeout) { return notification_stream(std::move(self), timeout); },
        py::arg("timeout") = py::none(),
        "notifications(timeout: float | None = None) -> Notifications\n\n"
        "Subscribes the session to the manager's notifications (the\n"
        "subscription is in force when this returns) and gives the stream of\n"
        "them, decoded: VsanDeleted, FcTimerChanged, RangeConfigChange,\n"
        "IscsiListChanged (UnknownNotification for other kinds).  Iteration\n"
        "ends when timeout seconds have passed since this call (None: never).");

    m.def(
        "decode_notification",
        [](py::handle kind, const py::bytes &data) {
            std::string raw = data;
            // Raises for an unknown kind before any decoding, which is why the decoder looked up
            // next is called without a test.
            uint32_t value = kind_of(kind);
            return notification_decoder(value)(reinterpret_cast<const uint8_t *>(raw.data()),
                                               static_cast<uint32_t>(raw.size()));
        },
        py::arg("kind"), py::arg("data"),
        "decode_notification(kind: int | str, data: bytes) -> Notification\n\n"
        "Decodes a notification payload with the library's decoders.  kind is\n"
        "a NotificationKind or its name as the simulator's emit takes it\n"
        "('vsan_deleted', 'fctimer', 'range_config', 'iscsi_list').  Raises\n"
        "FailureError for a malformed payload, ValueError for an unknown kind.");
}

} // namespace vsan_py
