# Writes "ball.tga", the texture of the effects' built-in ball system (kept in data/).
add_executable(make_ball_texture ${CMAKE_CURRENT_SOURCE_DIR}/make_ball_texture.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/ball_texture.cpp)
target_link_libraries(make_ball_texture PRIVATE util)
qarvel_warnings(make_ball_texture)
