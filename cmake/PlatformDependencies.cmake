# The libraries the platform layer is built on, found once for the main
# build and for the fuzz build (bench/fuzz); KS_PLATFORM_LIBRARIES is what
# the platform layer links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(Poco REQUIRED COMPONENTS Foundation Net Util NetSSL Crypto JSON)

set(KS_PLATFORM_LIBRARIES
  PostgreSQL::PostgreSQL JPEG::JPEG PNG::PNG GIF::GIF ZLIB::ZLIB PkgConfig::LIBDEFLATE
  Poco::Net Poco::Util Poco::Foundation Threads::Threads ${CMAKE_DL_LIBS})
