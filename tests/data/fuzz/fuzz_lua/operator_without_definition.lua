local ok = pcall(function() return 1 - CRGBA(1, 2, 3, 4) end)
ok = pcall(function() return {} .. CRGBA(1, 2, 3, 4) end)
ok = pcall(function() return 1 < CMatrix34() end)
return 1 < CMatrix34()
