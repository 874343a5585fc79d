// SPDX-License-Identifier: BSD-2-Clause
// Configuration and estimation on any state: the one implementation behind
// the global interface (the default instance) and the instances.
#pragma once

#include <cstdint>

#include "api/reason.h"
#include "core/in_use.h"
#include "core/state.h"
#include "vexnar.h"

namespace vexnar {

// The default instance, behind the global interface (api/lifecycle.cpp):
// zero at load, but for its damping, which is off; and its in-use flag.
EstimatorState &default_state();
InUse &default_in_use();

// The checks of a configuration record, which configure makes first; a
// refusal's reason goes to why when given.
bool configuration_is_usable(const vexnar_config_t *cfg, Reason *why = nullptr);

// The checks of an estimation's arguments, which estimate makes first (after
// the configured state); a refusal's reason goes to why when given.
bool arguments_are_usable(const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                          const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied, const vexnar_mesh_t *base,
                          const vexnar_mesh_t *out, Reason *why = nullptr);

// Whether every gain of t is finite and positive, as a base table's must be;
// a refusal names the first that is not, calling the table `name`.
bool table_gains_are_positive(const vexnar_mesh_t &t, const char *name, Reason *why);

// vexnar_init's work on any state, without its trace line: validates cfg,
// stores the geometry, allocates the arena (through the allocation seam)
// when s has none, builds the persistent slots, forgets the cached base
// reference and restarts the damping filter. Configuration lines name
// `function`. A rejected configuration changes nothing.
int32_t configure(EstimatorState &s, const vexnar_config_t *cfg, const char *function);

// vexnar_entry's work on any state, without its trace line.
int32_t estimate(EstimatorState &s, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                 const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                 const vexnar_mesh_t *base, vexnar_mesh_t *out);

}  // namespace vexnar
