-- Wireshark dissector for the tolvex reader's serial protocol, as written
-- by `tolvex --pcap` and `tolvex-reader --trace` (pcapng, link type 147,
-- LINKTYPE_USER0).
--
--   request  09h <command text> <checksum pair> 0Dh
--   reply    0Ah <body> <checksum pair> 0Dh
--
-- The checksum pair is the XOR of every byte before it (the leading 09h or
-- 0Ah included) in two upper-case hex digits. A reply may come in several
-- packets (the fragments an adapter handed over); the packet that completes
-- it shows the whole reply, its request and the time between them.

local tolvex = Proto("tolvex", "Tolvex reader protocol")

local F = {
  direction = ProtoField.string("tolvex.direction", "Direction"),
  command = ProtoField.string("tolvex.command", "Command text"),
  code = ProtoField.string("tolvex.code", "Command"),
  checksum = ProtoField.string("tolvex.checksum", "Checksum pair"),
  checksum_good = ProtoField.bool("tolvex.checksum.good", "Checksum pair matches"),
  checksum_computed = ProtoField.string("tolvex.checksum.computed", "Computed pair"),
  redacted = ProtoField.bool("tolvex.redacted", "Template data hidden by the program that traced it"),
  body = ProtoField.string("tolvex.body", "Reply body"),
  length = ProtoField.uint32("tolvex.length", "Reply length"),
  address = ProtoField.string("tolvex.address", "Address"),
  serial = ProtoField.string("tolvex.serial", "Serial number"),
  version = ProtoField.string("tolvex.version", "Firmware version"),
  mode = ProtoField.string("tolvex.mode", "Mode digits"),
  finger = ProtoField.uint32("tolvex.finger", "Finger number"),
  finger_id = ProtoField.string("tolvex.finger_id", "Finger ID (as sent)"),
  block = ProtoField.uint32("tolvex.block", "Template block"),
  block_data = ProtoField.string("tolvex.block_data", "Template block data"),
  card = ProtoField.string("tolvex.card", "Card ID"),
  key = ProtoField.string("tolvex.key", "Key text"),
  baud_code = ProtoField.string("tolvex.baud_code", "Baud code"),
  request_in = ProtoField.framenum("tolvex.request_in", "Request in frame",
                                   base.NONE, frametype.REQUEST),
  response_in = ProtoField.framenum("tolvex.response_in", "Reply in frame",
                                    base.NONE, frametype.RESPONSE),
  time = ProtoField.relative_time("tolvex.time", "Time since request"),
  fragment = ProtoField.bytes("tolvex.fragment", "Reply fragment"),
  reply_in = ProtoField.framenum("tolvex.fragment.reply_in", "Reply completed in frame"),
}
local field_list = {}
for _, f in pairs(F) do field_list[#field_list + 1] = f end
tolvex.fields = field_list

local E = {
  wrong_pair = ProtoExpert.new("tolvex.expert.wrong_pair", "Checksum pair does not match",
                               expert.group.CHECKSUM, expert.severity.WARN),
  too_short = ProtoExpert.new("tolvex.expert.too_short",
                              "Reply too short to carry a checksum pair",
                              expert.group.MALFORMED, expert.severity.WARN),
  no_frame = ProtoExpert.new("tolvex.expert.no_frame",
                             "Bytes that make no reply frame (wrong parity or baud rate?)",
                             expert.group.MALFORMED, expert.severity.WARN),
}
E.no_reply = ProtoExpert.new("tolvex.expert.no_reply", "No reply to this request",
                             expert.group.SEQUENCE, expert.severity.WARN)
E.wrong_length = ProtoExpert.new("tolvex.expert.wrong_length",
                                 "Reply of the wrong length for its command",
                                 expert.group.MALFORMED, expert.severity.WARN)
tolvex.experts = { E.wrong_pair, E.too_short, E.no_frame, E.no_reply, E.wrong_length }

local direction_field = Field.new("frame.packet_flags_direction")
local interface_field = Field.new("frame.interface_id")
local time_field = Field.new("frame.time")
-- The program writes each exchange's verdict into the packet comment;
-- the two that no field of the frame shows become warnings too.
local comment_field = Field.new("frame.comment")
local verdict_experts = { ["no reply"] = "no_reply", ["wrong length"] = "wrong_length" }

-- Reply fields by the request's command code: {name, first position,
-- length}, positions counted from 1 at the reply's LF as the program cuts
-- them.
local reply_fields = {
  I00B = { { "address", 3, 2 }, { "serial", 6, 8 } },
  I00V = { { "version", 6, 8 } },
  I00A = { { "mode", 6, 3 } },
  I00O = { { "finger_id", 7, 16 } },
  I00P = { { "block_data", 6, 256 } },
}

-- State built on the first pass, in frame order: per frame what it is, and
-- per interface the request waiting for its reply and the reply so far.
local frames = {}
local pending = {}

function tolvex.init()
  frames = {}
  pending = {}
end

local function xor_pair(bytes, last)
  local x = 0
  for i = 1, last do x = bit.bxor(x, bytes:byte(i)) end
  return string.format("%02X", x)
end

local function add_checksum(tree, pinfo, range, bytes)
  local n = #bytes
  local sent = bytes:sub(n - 2, n - 1)
  -- A template block or finger ID hidden as '*' (never one of the reader's
  -- hex digits): its pair was computed over the real bytes and cannot be
  -- checked here; that is no checksum error.
  if bytes:sub(1, n - 3):find("*", 1, true) then
    tree:add(F.checksum, range(n - 3, 2), sent)
    tree:add(F.redacted, true):set_generated()
    return true
  end
  local computed = xor_pair(bytes, n - 3)
  tree:add(F.checksum, range(n - 3, 2), sent)
  tree:add(F.checksum_computed, computed):set_generated()
  local good = tree:add(F.checksum_good, sent == computed):set_generated()
  if sent ~= computed then
    good:add_proto_expert_info(E.wrong_pair, "Checksum pair " .. sent .. ", computed " .. computed)
  end
  return sent == computed
end

local function dissect_request(tvb, pinfo, tree, info)
  local bytes = tvb:raw()
  local n = #bytes
  tree:add(F.direction, "request")
  if n < 4 or bytes:byte(1) ~= 0x09 or bytes:byte(n) ~= 0x0D then
    tree:add_proto_expert_info(E.too_short, "Not a request frame")
    return
  end
  local text = bytes:sub(2, n - 3)
  local code = text:sub(1, 4)
  tree:add(F.command, tvb(1, n - 4), text)
  tree:add(F.code, tvb(1, math.min(4, n - 4)), code)
  -- Commands that carry a finger number: 6 digits after the code.
  if code == "I00M" or code == "I00N" or code == "I00O" or code == "I01O" or code == "I00P" then
    local finger = tonumber(text:sub(5, 10))
    if finger then tree:add(F.finger, tvb(5, 6), finger) end
    if code == "I00P" and #text >= 11 then
      tree:add(F.block, tvb(11, 1), tonumber(text:sub(11, 11)) or 0)
      if #text > 11 then tree:add(F.block_data, tvb(12, #text - 11), text:sub(12)) end
    end
    if code == "I01O" and #text >= 27 then tree:add(F.finger_id, tvb(12, 16), text:sub(12, 27)) end
  elseif code == "I00C" then
    tree:add(F.serial, tvb(5, 8), text:sub(5, 12))
    tree:add(F.address, tvb(13, 2), text:sub(13, 14))
  elseif code == "I00E" then
    tree:add(F.baud_code, tvb(5, 1), text:sub(5, 5))
  elseif code == "I00A" and #text == 7 then
    tree:add(F.mode, tvb(5, 3), text:sub(5, 7))
  end
  add_checksum(tree, pinfo, tvb, bytes)
  if info.response_in then tree:add(F.response_in, info.response_in):set_generated() end
  pinfo.cols.info = "Request " .. text:sub(1, 24) .. (#text > 24 and "…" or "")
end

local function dissect_reply(tvb, pinfo, tree, info)
  local bytes = tvb:raw()
  local n = #bytes
  tree:add(F.direction, "reply")
  tree:add(F.length, n):set_generated()
  if info.request then
    tree:add(F.request_in, info.request):set_generated()
    tree:add(F.command, info.request_text):set_generated()
    tree:add(F.code, info.request_text:sub(1, 4)):set_generated()
    tree:add(F.time, info.delta):set_generated()
  end
  if bytes:byte(1) ~= 0x0A then
    tree:add_proto_expert_info(E.no_frame, n .. " bytes that make no reply frame")
    pinfo.cols.info = "Bytes without a frame (" .. n .. ")"
    return
  end
  if n < 4 then
    tree:add_proto_expert_info(E.too_short)
    pinfo.cols.info = "Reply too short (" .. n .. " bytes)"
    return
  end
  tree:add(F.body, tvb(1, n - 4), bytes:sub(2, n - 3))
  local code = (info.request_text or ""):sub(1, 4)
  local fields = reply_fields[code] or {}
  -- A template block reply carries the block digit after the finger number.
  for _, f in ipairs(fields) do
    local name, first, len = f[1], f[2], f[3]
    if first + len - 1 <= n - 3 then
      tree:add(F[name], tvb(first - 1, len), bytes:sub(first, first + len - 1))
    end
  end
  if code == "I00P" then
    local block = tonumber((info.request_text or ""):sub(11, 11))
    if block then tree:add(F.block, block):set_generated() end
    local finger = tonumber((info.request_text or ""):sub(5, 10))
    if finger then tree:add(F.finger, finger):set_generated() end
  elseif code == "I00O" or code == "I00M" or code == "I00N" then
    local finger = tonumber((info.request_text or ""):sub(5, 10))
    if finger then tree:add(F.finger, finger):set_generated() end
  elseif code == "I00F" and n >= 10 then
    -- Position 7 is "K" for a key text, else the card ID follows at 8.
    if bytes:sub(7, 7) == "K" then
      tree:add(F.key, tvb(7, n - 10), bytes:sub(8, n - 3))
    elseif n >= 18 then
      tree:add(F.card, tvb(7, 8), bytes:sub(8, 15))
    end
  end
  local good = add_checksum(tree, pinfo, tvb, bytes)
  local text = info.request_text or "?"
  if #text > 24 then text = text:sub(1, 24) .. "…" end
  pinfo.cols.info = "Reply to " .. text .. (good and "" or " (wrong pair)")
end

-- First pass: what each frame is, from the frames before it.
local function classify(tvb, pinfo)
  local id = interface_field()
  local iface = id and id.value or 0
  local dir = direction_field()
  local outbound
  if dir and dir.value ~= 0 then
    outbound = dir.value == 2
  else
    outbound = tvb:len() > 0 and tvb(0, 1):uint() == 0x09
  end
  local p = pending[iface] or {}
  pending[iface] = p
  local bytes = tvb:raw()
  if outbound then
    local text = #bytes >= 4 and bytes:sub(2, #bytes - 3) or ""
    p.request = { frame = pinfo.number, time = time_field().value, text = text }
    p.reply = nil
    return { kind = "request" }
  end
  -- A reply grows until it ends with CR; a new request starts afresh.
  p.reply = (p.reply or "") .. bytes
  local info = { kind = "fragment", bytes = bytes }
  if bytes:byte(#bytes) == 0x0D then
    info.kind = "reply"
    info.whole = p.reply
    if p.request then
      info.request = p.request.frame
      info.request_text = p.request.text
      info.delta = time_field().value - p.request.time
      local req = frames[p.request.frame]
      if req then req.response_in = pinfo.number end
    end
    for _, f in ipairs(p.fragment_frames or {}) do
      if frames[f] then frames[f].reply_in = pinfo.number end
    end
    p.reply = nil
    p.fragment_frames = nil
  else
    p.fragment_frames = p.fragment_frames or {}
    table.insert(p.fragment_frames, pinfo.number)
  end
  return info
end

function tolvex.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "TOLVEX"
  local info = frames[pinfo.number]
  if not info then
    info = classify(tvb, pinfo)
    frames[pinfo.number] = info
  end
  local subtree = tree:add(tolvex, tvb())
  if info.kind == "request" then
    dissect_request(tvb, pinfo, subtree, info)
  elseif info.kind == "fragment" then
    subtree:add(F.direction, "reply fragment")
    subtree:add(F.fragment, tvb())
    if info.reply_in then subtree:add(F.reply_in, info.reply_in):set_generated() end
    pinfo.cols.info = "Reply fragment (" .. tvb:len() .. " bytes)"
  else
    local whole = info.whole
    local rtvb = tvb
    if #whole ~= tvb:len() then
      rtvb = ByteArray.new(whole, true):tvb("Reply")
      subtree:add(F.fragment, tvb())
    end
    dissect_reply(rtvb, pinfo, subtree, info)
  end
  for _, c in ipairs({ comment_field() }) do
    local text = tostring(c.value)
    for verdict, name in pairs(verdict_experts) do
      if text:sub(1, #verdict) == verdict then subtree:add_proto_expert_info(E[name], text) end
    end
  end
  return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, tolvex)
