-- Viewer settings for the occlusion demo. Distances are in the scene's unit of 4 cm: the room is
-- 500 x 150 x 350 units (20 x 6 x 14 m), and the panel's occlusion distance, 140 units at
-- start, reaches 5.6 m from a surface.
windowWidth = 1280
windowHeight = 720
fullScreenWidth = 1280
fullScreenHeight = 720
fullscreen = false
aspectRatio = 1280 / 720
cameraSpeed = 100
fov = 70
ZNear = 2.5
ZFar = 1500
lightSelectorSize = 5
backgroundColor = { R = 0.0, G = 0.0, B = 0.0, A = 1.0 }
PixelShaderModel = "3_0"
-- The base viewer's bloom runs after the demo's frame. A zero post scale makes it add nothing
-- and leave the frame as it is; a zero modulate factor would instead multiply the frame by 0.
bloom_filter_post_scale = 0
MaterialFileWatchs = { "materials.lua" }
