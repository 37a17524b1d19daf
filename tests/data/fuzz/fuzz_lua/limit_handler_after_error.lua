-- A message handler run for an ordinary error runs under the bounds.
return xpcall(error, function(m) while true do end end)
