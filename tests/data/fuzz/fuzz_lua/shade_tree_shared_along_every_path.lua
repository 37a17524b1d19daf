-- 65 nodes, each read twice by the one above: 2^64 paths. Walks see each node once; the text
-- would write a node once a path, so the tree is refused by its written size.
local n = color(1, 1, 1, 1)
for i = 1, 64 do n = add(n, n) end
local within = color(0.5, 0.25, 1, 1)
for i = 1, 6 do within = mul(within, within) end
return {diffuse = n, normal = within, shader = n}, n, within
