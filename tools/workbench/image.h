// SPDX-License-Identifier: BSD-2-Clause
// Pictures: an RGB raster with text, PNG files, and the workbench's two kinds
// of picture (table heatmaps, before/after renderings of the statistics).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/frame.h"
#include "workbench/metrics.h"

namespace workbench {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // row-major, three bytes a pixel

    Image() = default;
    Image(int w, int h, Rgb fill);
    void set(int x, int y, Rgb c);  // ignores points outside
    Rgb at(int x, int y) const;
};

void fill_rect(Image &img, int x, int y, int w, int h, Rgb c);
// Text in the built-in font, each font pixel drawn as scale x scale.
void draw_text(Image &img, int x, int y, std::string_view text, int scale, Rgb c);
int text_width(std::string_view text, int scale);

// A perceptually ordered colour scale (dark blue, teal, green, yellow) for t in [0, 1].
Rgb colour_scale(double t);

// Written to a temporary file and renamed; throws FileError.
void write_png(const std::filesystem::path &p, const Image &img);
// Throws FileError.
Image read_png(const std::filesystem::path &p);

// Heatmap of the chosen planes (0 R, 1 Gr, 2 Gb, 3 B), each with its own
// colour scale and its value range written on it.
Image table_heatmap(const vexnar_mesh_t &t, const std::vector<int> &planes, std::string_view title);

// The statistics as a small colour image, before (left) and after (right).
// Top row: the region colours, each half white-balanced and exposed on its
// own centre. Bottom row: each region's R/G and B/G relative to the centre,
// on neutral grey, deviations magnified four times so that a few percent
// show. Captions carry the residual numbers.
Image before_after(const RegionColours &before, const RegionColours &after, const ChromaResidual &rb,
                   const ChromaResidual &ra, std::string_view title);

}  // namespace workbench
