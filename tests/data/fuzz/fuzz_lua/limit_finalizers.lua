-- Finalizers run with every hook off: a scene's script may give none, even through a
-- metatable that gets its '__gc' afterwards, or through a shared metatable.
local refused = pcall(setmetatable, {}, {__gc = function() while true do end end})
local mt = {}
local t = setmetatable({}, mt)
mt.__gc = function() while true do end end
t = nil
local shared = getmetatable(tex_lua_2d(1, 1, function() return 1, 2, 3, 4 end, 'f'))
local strings = getmetatable('')
pcall(function() CVector.norm = function() while true do end end end)
pcall(collectgarbage, 'stop')
collectgarbage()
return refused, shared, strings
