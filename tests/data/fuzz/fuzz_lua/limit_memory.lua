local ok = pcall(string.rep, 'x', 1500000000)
t = {} for i = 1, 1e9 do t[i] = {} end
