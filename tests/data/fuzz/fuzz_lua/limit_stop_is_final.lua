-- A stop is final: the message handler of an xpcall does not run after it (here it would loop
-- or link tables for ever), and pcall, coroutine.resume and load's reader pass it on.
local ok = xpcall(function() while true do end end, function() local t = {} while true do t = {t} end end)
pcall(function() while true do end end)
coroutine.resume(coroutine.create(function() while true do end end))
return ok
