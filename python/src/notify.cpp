// Notifications: the library's decoders for the four kinds the manager
// sends, and the stream a subscribed client reads them from.
#include "family.hpp"

#include <cstring>

namespace vsan_py {

namespace {

// Like the other decoders here, it leaves the status to check, which throws for anything but
// success, so no record is made from words that were not read.
py::object decode_vsan_deleted(const uint8_t *data, uint32_t size)
{
    uint32_t w1 = 0, w2 = 0, w3 = 0;
    check(vsan_deleted_get_info(data, size, &w1, &w2, &w3));
    return make("VsanDeleted", py::make_tuple(w1, w2, w3));
}

py::object decode_fctimer(const uint8_t *data, uint32_t size)
{
    uint32_t flag = 0;
    check(vsan_fctimer_get_info(data, size, &flag));
    // Any non-zero flag counts as true: 1 and 2 give the same record.
    return make("FcTimerChanged", py::bool_(flag != 0));
}

// A 4-byte attribute read by its own decoder, or None when the message
// does not carry it as a 4-byte value.
template <uint32_t (*read)(const void *, uint32_t, uint32_t *)>
py::object word_attribute(const uint8_t *data, uint32_t size, py::object (*wrap)(uint32_t))
{
    uint32_t word = 0;
    // The status is not passed to check, because a missing attribute is a normal case here.
    // Whatever makes the read fail, the field becomes None and the rest of the message is still
    // decoded.
    return read(data, size, &word) == VSAN_OK ? wrap(word) : py::object(py::none());
}

// Decodes both forms of the message, one with single words and one with bitmaps, into one record
// type. The first two calls read the fixed fields, the third lists the attribute ids, and the loop
// fetches a value for each distinct id.
py::object decode_range_config(const uint8_t *data, uint32_t size)
{
    uint32_t is_range = 0, w1 = 0, w2 = 0, w3 = 0, state_change = 0;
    vsan_bitmap i1{}, i2{}, i3{}, s1{}, s2{};
    check(vsan_range_config_change_get_info(data, size, &is_range, &i1, &w1, &w2, &w3, &i2, &i3));
    check(vsan_range_config_change_get_state_change(data, size, &state_change, &s1, &s2));
    // owned releases the list that the library allocates, also when a later check throws.
    owned<uint32_t> ids;
    uint32_t count = 0;
    check(vsan_range_config_change_get_attribute_list(data, size, &ids.ptr, &count));

    py::tuple id_list(count);
    py::dict attributes;
    // One buffer serves every attribute. It is as long as the whole message, and that length is
    // also passed as the limit, so a value that fits in the message fits here.
    std::vector<uint8_t> value(size);
    for (uint32_t i = 0; i < count; ++i) {
        id_list[i] = py::int_(ids.ptr[i]);
        py::int_ id(ids.ptr[i]);
        // A repeated id stays in id_list but is fetched once: ids 1, 4, 1 give a tuple of three
        // and a dict of two keys.
        if (attributes.contains(id))
            continue;
        uint32_t len = 0;
        check(vsan_range_config_change_get_attr_values_bounded(data, size, ids.ptr[i], value.data(), size, &len));
        // bytes_of makes a Python object of the first len bytes, so the next round may overwrite
        // the buffer.
        attributes[id] = bytes_of(value.data(), len);
    }
    py::object state = word_attribute<vsan_range_config_change_get_state_value>(data, size, state_of);
    py::object media = word_attribute<vsan_range_config_change_get_mediatype_value>(data, size, media_of);
    py::none none;
    // is_range picks the half of the fields that has a meaning; the other half is None. Both calls
    // pass nine fields in the same order, so a field added to one must be added to the other at
    // the same place.
    if (is_range == 0)
        return make("RangeConfigChange", is_range, py::make_tuple(w1, w2, w3), state_change, none, none, id_list,
                    attributes, state, media);
    return make("RangeConfigChange", is_range, none, none,
                py::make_tuple(vsans_of(i1.bits), vsans_of(i2.bits), vsans_of(i3.bits)),
                py::make_tuple(vsans_of(s1.bits), vsans_of(s2.bits)), id_list, attributes, state, media);
}

py::object decode_iscsi_list(const uint8_t *data, uint32_t size)
{
    char *name = nullptr;
    uint32_t list_word = 0;
    vsan_bitmap vsans{};
    vsans.len = VSAN_BITMAP_BYTES;
    parse_iscsi_vsan_list_changed_notification(data, size, &name, &list_word, &vsans);
    // name starts as null and the parser returns no status, so a name that is still null is the
    // only sign that none was found. This test must come before strlen.
    if (!name)
        throw status_error{VSAN_ERR_FAILURE, "the device name is not terminated within the message", false};
    // The decoder has no status: what it could not store, the message lacks.
    size_t after_name = std::strlen(name) + 1;
    // Tests the length after the fact, so that fields the parser left at zero are not reported as
    // real ones. For the name abc, after_name is 4 and the message needs at least 12 +
    // VSAN_BITMAP_BYTES bytes.
    if (size < after_name + 8 + VSAN_BITMAP_BYTES)
        check(VSAN_ERR_FAILURE, "the message is too short for its list word and bitmap");
    return make("IscsiListChanged", text_of(name, after_name - 1), list_word, vsans_of(vsans.bits));
}

// The one list of kinds that can be decoded. A null result makes kind_of refuse a number and makes
// decode_note fall back to UnknownNotification. A new kind needs a case here and its name in the
// message of kind_of.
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

// Accepts a kind by name or by number. decode_notification calls the decoder of the result without
// a null test, so each name accepted here needs a case in notification_decoder.
uint32_t kind_of(py::handle kind)
{
    if (PyUnicode_Check(kind.ptr())) {
        std::string text = kind.cast<std::string>();
        if (uint32_t value = vsan_host_notification_opcode(text.c_str()))
            return value;
        throw py::value_error("unknown notification kind " + std::string(py::repr(kind)) +
                              "; the kinds are vsan_deleted, fctimer, range_config, iscsi_list");
    }
    uint32_t value = arg_u32(kind, "kind");
    if (!notification_decoder(value))
        throw py::value_error("unknown notification kind " + std::to_string(value));
    return value;
}

// Used for messages from a live stream. A kind without a decoder is no error there: its number and
// raw bytes are handed on, so one new kind of message does not end an iteration.
py::object decode_note(const note &n)
{
    if (reply_decoder decode = notification_decoder(n.opcode))
        return decode(n.data.data(), static_cast<uint32_t>(n.data.size()));
    return make("UnknownNotification", n.opcode, bytes_of(n.data.data(), n.data.size()));
}

// What client.notifications() returns: an iterator until its deadline, a
// context manager, and a descriptor for event loops.  Each stream is handed
// every notification that arrives from its start until its close().
class notification_stream {
public:
    notification_stream(py::object owner, std::optional<double> timeout, bool subscribe)
        : owner_(std::move(owner)), client_(owner_.cast<client *>())
    {
        // Written as a negated comparison so that NaN is refused too: each comparison with NaN is
        // false, and a plain test for less than zero would let it through.
        if (timeout && !(*timeout >= 0))
            throw py::value_error("timeout must be None or a number of seconds >= 0");
        // The deadline is fixed before the stream is opened, so the time the subscription takes
        // counts against the timeout.
        deadline_ = deadline_of(timeout);
        queue_ = client_->open_stream(subscribe);
    }
    // notifications() returns the stream by value and pybind11 moves it into the Python object.
    // The move leaves queue_ null in the old stream. Copies are ruled out, since the end of one
    // copy would close the queue of the other.
    notification_stream(notification_stream &&) = default;
    notification_stream(const notification_stream &) = delete;
    notification_stream &operator=(const notification_stream &) = delete;
    notification_stream &operator=(notification_stream &&) = delete;
    // A stream dropped without close() must not go on collecting.
    ~notification_stream()
    {
        // The null test is for a stream that was moved from: it is destroyed right after the move
        // and must not close the queue its successor reads.
        if (queue_ && !queue_->closed)
            client_->close_stream(queue_);
    }

    py::object next()
    {
        py::object note = wait_until(deadline_);
        // None stands both for a closed stream and for a deadline that has passed; either way the
        // iteration simply ends.
        if (note.is_none())
            throw py::stop_iteration();
        return note;
    }

    // Waits for at most timeout, but never beyond the stream's own deadline. Unlike next(), it
    // reports the end of the wait as None and not as StopIteration.
    py::object wait(std::optional<double> timeout)
    {
        if (timeout && !(*timeout >= 0))
            throw py::value_error("timeout must be None or a number of seconds >= 0");
        deadline until = deadline_of(timeout);
        // An empty deadline means no limit, so the earlier one that exists wins: with 3 seconds
        // left on the stream, wait(5) waits 3, and wait(None) also waits 3.
        if (deadline_ && (!until || *deadline_ < *until))
            until = deadline_;
        return wait_until(until);
    }

    // queue_ is kept after closing, because closed(), ended() and wait_until() still read its
    // flag.
    void close() { client_->close_stream(queue_); }
    bool closed() const { return queue_->closed; }
    // Can become true through time alone, while closed() is still false and the queue is still
    // open.
    bool ended() const { return queue_->closed || passed(deadline_); }
    int fileno() { return client_->notification_fd(); }

private:
    py::object wait_until(const deadline &until)
    {
        // A closed stream answers at once without asking the client, so notifications left in its
        // queue are no longer delivered.
        if (queue_->closed)
            return py::none();
        std::optional<note> n = client_->next_note(queue_, until);
        // Decoding happens here, in the thread that reads, so a malformed message raises its error
        // from next(), wait() or poll().
        return n ? decode_note(*n) : py::object(py::none());
    }

    // Holding the Python object keeps the client alive as long as the stream, which is what keeps
    // the plain pointer client_ valid. It must stay declared before client_, which is initialised
    // from it.
    py::object owner_;
    client *client_;
    deadline deadline_;
    // Shared with the client: open_stream hands it out, and the same pointer names this stream in
    // next_note and close_stream.
    std::shared_ptr<stream_queue> queue_;
};

} // namespace

void add_notify(py::module_ &m, client_class &c)
{
    // No constructor is defined, so Python code gets a stream only from Client.notifications.
    // __iter__ returns the stream itself, so a second for loop goes on where the first one
    // stopped.
    py::class_<notification_stream>(m, "Notifications",
                                    "The notifications a subscribed client receives: iterate over it\n"
                                    "(until the timeout given to Client.notifications), use it in a\n"
                                    "with block, or watch fileno() in an event loop and call poll().")
        .def("__iter__", [](const py::object &self) { return self; })
        .def("__next__", &notification_stream::next)
        .def("__enter__", [](const py::object &self) { return self; })
        .def("__exit__", [](notification_stream &self, const py::args &) { self.close(); })
        .def("close", &notification_stream::close,
             "close() -> None\n\nEnds the stream, from any thread: a wait in progress on it ends\n"
             "(the iteration stops), and it is handed nothing more.")
        .def_property_readonly("closed", &notification_stream::closed, "True once close() has run.")
        .def_property_readonly("ended", &notification_stream::ended,
                               "True once the stream is closed or its timeout has passed.")
        .def("__aiter__", [](const py::object &self) { return py::module_::import("vsan.aio").attr("AsyncNotifications")(self); })
        .def(
            "wait_for",
            [](const py::object &self, py::handle kind, std::optional<double> timeout, const py::kwargs &fields) {
                // The field filters go on as one dict in the fourth argument, not as keywords, so
                // a field name cannot clash with a parameter of wait_in.
                return py::module_::import("vsan._wait").attr("wait_in")(self, kind, timeout, fields);
            },
            py::arg("kind"), py::arg("timeout") = py::none(),
            "wait_for(kind, timeout: float | None = None, **fields) -> Notification\n\n"
            "Reads the stream until a notification of kind (a name such as\n"
            "\"vsan_deleted\", a NotificationKind or a record class) whose fields\n"
            "equal the given ones comes, and returns it; the others read meanwhile\n"
            "are dropped.  Raises TimeoutError when none comes within timeout seconds.")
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

    // self is taken as a Python object rather than a client reference, because the stream has to
    // hold a reference to it. subscribe can be given only by keyword.
    c.def(
        "notifications",
        [](py::object self, std::optional<double> timeout, bool subscribe) {
            return notification_stream(std::move(self), timeout, subscribe);
        },
        py::arg("timeout") = py::none(), py::kw_only(), py::arg("subscribe") = true,
        "notifications(timeout: float | None = None) -> Notifications\n\n"
        "Subscribes the session to the manager's notifications (the\n"
        "subscription is in force when this returns) and gives the stream of\n"
        "them, decoded: VsanDeleted, FcTimerChanged, RangeConfigChange,\n"
        "IscsiListChanged (UnknownNotification for other kinds).  Iteration\n"
        "ends when timeout seconds have passed since this call (None: never)\n"
        "or once close() is called.  Every stream of a client is handed every\n"
        "notification that arrives from its start on, and none from before.\n"
        "next() raises NotificationsLost (and the stream goes on) when the\n"
        "manager dropped the connection and what it sent meanwhile is lost.\n"
        "subscribe=False does not subscribe: the stream then sees only the\n"
        "messages addressed to this session alone (UnknownNotification).");

    c.def(
        "subscribe",
        [](const py::object &self) { py::module_::import("vsan._wait").attr("default_stream")(self); },
        "subscribe() -> None\n\n"
        "Subscribes the session and opens the client's own stream, which\n"
        "wait_for_notification reads: call it before the action whose\n"
        "notification a test then waits for.");
    c.def(
        "wait_for_notification",
        [](const py::object &self, py::handle kind, std::optional<double> timeout, const py::kwargs &fields) {
            return py::module_::import("vsan._wait").attr("wait_for_notification")(self, kind, timeout, fields);
        },
        py::arg("kind"), py::arg("timeout") = 10.0,
        "wait_for_notification(kind, timeout: float | None = 10.0, **fields) -> Notification\n\n"
        "Returns the first notification of kind (\"vsan_deleted\", \"fctimer\",\n"
        "\"range_config\", \"iscsi_list\", a NotificationKind or a record class)\n"
        "whose fields equal the given ones (words=(20, 0, 0), name=\"iqn...\"),\n"
        "read from the client's own stream: opened by subscribe(), or by the\n"
        "first wait (which then sees only what comes after it).  Raises\n"
        "TimeoutError when none comes within timeout seconds, NotificationsLost\n"
        "when the manager dropped the connection meanwhile.");
    m.def(
        "decode_notification",
        [](py::handle kind, py::handle data) {
            // An unknown kind raises before data is converted. The value that comes back has a
            // decoder, so the result of notification_decoder can be called directly.
            uint32_t value = kind_of(kind);
            std::vector<uint8_t> raw = arg_buffer(data, "data");
            return notification_decoder(value)(raw.data(), static_cast<uint32_t>(raw.size()));
        },
        py::arg("kind"), py::arg("data"),
        "decode_notification(kind: int | str, data: bytes-like) -> Notification\n\n"
        "Decodes a notification payload with the library's decoders.  kind is\n"
        "a NotificationKind or its name as the simulator's emit takes it\n"
        "('vsan_deleted', 'fctimer', 'range_config', 'iscsi_list').  Raises\n"
        "FailureError for a malformed payload, ValueError for an unknown kind.");
}

} // namespace vsan_py
