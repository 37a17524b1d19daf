-- A tree within the script limits whose leaves are 512 distinct constants: more than a pixel
-- program's registers hold, refused before its text is written.
local k = 0
local function leaf() k = k + 1 return color(k / 1024, 0, 0, 1) end
local function wide(m)
  if m == 1 then return leaf() end
  local h = math.floor(m / 2)
  return add(wide(h), wide(m - h))
end
local n = leaf()
for i = 1, 254 do n = add(n, leaf()) end
return { diffuse = add(n, wide(257)) }
