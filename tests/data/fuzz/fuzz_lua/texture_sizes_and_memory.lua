-- Lua textures as large as accepted, with a function that only returns a constant; larger ones
-- refused; textures past the memory cap refused, naming the texture and its size.
local largest = tex_lua_2d(2048, 2048, function(u, v) return 1, 2, 3, 4 end, 'largest')
local cube = tex_lua_cube(64, function(x, y, z) return 1, 2, 3, 4 end, 'cube')
pcall(tex_lua_2d, 4096, 16, function(u, v) return 1, 2, 3, 4 end, 'too wide')
pcall(tex_lua_cube, 4096, function(x, y, z) return 1, 2, 3, 4 end, 'too large')
local kept = {}
for i = 1, 16 do
  local ok, texture = pcall(tex_lua_2d, 2048, 2048, function(u, v) return 0, 0, 0, 0 end, 'big' .. i)
  kept[i] = ok and texture or false
end
return largest, cube
