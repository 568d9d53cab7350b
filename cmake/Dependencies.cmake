# Every library from outside the project, found once, each as one imported target
# that the CMakeLists.txt files link by name:
#
#   PkgConfig::PipeWire     libpipewire-0.3 (with SPA)
#   PkgConfig::TurboJpeg    libturbojpeg
#   PkgConfig::Png          libpng16
#   PkgConfig::Plist        libplist-2.0
#   PkgConfig::Systemd      libsystemd (sd-bus, sd-event)
#   Yuv::Yuv                libyuv (no pkg-config file: header and library by hand)
#   Qt6::Widgets, Qt6::Gui, Qt6::Test
#   GTest::gtest_main, GTest::gmock, benchmark::benchmark, Threads::Threads
#
# Imported targets carry their include folders as system folders, so the warnings
# our own code is built with stay out of these headers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets Gui Test)

pkg_check_modules(PipeWire REQUIRED IMPORTED_TARGET GLOBAL libpipewire-0.3)
pkg_check_modules(TurboJpeg REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
pkg_check_modules(Png REQUIRED IMPORTED_TARGET GLOBAL libpng16)
pkg_check_modules(Plist REQUIRED IMPORTED_TARGET GLOBAL libplist-2.0)
pkg_check_modules(Systemd REQUIRED IMPORTED_TARGET GLOBAL libsystemd)

find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(Yuv::Yuv UNKNOWN IMPORTED GLOBAL)
set_target_properties(Yuv::Yuv PROPERTIES
    IMPORTED_LOCATION ${YUV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
