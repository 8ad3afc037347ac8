-- Wireshark dissector of libvsan captures (docs/capture.md): link type 147
-- (LINKTYPE_USER0), written by libvsan-capture.so and vsan-simd --capture.
-- Names requests, statuses and notifications and shows every field of every
-- request and reply.  The tables of names below are held to the library's
-- (vsan_request_table, vsan_host_status_name, vsan_host_notification_name)
-- by a test.
--
--   tshark -X lua_script:vsan.lua -r zoned.pcapng
--   cp vsan.lua ~/.local/lib/wireshark/plugins/      (or the global plugin folder)

local vsan = Proto("vsan", "libvsan capture")

-- The requests of the library, by opcode.
local requests = {
    [105] = "attr_update",
    [106] = "global_attr_update",
    [107] = "find",
    [108] = "state",
    [109] = "name_to_id",
    [110] = "create",
    [111] = "remove",
    [112] = "attr_remove",
    [113] = "ascii",
    [114] = "port",
    [115] = "port_active",
    [116] = "trunk",
    [117] = "trunk_active",
    [118] = "port_update",
    [119] = "trunk_update",
    [120] = "members",
    [121] = "trunk_members",
    [134] = "debug_flags",
    [141] = "iscsi_get",
    [142] = "iscsi_set",
    [8002] = "fctimer",
}

-- Statuses: the library's own and the host manager's words.
local statuses = {
    [0x00000000] = "ok",
    [0x40190002] = "not_found",
    [0x40190008] = "failure",
    [0x40190010] = "recv",
    [0x40190011] = "transport",
    [0x40190101] = "vsan_id_invalid",
    [0x40190102] = "vsan_not_found",
    [0x40190103] = "vsan_exists",
    [0x40190104] = "name_in_use",
    [0x40190105] = "name_invalid",
    [0x40190106] = "attr_not_found",
    [0x40190107] = "attr_bad_length",
    [0x40190108] = "attr_required",
    [0x40190109] = "attr_space_full",
    [0x4019010a] = "port_not_found",
    [0x4019010b] = "port_id_invalid",
    [0x4019010c] = "reply_too_large",
    [0x4019010d] = "malformed",
    [0x4019010e] = "unknown_opcode",
    [0x4019010f] = "no_memory",
    [0x40190110] = "state_write_failed",
    [0x40190111] = "vdc_unknown",
    [0x40190112] = "table_full",
    [0x40190113] = "attr_read_only",
    [0x40190114] = "handler_failed",
}

-- Notifications, by opcode.
local notifications = {
    [0x00010001] = "vsan_deleted",
    [0x00010002] = "fctimer",
    [0x00010003] = "range_config",
    [0x00010004] = "iscsi_list",
}

local kinds = { [1] = "bind", [2] = "request", [3] = "reply", [4] = "notification", [5] = "drop" }
local directions = { [0] = "local", [1] = "to manager", [2] = "from manager" }

local errnos = {
    [4] = "EINTR", [9] = "EBADF", [11] = "EAGAIN", [12] = "ENOMEM", [13] = "EACCES", [22] = "EINVAL",
    [28] = "ENOSPC", [38] = "ENOSYS", [71] = "EPROTO", [74] = "EBADMSG", [90] = "EMSGSIZE",
    [104] = "ECONNRESET", [110] = "ETIMEDOUT", [111] = "ECONNREFUSED", [113] = "EHOSTUNREACH", [125] = "ECANCELED",
}

local f = {
    header_length = ProtoField.uint16("vsan.header_length", "Header length"),
    version = ProtoField.uint8("vsan.version", "Version"),
    kind = ProtoField.uint8("vsan.kind", "Kind", base.DEC, kinds),
    direction = ProtoField.uint8("vsan.direction", "Direction", base.DEC, directions),
    flags = ProtoField.uint8("vsan.flags", "Flags", base.HEX),
    flag_cut = ProtoField.bool("vsan.flags.cut", "Payload cut", 8, nil, 0x01),
    flag_manager = ProtoField.bool("vsan.flags.manager", "Recorded by the manager", 8, nil, 0x02),
    reserved = ProtoField.uint16("vsan.reserved", "Reserved", base.HEX),
    pid = ProtoField.uint32("vsan.pid", "Process id"),
    thread = ProtoField.uint32("vsan.thread", "Thread id"),
    session = ProtoField.uint32("vsan.session", "Session"),
    opcode = ProtoField.uint32("vsan.opcode", "Opcode", base.DEC, requests),
    notification = ProtoField.uint32("vsan.notification", "Notification", base.HEX, notifications),
    token = ProtoField.uint32("vsan.token", "Token"),
    result = ProtoField.int32("vsan.result", "Result"),
    errno = ProtoField.uint32("vsan.errno", "errno", base.DEC, errnos),
    payload_length = ProtoField.uint32("vsan.payload_length", "Payload length"),
    latency = ProtoField.uint64("vsan.latency_ns", "Latency (ns)"),
    dest = ProtoField.bytes("vsan.destination", "Destination"),
    payload = ProtoField.bytes("vsan.payload", "Payload"),
    bind_name = ProtoField.string("vsan.bind_name", "Bound name"),
    -- payload fields
    status = ProtoField.uint32("vsan.status", "Status", base.HEX, statuses),
    vsan_id = ProtoField.uint32("vsan.vsan", "VSAN"),
    create_arg = ProtoField.uint32("vsan.create_arg", "Create argument"),
    name_length = ProtoField.uint32("vsan.name_length", "Name length"),
    name = ProtoField.stringz("vsan.name", "Name"),
    count = ProtoField.uint32("vsan.count", "Count"),
    attr = ProtoField.none("vsan.attr", "Attribute"),
    attr_id = ProtoField.uint32("vsan.attr.id", "Attribute id"),
    attr_length = ProtoField.uint32("vsan.attr.length", "Value length"),
    attr_value = ProtoField.bytes("vsan.attr.value", "Value"),
    port = ProtoField.uint32("vsan.port", "Port", base.HEX),
    port_id = ProtoField.bytes("vsan.port_id", "Port identifier"),
    bitmap_length = ProtoField.uint32("vsan.bitmap_length", "Bitmap length"),
    vsans = ProtoField.string("vsan.vsans", "VSANs"),
    bitmap = ProtoField.bytes("vsan.bitmap", "Bitmap"),
    state = ProtoField.uint32("vsan.state", "State"),
    text_length = ProtoField.uint32("vsan.text_length", "Text length"),
    text = ProtoField.stringz("vsan.text", "Text"),
    selector = ProtoField.uint32("vsan.selector", "Selector"),
    flag = ProtoField.uint8("vsan.flag", "Flag"),
    value_count = ProtoField.int32("vsan.value_count", "Value count"),
    value = ProtoField.uint32("vsan.value", "Value"),
    entry = ProtoField.bytes("vsan.entry", "Entry"),
    trunking_arg = ProtoField.uint32("vsan.trunking_arg", "Trunking argument"),
    list_word = ProtoField.uint32("vsan.list_word", "List word"),
    word = ProtoField.uint32("vsan.word", "Word", base.HEX),
    rest = ProtoField.bytes("vsan.rest", "Further bytes"),
    is_range = ProtoField.uint32("vsan.is_range", "Range form"),
}
local field_list = {}
for _, v in pairs(f) do field_list[#field_list + 1] = v end
vsan.fields = field_list

local short_payload = ProtoExpert.new("vsan.short", "Payload ends before this field", expert.group.MALFORMED,
                                      expert.severity.WARN)
vsan.experts = { short_payload }

-- A cursor over a payload that never reads past its end: a field that does
-- not fit is flagged once and everything after it is left out.
local function cursor(tvb, tree)
    local c = { tvb = tvb, tree = tree, at = 0, ok = true }
    function c.has(n)
        if c.ok and c.at + n <= tvb:len() then return true end
        if c.ok then
            c.ok = false
            c.tree:add_proto_expert_info(short_payload)
        end
        return false
    end
    function c.u32(field, tree)
        if not c.has(4) then return nil end
        local r = tvb(c.at, 4)
        local into = tree or c.tree
        into:add(field, r)
        c.at = c.at + 4
        return r:uint()
    end
    function c.u8(field)
        if not c.has(1) then return nil end
        c.tree:add(field, tvb(c.at, 1))
        c.at = c.at + 1
    end
    function c.bytes(field, n, tree)
        if n == 0 or not c.has(n) then return end
        local into = tree or c.tree
        into:add(field, tvb(c.at, n))
        c.at = c.at + n
    end
    -- A NUL-terminated text within the payload.
    function c.text(field)
        if not c.has(1) then return end
        local len = 0
        while c.at + len < tvb:len() and tvb(c.at + len, 1):uint() ~= 0 do len = len + 1 end
        if c.at + len >= tvb:len() then
            c.tree:add(field, tvb(c.at, tvb:len() - c.at))
            c.at = tvb:len()
            c.has(1)
            return
        end
        c.tree:add(field, tvb(c.at, len + 1))
        c.at = c.at + len + 1
    end
    -- n bitmap bytes, shown as the VSAN ranges they hold.
    function c.bitmap(n)
        if n == 0 then return end
        if not c.has(n) then return end
        local ids, first, last = {}, nil, nil
        for byte = 0, n - 1 do
            local b = tvb(c.at + byte, 1):uint()
            for bit = 0, 7 do
                if bit32.band(b, bit32.rshift(0x80, bit)) ~= 0 then
                    local id = byte * 8 + bit
                    if last and id == last + 1 then last = id
                    else
                        if first then ids[#ids + 1] = first == last and tostring(first) or (first .. "-" .. last) end
                        first, last = id, id
                    end
                end
            end
        end
        if first then ids[#ids + 1] = first == last and tostring(first) or (first .. "-" .. last) end
        local item = c.tree:add(f.vsans, tvb(c.at, n), #ids > 0 and table.concat(ids, ",") or "(none)")
        item:add(f.bitmap, tvb(c.at, n))
        c.at = c.at + n
    end
    function c.tlvs(count)
        for i = 1, (count or 0) do
            if not c.has(8) then return end
            local len = tvb(c.at + 4, 4):uint()
            local t = c.tree:add(f.attr, tvb(c.at, math.min(8 + len, tvb:len() - c.at)))
            local id = c.u32(f.attr_id, t)
            c.u32(f.attr_length, t)
            t:set_text("Attribute " .. id .. " (" .. len .. " bytes)")
            if len > 0 and c.has(len) then c.bytes(f.attr_value, len, t) end
            if not c.ok then return end
        end
    end
    function c.rest()
        if c.ok and c.at < tvb:len() then c.tree:add(f.rest, tvb(c.at)) end
    end
    return c
end

-- Each request's payload.
local request_fields = {
    [105] = function(c) c.u32(f.vsan_id); c.tlvs(c.u32(f.count)) end,
    [106] = function(c) c.tlvs(c.u32(f.count)) end,
    [107] = function(c) c.tlvs(1) end,
    [108] = function(c) c.u32(f.vsan_id) end,
    [109] = function(c) c.u32(f.name_length); c.text(f.name) end,
    [110] = function(c) c.u32(f.vsan_id); c.u32(f.create_arg); c.u32(f.name_length); c.text(f.name) end,
    [111] = function(c) c.u32(f.vsan_id) end,
    [112] = function(c) c.u32(f.vsan_id); c.u32(f.attr_id) end,
    [113] = function(c) c.u32(f.word) end,
    [114] = function(c) c.u32(f.port) end,
    [115] = function(c) local n = c.u32(f.count) or 0; for _ = 1, n do if not c.u32(f.port) then break end end end,
    [116] = function(c) c.u32(f.port) end,
    [117] = function(c) c.u32(f.port) end,
    [118] = function(c) c.bytes(f.port_id, 8); c.u32(f.vsan_id) end,
    [119] = function(c) c.bytes(f.port_id, 8); c.u32(f.trunking_arg); c.bitmap(math.min(c.u32(f.bitmap_length) or 0, 512)) end,
    [120] = function(c) c.u32(f.vsan_id) end,
    [121] = function(c) c.u32(f.vsan_id) end,
    [134] = function(c) c.u32(f.word) end,
    [141] = function(c) c.text(f.name) end,
    [142] = function(c) c.text(f.name); c.u32(f.list_word); c.bitmap(math.min(c.u32(f.bitmap_length) or 0, 512)) end,
    [8002] = function(c) c.u32(f.selector); c.u32(f.bitmap_length); c.bitmap(512) end,
}

local function members(c)
    local n = c.u32(f.count) or 0
    for _ = 1, n do c.bytes(f.entry, 8); if not c.ok then break end end
end

-- Each reply's payload; returns the status word where the reply has one.
local reply_fields = {
    [105] = function(c) local s = c.u32(f.status); if s == 0 then c.u32(f.vsan_id); c.tlvs(c.u32(f.count)) end; return s end,
    [106] = function(c) local s = c.u32(f.status); if s == 0 then c.tlvs(c.u32(f.count)) end; return s end,
    [107] = function(c) local s = c.u32(f.status); c.u32(f.bitmap_length); c.bitmap(512); return s end,
    [108] = function(c) c.u32(f.state) end,
    [109] = function(c) local s = c.u32(f.status); c.u32(f.vsan_id); return s end,
    [110] = function(c) return c.u32(f.status) end,
    [111] = function(c) return c.u32(f.status) end,
    [112] = function(c) return c.u32(f.status) end,
    [113] = function(c) local s = c.u32(f.status); c.u32(f.text_length); c.text(f.text); return s end,
    [114] = function(c) local s = c.u32(f.status); c.u32(f.vsan_id); return s end,
    [115] = function(c)
        local s = c.u32(f.status)
        for _ = 1, 2 do local n = c.u32(f.count) or 0; for _ = 1, n do if not c.u32(f.vsan_id) then break end end end
        return s
    end,
    [116] = function(c) local s = c.u32(f.status); c.u32(f.bitmap_length); c.bitmap(512); return s end,
    [117] = function(c) c.u32(f.port); local s = c.u32(f.status); c.u32(f.bitmap_length); c.bitmap(512); return s end,
    [118] = function(c) return c.u32(f.status) end,
    [119] = function(c) return c.u32(f.status) end,
    [120] = function(c) local s = c.u32(f.status); members(c); return s end,
    [121] = function(c) local s = c.u32(f.status); members(c); return s end,
    [134] = function(c) c.text(f.text) end,
    [141] = function(c) local s = c.u32(f.status); c.u32(f.bitmap_length); c.bitmap(512); c.text(f.name); return s end,
    [142] = function(c) return c.u32(f.status) end,
    [8002] = function(c)
        local s = c.u32(f.status); c.u32(f.selector); c.u8(f.flag); c.bitmap(512)
        local n = c.u32(f.value_count) or 0
        for _ = 1, math.max(n, 0) do if not c.u32(f.value) then break end end
        return s
    end,
}

local notification_fields = {
    [0x00010001] = function(c) c.u32(f.vsan_id); c.u32(f.word); c.u32(f.word) end,
    [0x00010002] = function(c) c.u32(f.word); c.u32(f.word); c.bytes(f.rest, 16) end,
    [0x00010003] = function(c)
        local range = c.u32(f.is_range)
        if range == 0 then
            c.u32(f.word); c.u32(f.word); c.u32(f.word); c.u32(f.word)
        elseif range then
            for _ = 1, 5 do c.u32(f.bitmap_length); c.bitmap(512) end
        end
        c.tlvs(c.u32(f.count))
    end,
    [0x00010004] = function(c) c.text(f.name); c.u32(f.list_word); c.u32(f.bitmap_length); c.bitmap(512) end,
}

local function errno_text(e)
    return errnos[e] or ("errno " .. e)
end

function vsan.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "VSAN"
    local t = tree:add(vsan, tvb(), "libvsan capture record")
    if tvb:len() < 56 then
        t:add_proto_expert_info(short_payload)
        return
    end
    local hlen = tvb(0, 2):uint()
    t:add(f.header_length, tvb(0, 2))
    t:add(f.version, tvb(2, 1))
    local kind = tvb(3, 1):uint()
    t:add(f.kind, tvb(3, 1))
    t:add(f.direction, tvb(4, 1))
    local fl = t:add(f.flags, tvb(5, 1))
    fl:add(f.flag_cut, tvb(5, 1))
    fl:add(f.flag_manager, tvb(5, 1))
    t:add(f.reserved, tvb(6, 2))
    t:add(f.pid, tvb(8, 4))
    t:add(f.thread, tvb(12, 4))
    local session = tvb(16, 4):uint()
    t:add(f.session, tvb(16, 4))
    local opcode = tvb(20, 4):uint()
    if kind == 4 then t:add(f.notification, tvb(20, 4)) else t:add(f.opcode, tvb(20, 4)) end
    local token = tvb(24, 4):uint()
    t:add(f.token, tvb(24, 4))
    local result = tvb(28, 4):int()
    t:add(f.result, tvb(28, 4))
    local err = tvb(32, 4):uint()
    t:add(f.errno, tvb(32, 4))
    t:add(f.payload_length, tvb(36, 4))
    t:add(f.latency, tvb(40, 8))
    t:add(f.dest, tvb(48, 8))
    if hlen < 56 or hlen > tvb:len() then
        t:add_proto_expert_info(short_payload)
        return
    end
    local body = tvb:len() > hlen and tvb(hlen):tvb() or nil

    local name = requests[opcode] or ("opcode " .. opcode)
    local info
    if kind == 1 then
        local bound = body and body:raw() or ""
        if body then t:add(f.bind_name, tvb(hlen)) end
        info = "bind \"" .. bound .. "\"" .. (result == -1 and (" failed: " .. errno_text(err)) or (" -> session " .. session))
    elseif kind == 2 then
        info = name .. " request (token " .. token .. ")"
        if result == -1 then info = info .. " send failed: " .. errno_text(err) end
        if body then
            local p = t:add(f.payload, tvb(hlen))
            p:set_text("Request payload: " .. name)
            local fields = request_fields[opcode]
            if fields then fields(cursor(body, p)) end
        end
    elseif kind == 3 then
        info = name .. " reply (token " .. token .. ")"
        if result < 0 then
            info = name .. " receive failed (token " .. token .. "): " .. errno_text(err)
        elseif body then
            local p = t:add(f.payload, tvb(hlen))
            p:set_text("Reply payload: " .. name)
            local fields = reply_fields[opcode]
            if fields then
                local status = fields(cursor(body, p))
                if status then info = info .. ": " .. (statuses[status] or string.format("0x%08x", status)) end
            end
        end
    elseif kind == 4 then
        local note = notifications[opcode] or string.format("0x%08x", opcode)
        info = "notification " .. note
        if body then
            local p = t:add(f.payload, tvb(hlen))
            p:set_text("Notification payload: " .. note)
            local fields = notification_fields[opcode]
            if fields then fields(cursor(body, p)) end
        end
    else
        info = (result == -1 and ("release failed: " .. errno_text(err)) or "released unanswered") ..
               " " .. name .. " (token " .. token .. ")"
    end
    pinfo.cols.info = info
    t:append_text(": " .. info)
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, vsan)
