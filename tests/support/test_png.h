#pragma once
// A PNG file read back as 8-bit RGB rows (libpng's simplified reader), for the tests that look
// at the display's snapshot. The test links PNG::PNG.
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "os_types.h"

struct png_rgb {
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
    std::string error;
};

// The file as 8-bit RGB through libpng, whatever its own format.
inline png_rgb Read_Png_Rgb(const std::filesystem::path &path)
{
    png_rgb out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        out.error = image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        out.error = image.message;
        png_image_free(&image);
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    return out;
}
