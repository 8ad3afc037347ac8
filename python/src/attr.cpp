// Attributes: search-and-update of one VSAN (105) and of the global
// attributes (106), and the removal of one attribute (112).
#include "family.hpp"

#include <algorithm>
#include <string>

namespace vsan_py {

namespace {

// The manager answers a VSAN's name as this read-only attribute.
constexpr uint32_t name_attr = 4;

// An attribute list for one request: get nodes (None) and set nodes
// (bytes) in the caller's order.  Merges may fill get nodes and add nodes
// after the last one; a list that was empty is replaced by a new one.  All
// of that is released with the list.
class node_list {
public:
    node_list() = default;
    // Fills the list from a Python mapping with one node per item, in iteration order, so the
    // request carries the attributes in the order the caller wrote them.
    explicit node_list(py::handle attributes)
    {
        // Only a real dict or an object with an items method gets past this point, so a list or a
        // number raises TypeError here and not an attribute error from the loop below.
        if (!PyDict_Check(attributes.ptr()) && !py::hasattr(attributes, "items"))
            throw py::type_error("attributes must be a mapping of attribute id to bytes or None");
        for (py::handle item : attributes.attr("items")()) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            // None becomes an empty vector, and an empty vector is the mark of a get node
            // everywhere in this class: link gives such a node a null value, and the destructor
            // takes any value found there later as one filled by a merge.
            add(arg_u32(pair[0], "attribute id"),
                pair[1].is_none() ? std::vector<uint8_t>() : arg_value(pair[1], "attribute value"));
        }
    }
    // The nodes point into values_ and at each other, and the destructor releases memory through
    // them. A member-wise copy would share those pointers and release the merged parts twice.
    node_list(const node_list &) = delete;
    node_list &operator=(const node_list &) = delete;
    // The chain mixes two owners. Nodes added here and the bytes of set nodes belong to the
    // vectors, while values merged into get nodes and nodes linked after the last one came from
    // the library and are released by hand. With two added nodes and one appended by the reply,
    // only the third node goes to vsan_attr_list_free.
    ~node_list()
    {
        // Set nodes are skipped because their value points into values_, which frees it itself. A
        // get node the reply left unanswered still has a null value, which free ignores.
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (values_[i].empty())
                std::free(nodes_[i].value); // filled by a merge
        // With no nodes of our own, the whole list starting at head_ is the library's. Otherwise
        // its part starts after our last node, and passing head_ would hand vector storage to the
        // library's release function.
        vsan_attr_list_free(nodes_.empty() ? head_ : nodes_.back().next);
    }

    // Appends one node; an empty value makes it a get node. Call it only before the request is
    // sent, since link rewrites the value and next of each node, and pointers set by a merge would
    // be lost.
    void add(uint32_t attr_id, std::vector<uint8_t> value)
    {
        // Both vectors grow together, so that values_[i] is the value of nodes_[i]; link, the
        // destructor and payload_size rely on that pairing.
        values_.push_back(std::move(value));
        nodes_.push_back(vsan_attr{});
        // The push_back above may have moved the nodes to new storage, which leaves old next
        // pointers and head_ dangling, so the whole chain is rebuilt. link does not touch attr_id,
        // so setting it afterwards is fine.
        link();
        nodes_.back().attr_id = attr_id;
    }
    // Gives out the address of the head, not the head itself, so that the library can store a new
    // list there when this one is empty.
    vsan_attr **head() { return &head_; }
    // The size of a request that carries the list after head bytes.
    size_t payload_size(size_t head) const
    {
        // Each node costs 8 bytes plus its value, and a get node just the 8. With head 8, one get
        // node and one 4-byte set node come to 8 + 8 + 12 = 28. Merged values are not counted,
        // because only values_ is read.
        size_t total = head;
        for (const auto &v : values_)
            total += 8 + v.size();
        return total;
    }

    // The attributes holding a value, in reply order for a new list; the
    // first node of an id wins.
    py::dict values() const
    {
        // The list is linked one way only, so the nodes are gathered first to allow walking them
        // in either direction.
        std::vector<const vsan_attr *> order;
        for (const vsan_attr *n = head_; n; n = n->next)
            order.push_back(n);
        if (nodes_.empty())
            std::reverse(order.begin(), order.end()); // a new list is built last node first
        py::dict out;
        for (const vsan_attr *n : order) {
            py::int_ id(n->attr_id);
            // An unanswered get node has no value and is left out of the result. The contains test
            // keeps the first node of an id, so a node from the caller wins over one with the same
            // id that the reply appended.
            if (n->value_len > 0 && n->value && !out.contains(id))
                out[id] = bytes_of(n->value, n->value_len);
        }
        return out;
    }
    py::object value_of(uint32_t attr_id) const
    {
        // Goes through values so that a lookup follows the same rules on duplicates and empty
        // nodes as the full dict. None means that no node of this id holds a value.
        py::dict all = values();
        py::int_ id(attr_id);
        return all.contains(id) ? py::object(all[id]) : py::object(py::none());
    }

private:
    void link()
    {
        // Rebuilds lengths, value pointers and links from the vectors alone. Three nodes become 0
        // to 1 to 2 to null, and a node whose vector is empty gets length 0 and a null value.
        for (size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].value_len = static_cast<uint32_t>(values_[i].size());
            nodes_[i].value = values_[i].empty() ? nullptr : values_[i].data();
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
        head_ = nodes_.empty() ? nullptr : nodes_.data();
    }

    // The bytes that set nodes point at. They must stay unchanged while the request runs.
    std::vector<std::vector<uint8_t>> values_;
    std::vector<vsan_attr> nodes_;
    // The first of our nodes, or null for an empty list. In the empty case the library's new list
    // is stored here, and this object then has to release it.
    vsan_attr *head_ = nullptr;
};

// ---- 105: one VSAN ----

py::object vsan_exchange(client &self, uint32_t vsan_id, node_list &list)
{
    // The size is tested before the call, so a list that is too long raises without anything being
    // sent. The 8 is the part of the request ahead of the nodes.
    check_fits(list.payload_size(8), "the attributes");
    // The library takes the id by address, so it gets a copy. The caller's id still labels the
    // call, and the copy is what gets returned.
    uint32_t id = vsan_id;
    self.call(VSAN_OP_ATTR_UPDATE, vsan_id,
              [&](uint32_t session) { return vsan_search_and_update(session, &id, list.head()); });
    return py::int_(id);
}

py::object decode_vsan_attrs(const uint8_t *data, uint32_t size)
{
    // The list starts empty, so the parser builds a new one and values turns it round into reply
    // order. Being a local, it is also released when check raises.
    node_list list;
    uint32_t id = 0;
    check(vsan_search_and_update_parse_reply(&id, list.head(), data, size));
    return make("AttrReply", id, list.values());
}

// ---- 106: global ----

// The VDC form is the library's request through its VDC-addressed exchange.
void global_exchange(client &self, node_list &list, bool fcoe_vdc)
{
    // Here 4 bytes come ahead of the nodes, against 8 in the request for one VSAN, and the call is
    // given no VSAN id.
    check_fits(list.payload_size(4), "the attributes");
    self.call(VSAN_OP_GLOBAL_ATTR_UPDATE, std::nullopt, [&](uint32_t session) {
        return fcoe_vdc ? vsan_search_and_update_global_attr_list_in_fcoe_vdc(session, list.head())
                        : vsan_search_and_update_global_attr_list(session, list.head());
    });
}

py::object decode_global_attrs(const uint8_t *data, uint32_t size)
{
    node_list list;
    check(vsan_search_and_update_global_parse_reply(list.head(), data, size));
    return list.values();
}

// ---- 112 ----

py::object decode_attr_remove(const uint8_t *data, uint32_t size)
{
    // The zeros stand where a live request has its own arguments. Nothing but the status is taken
    // from this reply, so success decodes to None.
    check(vsan_attr_remove_parse_reply(0, 0, data, size));
    return py::none();
}

} // namespace

void add_attr(client_class &c)
{
    add_reply_decoder(VSAN_OP_ATTR_UPDATE, decode_vsan_attrs);
    add_reply_decoder(VSAN_OP_GLOBAL_ATTR_UPDATE, decode_global_attrs);
    add_reply_decoder(VSAN_OP_ATTR_REMOVE, decode_attr_remove);

    c.def(
        "attr_get",
        [](client &self, py::handle vsan_id, py::handle attr_id) {
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            node_list list;
            // The empty vector makes this a get node, which the merge fills in place.
            list.add(arg_u32(attr_id, "attr_id"), {});
            vsan_exchange(self, id, list);
            return list.value_of(arg_u32(attr_id, "attr_id"));
        },
        py::arg("vsan_id"), py::arg("attr_id"),
        "attr_get(vsan_id: int, attr_id: int) -> bytes | None\n\n"
        "Returns the value of attribute attr_id of VSAN vsan_id, or None when\n"
        "the reply does not carry it: sends request 105 with one get node.\n"
        "Raises ManagerError when the manager refuses (no such VSAN),\n"
        "FailureError for a malformed reply.");
    c.def(
        "name_of",
        [](client &self, py::handle vsan_id) {
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            node_list list;
            list.add(name_attr, {});
            vsan_exchange(self, id, list);
            py::object name = list.value_of(name_attr);
            // check raises for this status, so below this point name is a bytes object.
            if (name.is_none())
                check(VSAN_ERR_NOT_FOUND, "the manager's reply carries no name (attribute 4)");
            // The cast copies the raw bytes without decoding them; text_of does the decoding, so a
            // name that is not UTF-8 does not fail here.
            std::string raw = name.cast<std::string>();
            return text_of(raw.data(), raw.size());
        },
        py::arg("vsan_id"),
        "name_of(vsan_id: int) -> str\n\n"
        "Returns the name of VSAN vsan_id: sends request 105 with one get node\n"
        "for attribute 4, the name the manager answers read-only, and decodes\n"
        "it as UTF-8 (bytes that are not UTF-8 become U+FFFD).  Raises\n"
        "ManagerError when the manager refuses (no such VSAN), NotFoundError\n"
        "when the reply carries no attribute 4.");
    c.def(
        "attr_set",
        [](client &self, py::handle vsan_id, py::handle attr_id, py::handle value) {
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            node_list list;
            list.add(arg_u32(attr_id, "attr_id"), arg_value(value, "value"));
            vsan_exchange(self, id, list);
        },
        py::arg("vsan_id"), py::arg("attr_id"), py::arg("value"),
        "attr_set(vsan_id: int, attr_id: int, value: bytes | int) -> None\n\n"
        "Writes attribute attr_id of VSAN vsan_id: sends request 105 with one\n"
        "set node.  value is bytes (not empty) or an int, sent as a 4-byte\n"
        "big-endian word.  Raises ManagerError when the manager refuses.");
    c.def(
        "attrs",
        [](client &self, py::handle vsan_id) {
            node_list list;
            vsan_exchange(self, arg_u32(vsan_id, "vsan_id"), list);
            return list.values();
        },
        py::arg("vsan_id"),
        "attrs(vsan_id: int) -> dict[int, bytes]\n\n"
        "Returns every attribute that the manager answers for VSAN vsan_id to\n"
        "a request 105 with an empty list, in reply order.");
    c.def(
        "search_update",
        [](client &self, py::handle vsan_id, py::handle attributes) {
            uint32_t id = arg_u32(vsan_id, "vsan_id");
            node_list list(attributes);
            // The exchange has its own statement because C++ leaves the order of argument
            // evaluation open. Inside the make call, list.values() could run before the reply was
            // merged.
            py::object reply_id = vsan_exchange(self, id, list);
            return make("AttrReply", reply_id, list.values());
        },
        py::arg("vsan_id"), py::arg("attributes"),
        "search_update(vsan_id: int, attributes: Mapping[int, bytes | int | None]) -> AttrReply\n\n"
        "Sends request 105 with one node per item, in order: None asks for the\n"
        "attribute, a value writes it.  Returns the VSAN id of the reply and\n"
        "every attribute that holds a value afterwards (the written ones, the\n"
        "answered ones and those the reply adds).");
    c.def(
        "attr_remove",
        [](client &self, py::handle vsan_id, py::handle attr_id) {
            uint32_t id = arg_u32(vsan_id, "vsan_id"), attr = arg_u32(attr_id, "attr_id");
            self.call(VSAN_OP_ATTR_REMOVE, id, [&](uint32_t session) { return vsan_attr_remove(session, id, attr); });
        },
        py::arg("vsan_id"), py::arg("attr_id"),
        "attr_remove(vsan_id: int, attr_id: int) -> None\n\n"
        "Removes attribute attr_id of VSAN vsan_id: sends request 112.  Raises\n"
        "ManagerError when the manager refuses.");
    c.def(
        "global_get",
        [](client &self, py::handle attr_id, bool fcoe_vdc) {
            node_list list;
            list.add(arg_u32(attr_id, "attr_id"), {});
            global_exchange(self, list, fcoe_vdc);
            return list.value_of(arg_u32(attr_id, "attr_id"));
        },
        py::arg("attr_id"), py::kw_only(), py::arg("fcoe_vdc") = false,
        "global_get(attr_id: int, *, fcoe_vdc: bool = False) -> bytes | None\n\n"
        "Returns the value of global attribute attr_id, or None when the reply\n"
        "does not carry it: sends request 106 with one get node to the\n"
        "manager of the client's VDC.  fcoe_vdc=True sends it with the\n"
        "library's VDC-addressed request function instead.");
    c.def(
        "global_set",
        [](client &self, py::handle attr_id, py::handle value, bool fcoe_vdc) {
            node_list list;
            list.add(arg_u32(attr_id, "attr_id"), arg_value(value, "value"));
            global_exchange(self, list, fcoe_vdc);
        },
        py::arg("attr_id"), py::arg("value"), py::kw_only(), py::arg("fcoe_vdc") = false,
        "global_set(attr_id: int, value: bytes | int, *, fcoe_vdc: bool = False) -> None\n\n"
        "Writes global attribute attr_id: sends request 106 with one set node\n"
        "to the manager of the client's VDC (fcoe_vdc: as for global_get).");
    c.def(
        "global_attrs",
        [](client &self, bool fcoe_vdc) {
            node_list list;
            global_exchange(self, list, fcoe_vdc);
            return list.values();
        },
        py::kw_only(), py::arg("fcoe_vdc") = false,
        "global_attrs(*, fcoe_vdc: bool = False) -> dict[int, bytes]\n\n"
        "Returns every global attribute that the manager answers to a request\n"
        "106 with an empty list, in reply order (fcoe_vdc: as for global_get).");
    c.def(
        "global_search_update",
        [](client &self, py::handle attributes, bool fcoe_vdc) {
            node_list list(attributes);
            global_exchange(self, list, fcoe_vdc);
            return list.values();
        },
        py::arg("attributes"), py::kw_only(), py::arg("fcoe_vdc") = false,
        "global_search_update(attributes: Mapping[int, bytes | int | None], *, fcoe_vdc: bool = False)\n"
        "    -> dict[int, bytes]\n\n"
        "Request 106 with one node per item, as search_update does for a VSAN\n"
        "(fcoe_vdc: as for global_get).");
}

} // namespace vsan_py
