local t = {}
for i = 1, 10 do t[#t + 1] = string.format("%d:%s", i, string.rep("x", i)) end
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1); return b * 2 end)
return table and #t, co(1), co(5), ("abc"):upper()
