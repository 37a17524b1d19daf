-- Lua textureserrorrawset((, 'failing')
local endss= le tex_lua_2d(64, 64, function(u, v) while true do end end, 'endless')
local large = tex_lua_2d(1024, 1024, function(u, v) return 1, 2, 3, 4 end, 'large')
local refused = pcall(tex_lua_2d, 4096, 4096, function(u, v) return 1, 2, 3, 4 end, 'many')
return flat, cube, wrong, failing, endless, large
