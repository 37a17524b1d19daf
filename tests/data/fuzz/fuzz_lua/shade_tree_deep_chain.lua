-- A chain of add nodes far deeper than any stack has frames for: refused by its depth before
-- anything walks it, and freed without a frame per link.
local c = color(0.5, 0.5, 0.5, 1)
local n = color(1, 1, 1, 1)
for i = 1, 100000 do n = add(n, c) end
return {diffuse = n, shader = n}, n
