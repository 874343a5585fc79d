// SPDX-License-Identifier: BSD-2-Clause
// The data of one estimation as the workbench holds it: geometry, the four
// channels' statistics and mesh-table access by plane.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/frame.h"
#include "vexnar.h"

namespace workbench {

namespace kit = vexnar::kit;

// The frame types are the kit's, shared with the tests and the benchmarks.
using kit::ChannelStats;
using kit::FrameStats;
using kit::Geometry;
using kit::kSensor1080p;
using kit::kSensor13M;
using kit::mesh_plane;
using kit::mesh_value_at;
using kit::StatsGrid;
using Channel = kit::Channel;
using kit::kB;
using kit::kGb;
using kit::kGr;
using kit::kR;

inline constexpr std::array<std::string_view, 4> kChannelNames{"r", "gr", "gb", "b"};

// Calls vexnar_entry on a frame.
int32_t run_entry(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base, vexnar_mesh_t &out);

// The name of a library return code, e.g. "VEXNAR_BAD_PARAM".
std::string_view rc_name(int32_t rc);

// "Gb row 1 column 13 is nan": the first node of `t` whose gain is not
// finite and positive, or nothing when every gain is usable.
std::optional<std::string> first_unusable_node(const vexnar_mesh_t &t);

}  // namespace workbench
