# The libraries the stream is measured against: Boost.Serialization and cereal, which
# scripts/bench installs (scripts/bench_packages.txt).
find_package(Boost COMPONENTS serialization QUIET)
find_path(CEREAL_INCLUDE_DIR cereal/cereal.hpp)
if(Boost_SERIALIZATION_FOUND AND CEREAL_INCLUDE_DIR)
  qarvel_bench(bench_stream
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream.cpp ${CMAKE_CURRENT_LIST_DIR}/stream_peers.cpp
      DEPS util_stream Boost::serialization)
  target_include_directories(bench_stream SYSTEM PRIVATE ${CEREAL_INCLUDE_DIR})
else()
  message(STATUS "bench_stream is left out: it needs Boost.Serialization and cereal "
                 "(scripts/bench installs them)")
endif()
