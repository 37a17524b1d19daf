-- The string library's work counts against the budget: repetitions of nothing, cubic
-- backtracking, a plain search that compares at every position, and copies of a long string.
for i = 1, 10 do pcall(string.rep, '', 2 ^ 31 - 1) end
pcall(string.find, string.rep('a', 1000), '.-.-b')
pcall(string.find, string.rep('a', 1000), string.rep('a', 500) .. 'b', 1, true)
local big = string.rep('x', 1000)
for i = 1, 1000 do local copy = big:sub(1, 990) .. i end
return ('ab'):rep(3, ', '), ('x'):byte(1, -1)
