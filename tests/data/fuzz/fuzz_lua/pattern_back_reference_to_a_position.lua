-- A back reference to a position capture: the stock library gives nil at once; inside a bound
-- it must give the same, not a charge that stops the script.
local r = ('ab'):find('()%1')
local caught = pcall(string.rep, 'x', 70000)
local ok, message = pcall(error, 'the real error')
return r, caught, message
