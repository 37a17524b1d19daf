-- Fields read by native code through a metatable's __index and __newindex: a loop, a table that
-- fills the memory, an error, and a plain value.
local looping = setmetatable({}, {__index = function(t, k) while true do end end})
local filling = setmetatable({}, {__index = function(t, k)
  local s = {} for i = 1, 1e9 do s[i] = i end return s end})
local failing = setmetatable({}, {__index = function(t, k) error('no ' .. k) end,
                                  __newindex = function(t, k, v) rawset(t, k, v * 2) end})
failing.x = 2
local plain = setmetatable({}, {__index = {lighted = false, specularity = 0.5}})
return plain, looping, filling, failing
