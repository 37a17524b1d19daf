-- Pieces that fail alone: a colour function that raises, a texture whose function raises once
-- and one whose message handler would loop.
local raising = color(function(ctx) error('no colour') end)
local texture = tex_lua_2d(8, 8, function(u, v) error('no texel') end, 'raising')
local looping = tex_lua_2d(4, 4, function(u, v)
  return xpcall(function() while true do end end, function() while true do end end)
end, 'looping')
return { diffuse = raising, emissive = tex(texture) }, texture, looping
