-- A refusal caught, then an error of the script's own.
pcall(string.rep, 'x', 70000)
coroutine.resume(coroutine.create(function() return ('x'):rep(70000) end))
error('the real error')
