-- next charged the slots it walks: a queue that takes any key and removes it, over an array and
-- over string keys, and a walk from a key the table lacks.
local q = {}
for i = 1, 3000 do q[i] = i end
while next(q) do q[next(q)] = nil end
local named = {}
for i = 1, 3000 do named['k' .. i] = i end
for k in pairs(named) do named[k] = nil end
while next(named) do named[next(named)] = nil end
pcall(next, q, 'absent')
local n = 0
for k, v in pairs({1, 2, 3, x = 4, y = 5}) do n = n + v end
return n
