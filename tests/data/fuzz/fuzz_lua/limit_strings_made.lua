-- Strings past 1 KB, of many zero bytes, read as numbers and ordered; unpack past its cap.
local ok = pcall(string.rep, 'x', 20000)
local a = ('x'):rep(1024)
local b = (' '):rep(1023) .. '7'
local c = ('\0'):rep(128) .. 'x'
local t = {}
for i = 1, 1100 do t[i] = i end
pcall(unpack, t)
local n = select('#', unpack(t, 1, 1024))
local long = a .. 'y'
return ok, a == a, b + 0, c < c .. 'x', n, long <= long
