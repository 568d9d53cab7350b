/*
 * Allocates a bitmap's four bytes per pixel without clearing them.
 */
#include "platform/graphics/Bitmap.h"

namespace lmt {

Bitmap::Bitmap(int32_t width, int32_t height)
    : width_(width), height_(height), pixels_(new uint8_t[size_t(width) * size_t(height) * 4]) {}

} // namespace lmt
