/* Writes the pictures of the abuse bench with libjpeg:
 *
 *   jpeg progressive WIDTH HEIGHT SCANS OUT   a progressive JPEG of exactly
 *       SCANS scans (3 to 569), colour at 4:2:0: a smooth gradient with a
 *       band of noise, so that the file stays around a megabyte however
 *       large the picture is;
 *   jpeg photo WIDTH HEIGHT OUT               a baseline JPEG of quality 85
 *       with the texture of a phone photo.
 *
 * Every pass of a progressive scan goes over the whole picture, so the time
 * a decoder takes grows with pixels times scans, not with the file's size. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

static unsigned rng = 12345u;
static unsigned next(void) {
    rng = rng * 1103515245u + 12345u;
    return rng >> 16;
}

/* DC in two passes (all components), then each AC coefficient k of each
 * component c in two passes (Al 1, then 1 -> 0) or, for the first extra
 * ones, in three (Al 2, 2 -> 1, 1 -> 0): 2 + 378 + extra scans. */
static int script(jpeg_scan_info* scans, int total) {
    int n = 0, extra = total - 380;
    if (extra < 0 || extra > 189) return -1;
    scans[n++] = (jpeg_scan_info){3, {0, 1, 2, 0}, 0, 0, 0, 1};
    scans[n++] = (jpeg_scan_info){3, {0, 1, 2, 0}, 0, 0, 1, 0};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            if (extra > 0) {
                --extra;
                scans[n++] = (jpeg_scan_info){1, {c, 0, 0, 0}, k, k, 0, 2};
                scans[n++] = (jpeg_scan_info){1, {c, 0, 0, 0}, k, k, 2, 1};
            } else {
                scans[n++] = (jpeg_scan_info){1, {c, 0, 0, 0}, k, k, 0, 1};
            }
            scans[n++] = (jpeg_scan_info){1, {c, 0, 0, 0}, k, k, 1, 0};
        }
    return n;
}

int main(int argc, char** argv) {
    int progressive = argc == 6 && strcmp(argv[1], "progressive") == 0;
    if (!progressive && !(argc == 5 && strcmp(argv[1], "photo") == 0)) {
        fprintf(stderr, "usage: jpeg progressive WIDTH HEIGHT SCANS OUT | jpeg photo WIDTH HEIGHT OUT\n");
        return 2;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    const char* path = argv[progressive ? 5 : 4];
    FILE* out = fopen(path, "wb");
    if (!out) {
        perror(path);
        return 1;
    }
    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    static jpeg_scan_info scans[600];
    if (progressive) {
        jpeg_set_quality(&cinfo, 75, TRUE);
        const int n = script(scans, atoi(argv[4]));
        if (n < 0) {
            fprintf(stderr, "jpeg: SCANS must be 380 to 569\n");
            return 2;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = n;
    } else {
        jpeg_set_quality(&cinfo, 85, TRUE);
    }
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char* row = malloc((size_t)width * 3);
    const int band = height / 16;  /* rows of noise in the progressive one */
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = (int)cinfo.next_scanline;
        for (int x = 0; x < width; ++x) {
            unsigned char* p = row + (size_t)x * 3;
            const int r = x * 255 / width, g = y * 255 / height, b = (x + y) * 127 / (width + height);
            const int noisy = !progressive || y < band;
            const int amp = progressive ? 64 : 24;
            const int d = noisy ? (int)(next() % (unsigned)amp) - amp / 2 : 0;
            p[0] = (unsigned char)(r + d < 0 ? 0 : r + d > 255 ? 255 : r + d);
            p[1] = (unsigned char)(g + d < 0 ? 0 : g + d > 255 ? 255 : g + d);
            p[2] = (unsigned char)(b + d < 0 ? 0 : b + d > 255 ? 255 : b + d);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(row);
    return fclose(out) == 0 ? 0 : 1;
}
