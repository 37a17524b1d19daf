-- Materials of the demo's room. Every scene record names this file and one of the tables below.
-- Without lights the surfaces show their diffuse colour through the ambient term; the normal
-- maps give the occlusion pass its per-pixel normals.

local function surface(name)
  return {
    diffuse = tex(name .. ".bmp"),
    normal = tex_normal(name .. "_n.bmp"),
    ambient = color(1, 1, 1, 1),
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
