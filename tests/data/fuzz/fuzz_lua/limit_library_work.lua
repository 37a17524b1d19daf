-- Library work charged as the library reads its arguments: a count wrapped to an int, a reader
-- handing the same comment for ever, walks over an emptied array, a file of /proc.
pcall(string.rep, '', -2147483649)
local comment = '--' .. ('x'):rep(1000) .. '\n'
pcall(load, function() return comment end)
local t = {}
for i = 1, 30000 do t[i] = i end
for i = 1, 30000 do t[i] = nil end
for i = 1, 100 do pcall(next, t) end
pcall(dofile, '/proc/self/status')
pcall(loadfile, '/proc/self/maps')
return ('ab'):find('()%1'), ('aa'):find('(a)%1'), tonumber((' '):rep(1000) .. '1')
