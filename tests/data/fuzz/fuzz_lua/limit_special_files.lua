local a, b = pcall(dofile)
local f, e = loadfile('/dev/zero')
local g, h = loadfile()
