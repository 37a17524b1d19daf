-- The interpreter's own work on long strings is one instruction however long they are
-- (comparisons, ordering through the C library's collation, reading them as numbers, looking
-- up keys that collide): strings past 64 KB are refused, compiling counts a byte of text as an
-- instruction, and a time limit stops the loops the budget cannot see.
local refused = pcall(string.rep, 'x', 65537)
local joined = pcall(function() local s = ('x'):rep(65536) return s .. 'x' end)
for i = 1, 3 do pcall(load, (';'):rep(1000):rep(60), '=chunk') end
local x, zero = ('x'):rep(1000), ('\0'):rep(1000)
local a, b, zeros = x:rep(60), x:rep(60), zero:rep(60)
local spaced = (' '):rep(1000):rep(60) .. '1'
local keys = {}
for i = 1, 8 do keys[x:rep(60):sub(3) .. string.char(i) .. 'x'] = i end
local absent = x:rep(60):sub(3) .. '\0x'
local n = 0
for i = 1, 50 do
  if a == b and zeros <= zeros and not keys[absent] then n = n + spaced + tonumber(spaced) end
end
return refused, joined, n
