-- Viewer settings for the occlusion demo. Distances are in metres: the room is 20 x 6 x 14.
windowWidth = 1280
windowHeight = 720
fullScreenWidth = 1280
fullScreenHeight = 720
fullscreen = false
aspectRatio = 1280 / 720
cameraSpeed = 4
fov = 70
ZNear = 0.1
ZFar = 60
lightSelectorSize = 0.2
backgroundColor = { R = 0.0, G = 0.0, B = 0.0, A = 1.0 }
PixelShaderModel = "3_0"
-- The demo shows its occlusion only; the bloom of the base viewer stays neutral.
bloom_modulate_factor = 0
MaterialFileWatchs = { "materials.lua" }
