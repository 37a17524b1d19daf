-- The occlusion demo's settings, read by the viewer at start-up.
windowWidth = 640
windowHeight = 480
fullscreen = false
fov = 60
ZNear = 1
ZFar = 2000
cameraSpeed = 50
PixelShaderModel = "3_0"
backgroundColor = { R = 1, G = 1, B = 1, A = 1 }
