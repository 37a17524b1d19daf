-- Lua textures: every texel is a call, under one budget for the whole texture (all faces of a
-- cube), and the texels count against the memory cap; failures turn a texture magenta.
local flat = tex_lua_2d(16, 8, function(u, v) return u * 255, v * 255, 128 end, 'flat')
local cube = tex_lua_cube(4, function(x, y, z) return (x + 1) * 127, (y + 1) * 127, (z + 1) * 127, 255 end, 'cube')
local wrong = tex_lua_2d(4, 4, function(u, v) return 1, 2, 3 end, 'three results')
local failing = tex_lua_2d(4, 4, function(u, v) error('no texel') end, 'failing')
local endless = tex_lua_2d(64, 64, function(u, v) while true do end end, 'endless')
local large = tex_lua_2d(1024, 1024, function(u, v) return 1, 2, 3, 4 end, 'large')
local refused = pcall(tex_lua_2d, 4096, 4096, function(u, v) return 1, 2, 3, 4 end, 'many')
return flat, cube, wrong, failing, endless, large
