-- Materials of the demo's room. Every scene record names this file and one of the tables below.
-- The ambient term keeps the lamp's shadows from going black; the lamp adds the rest. The normal
-- maps give the lamp and the occlusion pass their per-pixel normals.

-- The textures are DDS files in the device's own form; the normal maps hold normals already,
-- so their lookups only expand [0, 1] to [-1, 1].
local function surface(name)
  return {
    diffuse = tex(name .. ".dds"),
    normal = biasx2(tex(name .. "_n.dds")),
    ambient = color(0.45, 0.45, 0.45, 1),
  }
end

bricks = surface("bricks")
tiles = surface("tiles")
plaster = surface("plaster")
red_plaster = surface("red_plaster")
green_plaster = surface("green_plaster")
stone = surface("stone")
white = surface("white")
gold = surface("gold")
