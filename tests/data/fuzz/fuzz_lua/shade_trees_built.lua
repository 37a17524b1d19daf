-- Trees within the limits, built into shaders as a material's passes build them: lookups,
-- operators, vectors and modifiers, a tree shared by two fields, and one that is no node.
local t = tex('white.bmp')
local lit = lerp(t, complement(alpha(t)), color(0.25, 0.5, 0.75, 1))
local wide = color(0, 0, 0, 1)
for i = 1, 200 do wide = add(wide, color(i / 200, 0, 0, 1)) end
return {diffuse = lit, ambient = separate_alpha(lit, red(lit)), gloss = 3, emissive = wide,
        shader = biasx2(mul(lit, fresnel(1, 2)))}, lit
