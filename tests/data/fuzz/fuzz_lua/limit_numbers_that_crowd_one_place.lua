-- Numbers whose hash, the sum of the halves of their bits, is the same: one place of the table.
local t = {}
for j = 1, 100000 do t[2 * (1 + (j * 2^32 + 2^31 - j) * 2^-52) - 1] = true end
return #t
