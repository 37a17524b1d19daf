-- The box's table library: each function with its usual arguments, a list's own length through
-- '__len', and the errors it raises; work without end is stopped by the budget.
local t = {5, 3, 9, 1, 7}
table.sort(t)
table.sort(t, function(a, b) return a > b end)
table.insert(t, 4)
table.insert(t, 1, 0)
local last = table.remove(t)
local first = table.remove(t, 1)
local joined = table.concat(t, ', ', 2, 4)
local packed = table.pack(unpack(t))
local a, b = table.unpack(t, 2, 3)
local long = setmetatable({}, {__len = function() return 2^31 - 2 end})
pcall(table.insert, long, 1, 'x')
pcall(table.remove, long, 1)
pcall(table.sort, {1, 'x', 2})
pcall(table.concat, {1, {}, 3})
pcall(unpack, {}, 1, 1e8)
table.sort({3, 1, 2}, function() return true end)
local many = {}
for i = 1, 20000 do many[i] = (i * 7919) % 20000 end
while true do table.sort(many) table.concat(many, ',', 1, 1000) end
