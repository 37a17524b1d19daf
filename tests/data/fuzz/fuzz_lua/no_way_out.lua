-- A scene's script sees its own box: none of the program's functions, its own copies of the
-- libraries, and loaders that give what they load the box's globals.
local seen = {startPerfGraph, setCurrentDirectory, messageBox, getModulePath, log, print, io, os,
              debug, package, class}
local loaded = load('return _G')()
string.rep = nil
math.floor = nil
local ok = pcall(function() getmetatable('').__index = {} end)
pcall(require, 'missing_material_library')
return #seen, loaded == _G, ('x'):rep(2), CVector(1, 2, 3):norm(), ok
