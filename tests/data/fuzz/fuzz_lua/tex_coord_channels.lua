-- Texture-coordinate channels the vertex has (0 to 6) and some it lacks: each tree is built or
-- refused naming the channel.
local built = {}
for _, n in ipairs({0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 1e6, 1e300}) do
  local ok, node = pcall(tex_coord, n)
  if ok then built[#built + 1] = node end
end
pcall(tex, 'a.tga', 8)
pcall(tex, 'a.tga', {texCoordIndex = 7})
return { diffuse = built[1], normal = built[7] }
