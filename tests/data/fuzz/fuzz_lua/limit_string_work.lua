-- The string library's work counts against the budget: repetitions of nothing, cubic
-- backtracking, a plain search that compares at every position, and copies of a large string.
for i = 1, 10 do pcall(string.rep, '', 2 ^ 31 - 1) end
pcall(string.find, string.rep('a', 60000), '.-.-b')
pcall(string.find, string.rep('a', 60000), string.rep('a', 30000) .. 'b', 1, true)
local big = string.rep('x', 60000)
for i = 1, 1000 do local copy = big .. i end
return ('ab'):rep(3, ', '), ('x'):byte(1, -1)
