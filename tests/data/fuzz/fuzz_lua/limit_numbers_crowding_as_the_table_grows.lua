-- Numbers spread over a table of 4096 nodes that all take one place of the next size: the growth
-- is refused before they are moved.
local t, m = {}, 2^13 - 1
for j = 1, 4097 do t[2 * (1 + (1000 + j * m) * 2^-52) - 1] = true end
return t
