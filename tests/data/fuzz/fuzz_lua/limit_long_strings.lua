-- The interpreter's own work on a string is one instruction however long it is (comparisons,
-- ordering through the C library's collation, reading it as a number, looking up keys that
-- collide): strings past 1 KB are refused or stop the script, so are strings of many zero bytes,
-- and compiling counts a byte of text as an instruction.
local refused = pcall(string.rep, 'x', 65537)
local joined = pcall(function() local s = ('x'):rep(1000) return s .. s end)
for i = 1, 3 do pcall(load, (';'):rep(1000), '=chunk') end
local x, zero = ('x'):rep(1000), ('\0'):rep(100)
local a, b, zeros = x, x:sub(1, 999) .. 'x', zero .. x:sub(1, 900)
local spaced = (' '):rep(1000) .. '1'
local keys = {}
for i = 1, 8 do keys[x:sub(3) .. string.char(i) .. 'x'] = i end
local absent = x:sub(3) .. '\0x'
local n = 0
for i = 1, 50 do
  if a == b and zeros <= zeros and not keys[absent] then n = n + spaced + tonumber(spaced) end
end
return refused, joined, n
