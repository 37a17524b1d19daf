-- Strings of 32 bytes alike in every other byte, the ones the interpreter's hash reads: making
-- one walks all the others it keeps.
local t = {}
for i = 1, 1000 do
  t[i] = ('x'):rep(28) .. string.char(65 + i % 26) .. 'x' ..
         string.char(65 + math.floor(i / 26) % 60) .. 'x'
end
return #t
