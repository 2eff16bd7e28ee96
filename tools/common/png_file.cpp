/*
 * Writes and reads whole pictures through libpng, one byte a channel and rows packed without
 * padding. Libpng reports its errors by jumping back to the setjmp in each function, so cleanup
 * for a failure in a later libpng call sits in that one branch. A written picture goes to a
 * ".part" file first and is renamed once it is complete.
 */
#include "tools/common/png_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <cerrno>

namespace png_file {

namespace {

// Closes the handle on the early returns. A handle closed by hand must be set to null, or it would
// be closed twice.
struct File {
    FILE* handle;
    ~File() {
        if(handle) fclose(handle);
    }
};

unsigned channels(Format format) {
    return format == Format::Grey ? 1 : 3;
}

}  // namespace

bool write(const std::string& path, const Image& image, std::string* error) {
    // The product is taken in size_t so that large sizes do not wrap in unsigned. A 72 x 16 RGB
    // picture needs 72 * 16 * 3 = 3456 bytes.
    if(image.pixels.size() != size_t(image.width) * image.height * channels(image.format)) {
        *error = "the picture's size does not match its pixels";
        return false;
    }
    std::string partial = path + ".part";
    File file{fopen(partial.c_str(), "wb")};
    if(!file.handle) {
        *error = "cannot write " + partial + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Reached twice: setjmp first returns 0, and a libpng error later returns here with another
    // value. The test of info comes first because png_jmpbuf needs a png that exists. Both
    // pointers are set before setjmp and left alone afterwards, so they still hold their values
    // after a jump.
    if(!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed while writing " + path;
        remove(partial.c_str());
        return false;
    }
    png_init_io(png, file.handle);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.format == Format::Grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t stride = size_t(image.width) * channels(image.format);
    for(unsigned y = 0; y < image.height; y++) png_write_row(png, image.pixels.data() + y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes reach the system only here, so a full disk may first show now, before the
    // rename replaces an earlier picture.
    bool flushed = fflush(file.handle) == 0;
    fclose(file.handle);
    file.handle = nullptr;
    if(!flushed || rename(partial.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        remove(partial.c_str());
        return false;
    }
    return true;
}

bool read(const std::string& path, Image* image, std::string* error) {
    File file{fopen(path.c_str(), "rb")};
    if(!file.handle) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if(!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + " is not a PNG file libpng can read";
        return false;
    }
    png_init_io(png, file.handle);
    png_read_info(png, info);
    png_byte type = png_get_color_type(png, info);
    // The rows below are sized for one byte a channel and one or three channels, so palette, alpha
    // and 16-bit pictures are refused.
    if(png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_RGB)) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + " is not an 8-bit grey or RGB picture";
        return false;
    }
    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    image->format = type == PNG_COLOR_TYPE_GRAY ? Format::Grey : Format::Rgb;
    size_t stride = size_t(image->width) * channels(image->format);
    // The picture is sized before its rows are read; after an error in a row the function returns
    // false with *image already changed.
    image->pixels.assign(stride * image->height, 0);
    for(unsigned y = 0; y < image->height; y++) png_read_row(png, image->pixels.data() + y * stride, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace png_file
