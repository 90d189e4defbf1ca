find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SSL     REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(SQLITE  REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL    REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SECRET  REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK     REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(WEBKIT  REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(BROTLI  REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ZSTD    REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ARGON2  REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(RE2     REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU     REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(MHD     REQUIRED IMPORTED_TARGET libmicrohttpd)
# HTML of fetched pages and of search result pages.
pkg_check_modules(GUMBO   REQUIRED IMPORTED_TARGET gumbo)
# Documents and images: office containers and XML, image codecs.
pkg_check_modules(DOCS    REQUIRED IMPORTED_TARGET libzip pugixml stb libwebp zlib)
# libvips for fitting photographs: linked only into the image module (agent-core/documents/images).
pkg_check_modules(VIPS    REQUIRED IMPORTED_TARGET vips)
# PDF text and streams: linked only into the PDF reader module (agent-core/documents/pdf).
pkg_check_modules(PDF     REQUIRED IMPORTED_TARGET poppler-cpp libqpdf zlib)

# CLD2 ships no pkg-config file.
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR NAMES cld2/public/compact_lang_det.h REQUIRED)
add_library(PkgConfig::CLD2 UNKNOWN IMPORTED)
set_target_properties(PkgConfig::CLD2 PROPERTIES IMPORTED_LOCATION ${CLD2_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})
