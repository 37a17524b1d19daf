vs.1.1
dcl_position v0
m4x4   oPos, v0, c[0]
mov    oT0.x, c[5].x
dp4    oT0.y, c[4], v0
