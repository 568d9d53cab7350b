/*
 * Opens the file, sets up a libpng writer for 8-bit RGB, turns each BGRA row into RGB in one
 * reused buffer and writes it row by row. libpng reports failures by longjmp back to the setjmp,
 * and the file is closed by its unique_ptr on every return.
 */
#include "tools/camera_viewer/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lmt::viewer {

bool writePng(const std::filesystem::path& path, const uint8_t* bgra, VideoDimensions size,
              size_t bytesPerRow, std::string& error) {
    // fclose runs on every return path, including the one after a libpng jump, which lands back
    // inside this function; its result is not checked.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
    if (!file) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Both a failed write struct and a failed info struct end here, since info is null in either
    // case.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start a PNG encoder";
        return false;
    }
    // The row buffer is made before setjmp so that no object with a destructor is created between
    // setjmp and a jump.
    std::vector<uint8_t> row(size_t(size.width) * 3);
    // libpng reports failures by jumping back here; nothing with a destructor
    // is created between setjmp and the jumps.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path.string();
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(size.width), png_uint_32(size.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A low zlib level, faster than the default at some cost in file size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int32_t y = 0; y < size.height; ++y) {
        const uint8_t* source = bgra + size_t(y) * bytesPerRow;
        for (int32_t x = 0; x < size.width; ++x) {
            // BGRA keeps red in byte 2 and blue in byte 0, so they swap into RGB order; byte 3 is
            // dropped.
            row[size_t(x) * 3 + 0] = source[size_t(x) * 4 + 2];
            row[size_t(x) * 3 + 1] = source[size_t(x) * 4 + 1];
            row[size_t(x) * 3 + 2] = source[size_t(x) * 4 + 0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing surfaces buffered write errors, such as a full disk, that the row writes would not
    // have reported.
    if (fflush(file.get()) != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace lmt::viewer
