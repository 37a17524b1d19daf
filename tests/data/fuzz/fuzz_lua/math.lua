local v = CVector(1, 2, 3)
local w = v + CVector(0, 1, 0) * 2
local m = CMatrix34()
m:setIdentity()
local c = CRGBA(1, 2, 3, 4)
return v:norm() + w:norm2(), tostring(c), math.floor(3.5)
