-- Long string keys alike in every byte the interpreter's hash reads: their lookups compare each
-- byte by byte. Stopped once the table holds them.
local t, s = {}, ('x'):rep(1021)
for i = 1, 1000 do t[s .. string.char(i % 256, math.floor(i / 256)) .. 'x'] = i end
return t[s .. '\0\0x']
