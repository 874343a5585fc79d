// SPDX-License-Identifier: BSD-2-Clause
// Configuration, teardown and version.
#include <cstdlib>

#include "api/driver.h"
#include "core/arena.h"
#include "core/in_use.h"
#include "core/state.h"
#include "fft/fft_internal.h"
#include "pipeline/stages.h"
#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {

EstimatorState &default_state() {
    static constinit EstimatorState state{};
    return state;
}

InUse &default_in_use() {
    static constinit InUse flag;
    return flag;
}

namespace {

constexpr uint64_t kCellRegionsDown = 3;
// The statistics window in regions, unsigned as the margins' arithmetic is.
constexpr uint32_t kWindowRegionsAcross = kStatsCols;
constexpr uint32_t kWindowRegionsDown = kStatsRows;

// The statistics window must lie inside the frame, otherwise the margins wrap
// and the resamplers would sample far outside the mesh; and one cell must
// hold fewer than 2^32 pixels, otherwise FullCnt wraps (even to 0).
bool geometry_is_usable(const vexnar_config_t &cfg, Reason *why) {
    // Widened to 64 bits before multiplying, since a 32-bit product could wrap to a small value
    // and pass. A window exactly as large as the frame is accepted and leaves a margin of 0.
    const uint64_t window_w = uint64_t{kStatsCols} * cfg.elem_width;
    const uint64_t window_h = uint64_t{kStatsRows} * cfg.elem_height;
    // uint64_t is unsigned long on some targets, which %llu does not match.
    const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (window_w > cfg.camif_width) {
        return refuse(why, "cfg: %d x elem_width exceeds camif_width (%d x %u = %llu > %u)", kStatsCols, kStatsCols,
                      cfg.elem_width, ull(window_w), cfg.camif_width);
    }
    if (window_h > cfg.camif_height) {
        return refuse(why, "cfg: %d x elem_height exceeds camif_height (%d x %u = %llu > %u)", kStatsRows, kStatsRows,
                      cfg.elem_height, ull(window_h), cfg.camif_height);
    }
    // The derivation of FullCnt forms 6 * h / 2 * w, three pixels per region pixel pair.
    const uint64_t cell_product = kCellRegionsDown * cfg.elem_width * uint64_t{cfg.elem_height};
    // For example, elements of 40000 x 40000 give 4,800,000,000, above 4,294,967,296, and are
    // refused.
    if (cell_product >= (uint64_t{1} << 32)) {
        return refuse(why, "cfg: a cell of 2 x 3 regions holds 2^32 pixels or more (3 x %u x %u = %llu)",
                      cfg.elem_width, cfg.elem_height, ull(cell_product));
    }
    return true;
}

// Levels above the maximum count as the maximum. A level of 50 within range becomes 0.5 and
// returns 0.25.
float squared_threshold(uint8_t level) {
    const uint8_t clamped = level < VEXNAR_THRES_LEVEL_MAX ? level : VEXNAR_THRES_LEVEL_MAX;
    const float t = static_cast<float>(clamped) / 100.0f;
    return t * t;
}

// Fixed numbers handed to the host sink; they do not follow the position of the calls here.
constexpr int32_t kCamifLogLine = 804;
constexpr int32_t kFullCntLogLine = 807;

// An instance with a sink gets both lines, finished, at debug priority; the
// sink decides what to keep.
void log_configuration(const EstimatorState &s, const char *function) {
    constexpr const char *kCamif = "%s  cfg: camif %dx%d, elem %dx%d, thres %f";
    constexpr const char *kFullCnt = "%s  cfg: FullCnt %d, offsetH %d, offsetV %d";
    const auto h = static_cast<int32_t>(s.camif_height), w = static_cast<int32_t>(s.camif_width);
    const auto eh = static_cast<int32_t>(s.elem_height), ew = static_cast<int32_t>(s.elem_width);
    const auto full = static_cast<int32_t>(s.FullCnt), oh = static_cast<int32_t>(s.offsetH),
               ov = static_cast<int32_t>(s.offsetV);
    const double thres = static_cast<double>(s.thres);
    platform::log_debug(s.log, function, kCamifLogLine, kCamif, function, h, w, eh, ew, thres);
    platform::log_debug(s.log, function, kFullCntLogLine, kFullCnt, function, full, oh, ov);
}

}  // namespace

// The zero checks must stay ahead of the geometry: an element size of 0 makes a window of 0, which
// would pass every comparison there.
bool configuration_is_usable(const vexnar_config_t *cfg, Reason *why) {
    if (cfg == nullptr) return refuse(why, "cfg: null");
    if (cfg->camif_height == 0) return refuse(why, "cfg: camif_height is 0");
    if (cfg->camif_width == 0) return refuse(why, "cfg: camif_width is 0");
    if (cfg->elem_height == 0) return refuse(why, "cfg: elem_height is 0");
    if (cfg->elem_width == 0) return refuse(why, "cfg: elem_width is 0");
    return geometry_is_usable(*cfg, why);
}

int32_t configure(EstimatorState &s, const vexnar_config_t *cfg, const char *function) {
    if (!configuration_is_usable(cfg)) return VEXNAR_BAD_PARAM;

    s.camif_width = cfg->camif_width;
    s.camif_height = cfg->camif_height;
    s.elem_width = cfg->elem_width;
    s.elem_height = cfg->elem_height;
    // Unsigned 32-bit arithmetic, logical shifts, as the hardware statistics define them.
    s.offsetH = (cfg->camif_width - kWindowRegionsAcross * cfg->elem_width) >> 1;
    s.offsetV = (cfg->camif_height - kWindowRegionsDown * cfg->elem_height) >> 1;
    s.FullCnt = (((cfg->elem_height * 6u) >> 1) * cfg->elem_width) >> 1;
    s.thres = squared_threshold(cfg->thres_level);

    if (s.arena == nullptr) {
        Arena *block = allocate_arena();
        if (block == nullptr) {
            s.camif_width = 0;
            return VEXNAR_NO_MEMORY;
        }
        s.arena = block;
    }
    s.ref_ready = false;
    s.damping.primed = false;

    Arena &a = *s.arena;
    make_twiddles(32, a.floats(Slot::tw32, 32));
    make_twiddles(16, a.floats(Slot::tw16, 16));
    build_denominator(a);

    log_configuration(s, function);
    return VEXNAR_OK;
}

}  // namespace vexnar

using namespace vexnar;

// The global interface: the default instance, each call behind its trace line.

extern "C" VEXNAR_API int32_t vexnar_init(const vexnar_config_t *cfg) {
    platform::log_error("vexnar_init\n");
    InUseScope in_use(default_in_use());
    if (!in_use.held()) return VEXNAR_BUSY;
    return configure(default_state(), cfg, "vexnar_init");
}

extern "C" VEXNAR_API void vexnar_deinit(void) {
    platform::log_error("vexnar_deinit\n");
    InUse &in_use = default_in_use();
    in_use.enter();  // a call in progress finishes on the arena first
    EstimatorState &s = default_state();
    std::free(s.arena);
    s.arena = nullptr;
    s.camif_width = 0;
    in_use.leave();
}

// Reads no module state, so it needs neither init nor the in-use flag.
extern "C" VEXNAR_API void vexnar_get_version(uint32_t *version) {
    platform::log_error("vexnar_get_version\n");
    *version = VEXNAR_VERSION_WORD;
}

extern "C" VEXNAR_API const char *vexnar_version_string(void) { return VEXNAR_VERSION_STRING; }
