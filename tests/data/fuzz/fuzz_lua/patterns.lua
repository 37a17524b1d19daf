-- Patterns as the string library matches them: classes, sets, the four repetitions, anchors,
-- captures and position captures, balances, frontiers, back references and replacements.
local s = 'The (quick) brown fox [jumps] over 12 lazy dogs, 3.5 times!'
local r = {}
r[#r + 1] = {s:find('o', 1, true)}
r[#r + 1] = {s:find('%a+', 5)}
r[#r + 1] = {s:find('^The')}
r[#r + 1] = {s:match('(%d+)%s+(%a+)')}
r[#r + 1] = {s:match('()fox()')}
r[#r + 1] = {s:match('%b()')}
r[#r + 1] = {s:match('%f[%a]%a+%f[%A]', 10)}
r[#r + 1] = {s:match('[%w_]-(s)')}
r[#r + 1] = {('hello hello'):match('(h%a+) %1')}
r[#r + 1] = {s:gsub('%s+', '_')}
r[#r + 1] = {s:gsub('(%a)(%a*)', '%2%1', 3)}
r[#r + 1] = {s:gsub('%a+', {quick = 'slow', fox = false})}
r[#r + 1] = {s:gsub('%d', function(d) return d * 2 end)}
r[#r + 1] = {('abc'):gsub('', '-')}
for word in s:gmatch('%a+') do r[#r + 1] = word end
for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do r[#r + 1] = k .. v end
r[#r + 1] = {pcall(string.find, s, '[a')}
r[#r + 1] = {pcall(string.find, s, '%')}
r[#r + 1] = {pcall(string.gsub, s, '(a)', '%2')}
r[#r + 1] = {pcall(string.match, s, '%f')}
r[#r + 1] = {pcall(string.rep, 'x', -1)}
return #r
